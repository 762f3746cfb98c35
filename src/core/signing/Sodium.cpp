/*
 * Starts libsodium on the first call and keeps the outcome for later ones.
 */
#include "Sodium.h"

#include <sodium.h>

#include <stdexcept>

namespace devlift {

void RequireSodium() {
  // sodium_init returns 1 when the library was initialised before, which counts as ready.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("The cryptography library could not start");
}

}  // namespace devlift
