#pragma once

namespace devlift::test {

// A port on 127.0.0.1 that was free a moment ago (bound to port 0, then
// released): for a server to listen on, or as an address nothing answers.
int FreeLoopbackPort();

}  // namespace devlift::test
