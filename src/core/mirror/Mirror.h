#pragma once

#include "mirror/MirrorOptions.h"
#include "mirror/MirrorSummary.h"

namespace devlift {

// Makes options.Folder a copy of the update server for the models, as a
// device job reads a local folder: each OS descriptor their families and
// hardware variants can be given and each application descriptor at
// Folder/<name> (with <name>.minisig when the server has one), and every
// http file of every version section at its Target with "%MAIN_DIR%" the
// folder. Descriptors are fetched every time and written only when their
// bytes changed; a file already in place that the server reports with the
// same size and time is not fetched again. Downloads take their name only
// once complete, sound with the archive password and accepted by the checks;
// nothing is removed that was there before. Each problem is reported in the
// summary and the run goes on; only MirrorInterrupted (from Pump) ends it.
MirrorSummary RunMirror(const MirrorOptions& options);

}  // namespace devlift
