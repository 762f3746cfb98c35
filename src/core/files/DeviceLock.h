#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace devlift {

// The job that holds a device's lock, as it wrote itself into the lock file.
struct DeviceLockHolder {
  long Pid = 0;  // 0 when the holder had not yet written itself
  std::time_t Started = 0;
};

// One job per device at a time for the user on this machine: a kernel lock
// on a file named for the device in a folder of the user's own, shared by
// every process and settings folder. The system frees it when its holder
// ends, however it ends: a lock file left behind locks nothing.
class DeviceLock {
 public:
  // The lock on the device known by key (DeviceAddressKey), when no other
  // job holds it; otherwise nothing, with holder set to who does. Raises
  // std::runtime_error when the lock folder or file cannot be used.
  static std::optional<DeviceLock> Try(const std::string& key, DeviceLockHolder& holder);

  // The per-user folder of device locks: $XDG_RUNTIME_DIR/devlift-locks when
  // that is set, else devlift-locks-UID in the system's temporary folder.
  // Made 0700; refused when it is a symbolic link or not the user's own.
  static std::string Folder();

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

 private:
  explicit DeviceLock(int file) : file_(file) {}
  int file_ = -1;
};

// "DEVICE is being updated by another job (pid N, started HH:MM:SS); nothing was sent"
std::string DeviceLockedText(const std::string& device, const DeviceLockHolder& holder);

}  // namespace devlift
