#pragma once

#include <string>
#include <vector>

namespace devlift {

struct DetachedStart {
  // The errno that kept the program from starting; 0 once it runs.
  int error = 0;
  explicit operator bool() const { return error == 0; }
};

// Starts program with args, never through a shell, in a session of its own
// and adopted by init: it outlives this process and never stays behind as its
// zombie. It gets this process's environment without the device password,
// stdin from /dev/null and no descriptor of ours but stdout and stderr; an
// output descriptor of 0 or more takes the place of both.
DetachedStart StartDetached(const std::string& program, const std::vector<std::string>& args, int output = -1);

}  // namespace devlift
