#pragma once

#include <string>

#include "files/ExclusiveLock.h"

namespace devlift {

// One job's own working folder (JobsDirectory() in settings/Paths.h holds them), so jobs side by side (threads of one
// run, other runs, the desktop program) never read each other's files. The folder's lock file is held while the object
// lives; the folder itself stays after the job for the user to look into, and goes when a later job starts.
class JobWorkFolder {
 public:
  // The name of the lock file inside each job's folder.
  static constexpr const char* kLockName = "job.lock";

  // Removes the folders under root whose job has ended (finished or killed,
  // of any process), then makes root + label + "-" + six random characters.
  // label is made safe for a file name. Raises naming the folder when it
  // cannot be made.
  JobWorkFolder(const std::string& root, const std::string& label);

  // The folder, with a trailing separator.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  ExclusiveLock lock_;
};

}  // namespace devlift
