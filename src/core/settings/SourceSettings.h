#pragma once

namespace devlift {

struct UpdateSource;

// What the build and the settings add to a source that a run is given, each
// asked when the run starts.

// An empty UpdateServerBase stands for the build's update server
// (UpdateServerBase(), which $DEVLIFT_UPDATE_SERVER replaces).
void DefaultUpdateServer(UpdateSource& source);

// The trusted key the source is checked with: its own TrustedKeyFile, else
// $DEVLIFT_TRUSTED_KEY, else the settings file (ConfiguredTrustedKeyFile).
// With a key also where the signature times are kept, and whether an older
// signature is taken: its own AllowOlderSignature, else the settings file.
// Without one the source is taken unsigned and the rest is left as it is.
void ConfigureSignedSource(UpdateSource& source);

}  // namespace devlift
