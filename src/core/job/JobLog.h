#pragma once

#include <string>

namespace devlift {

// The device's job log: DeviceFileName + ".log".
std::string LogFileName(const std::string& address);

// One device's job log: time-stamped entries, one a line.
class JobLogFile {
 public:
  // Creates the folder (0700) and starts the file (0600) empty; never
  // through a symbolic link nor over another user's file (PrivateFile.h).
  // Raises "Cannot write the job log " + path + ": " and why.
  JobLogFile(const std::string& directory, const std::string& address);
  ~JobLogFile();
  JobLogFile(const JobLogFile&) = delete;
  JobLogFile& operator=(const JobLogFile&) = delete;
  // A multi-line text (an error box's) stays in its one entry.
  void Write(const std::string& line);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int file_ = -1;
};

}  // namespace devlift
