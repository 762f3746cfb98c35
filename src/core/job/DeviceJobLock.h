#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "files/DeviceLock.h"

namespace devlift {

// Takes the lock of the device at address for one job, waiting up to wait
// for another job to let it go (asking interrupted between tries). Nothing,
// with refusal set to the text the job fails with, when the device stays
// locked or the lock cannot be taken.
std::optional<DeviceLock> LockDeviceForJob(const std::string& address, std::chrono::milliseconds wait,
                                           const std::function<bool()>& interrupted, std::string& refusal);

}  // namespace devlift
