#pragma once

#include <string>
#include <vector>

namespace devlift {

// The model one of whose names is name, letter case ignored; 0 when none.
int FindDeviceModel(const std::string& name);

// The OS families (DeviceKind) under which recognition knows a device of the
// model. A model whose application descriptor is an OS descriptor base
// followed by "cpy.ini" belongs to that family alone: recognition knows
// those models under any OS name, which would otherwise add every family
// that is known from its OS name alone.
std::vector<int> OsKindsOfModel(int deviceModel);

// Every OS descriptor name that descriptor selection gives a device of the
// model over all its hardware variants (storage, processor, clock,
// enclosure, CD drive, codec, SD card), by family, without repeats.
std::vector<std::string> OsDescriptorNamesOfModel(int deviceModel);

// Every OS descriptor name of the OS family (DeviceKind), one per hardware
// suffix that selection gives, in the order of the variants; empty for no family.
std::vector<std::string> OsDescriptorNamesOfKind(int deviceKind);

}  // namespace devlift
