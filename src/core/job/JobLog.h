#pragma once

#include <fstream>
#include <string>

namespace devlift {

// The device's job log: DeviceFileName + ".log".
std::string LogFileName(const std::string& address);

// One device's job log: time-stamped entries, one a line.
class JobLogFile {
 public:
  // Creates the folder and truncates the file; raises "Cannot write the job log " + path.
  JobLogFile(const std::string& directory, const std::string& address);
  // A multi-line text (an error box's) stays in its one entry.
  void Write(const std::string& line);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::ofstream file_;
};

}  // namespace devlift
