#pragma once

#include <ostream>

#include "settings/SettingsStore.h"

namespace devlift {

// Readable device entries in test failure messages.
inline void PrintTo(const DeviceEntry& entry, std::ostream* out) {
  *out << "{" << entry.Address << ", " << (entry.UserName ? "\"" + *entry.UserName + "\"" : "none") << "}";
}

}  // namespace devlift
