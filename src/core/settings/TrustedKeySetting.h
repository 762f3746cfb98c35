#pragma once

#include <string>

namespace devlift {

// The public-key file a source must be signed with: option when given, else
// $DEVLIFT_TRUSTED_KEY, else TrustedKeyFile in the section Update of the
// settings file; empty when none is configured (the source is then taken
// unsigned). A run asks once, when it starts, and hands the path on.
std::string ConfiguredTrustedKeyFile(const std::string& option);

// Where the newest time of each descriptor's signature is kept:
// "signature-times.txt" in the settings folder; empty when there is none.
std::string SignatureTimesFile();

// Whether a signature older than one taken before is taken (a site going
// back on purpose): option when set, else AllowOlderSignature in the section
// Update of the settings file.
bool ConfiguredAllowOlderSignature(bool option);

}  // namespace devlift
