/*
 * Fills in what an update source leaves open and keeps the server and key file it already names;
 * the signing settings are looked up only once a key file is found.
 */
#include "settings/SourceSettings.h"

#include "settings/BuildSettings.h"
#include "settings/TrustedKeySetting.h"
#include "updater/UpdateSource.h"

namespace devlift {

void DefaultUpdateServer(UpdateSource& source) {
  if (source.UpdateServerBase.empty()) source.UpdateServerBase = UpdateServerBase();
}

void ConfigureSignedSource(UpdateSource& source) {
  source.TrustedKeyFile = ConfiguredTrustedKeyFile(source.TrustedKeyFile);
  if (source.TrustedKeyFile.empty()) return;
  source.SignatureTimesFile = SignatureTimesFile();
  source.AllowOlderSignature = ConfiguredAllowOlderSignature(source.AllowOlderSignature);
}

}  // namespace devlift
