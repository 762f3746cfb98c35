/*
 * Asks for a device's lock every 100 ms until it is granted, the time is up or the caller
 * interrupts, and puts a refusal into words.
 */
#include "job/DeviceJobLock.h"

#include <thread>

#include "ftp/FtpHostName.h"

namespace devlift {

namespace {

// How often a waiting job asks again.
constexpr std::chrono::milliseconds kRetryInterval{100};

}  // namespace

std::optional<DeviceLock> LockDeviceForJob(const std::string& address, std::chrono::milliseconds wait,
                                           const std::function<bool()>& interrupted, std::string& refusal) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  DeviceLockHolder holder;
  try {
    for (;;) {
      // Tried before the deadline is looked at, so a wait of zero still gets one attempt.
      if (auto lock = DeviceLock::Try(DeviceAddressKey(address), holder)) return lock;
      if (std::chrono::steady_clock::now() >= deadline || (interrupted && interrupted())) break;
      std::this_thread::sleep_for(kRetryInterval);
    }
  } catch (const std::exception& error) {
    // An exception ends the waiting at once, without further tries.
    refusal = std::string(error.what()) + "; nothing was sent";
    return std::nullopt;
  }
  refusal = DeviceLockedText(address, holder);
  return std::nullopt;
}

}  // namespace devlift
