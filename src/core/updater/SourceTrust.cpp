/*
 * Carries a source's trust settings into an updater. The key is read first, so a key file that
 * raises leaves both of the updater's fields as they were.
 */
#include "updater/SourceTrust.h"

#include "updater/UpdateSource.h"
#include "updater/Updater.h"

namespace devlift {

std::optional<MinisignPublicKey> ReadTrustedKey(const UpdateSource& source) {
  if (source.TrustedKeyFile.empty()) return std::nullopt;
  return ReadPublicKeyFile(source.TrustedKeyFile);
}

void TrustSource(TUpdater& updater, const UpdateSource& source) {
  updater.TrustedKey = ReadTrustedKey(source);
  updater.SignatureTimes = {.StoreFile = source.SignatureTimesFile, .AllowOlder = source.AllowOlderSignature};
}

}  // namespace devlift
