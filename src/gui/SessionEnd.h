#pragma once

#include <functional>

namespace devlift {
class JobInterrupt;
}

namespace devlift::gui {

// The job whose transfers a SIGTERM or SIGHUP (the session ending) resets at
// once, by its interrupt; nullptr when none runs. Set by the update window
// while it lives.
void SetActiveJob(JobInterrupt* job);

// From now on SIGTERM and SIGHUP reset the active job's transfer inside the
// signal handler (the device then never keeps a cut file as whole) and run
// onEnd from the event loop, which ends the program as closing it would.
void HandleSessionEnd(std::function<void()> onEnd);

// The session is ending: message boxes are no longer shown.
bool SessionEnding();

}  // namespace devlift::gui
