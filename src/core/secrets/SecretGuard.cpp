#include "secrets/SecretGuard.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace devlift {

namespace {

// The one platform call: setting it again when already set costs nothing.
void MakeProcessUndumpable() {
#ifdef __linux__
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace

void GuardSecret(std::string_view secret) {
  if (!secret.empty()) MakeProcessUndumpable();
}

}  // namespace devlift
