/*
 * Turns what is known about a device into the names of its two descriptor files. Two fixed tables,
 * numbered from 1, hold the OS families and the device models. RecognizeModel matches the OS name
 * and model name against them and leaves a kind and a model number in the facts, with 0 for no
 * match. SelectDescriptorNames then takes those numbers, together with the hardware facts, and
 * builds the names, refusing a 0 in either number.
 */
#include "devicemodel/DeviceModelTable.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace devlift {

const char* const CallRecorderFamilyName = "Callvaults";
const char* const FaxServerFamilyName = "Faxhaven";
const char* const VoiceServerFamilyName = "Voxharbor";

// Row n must stay at index n - 1, because lookups subtract 1 from the kind instead of searching.
// The kind numbers are also written out in RecognizeModel, so a row inserted in the middle would
// shift the meaning of its rules.
const std::vector<OsFamily>& OsFamilies() {
  static const std::vector<OsFamily> families = {
      {1, "CVA-OS", "CVA", 'A'},    {2, "CVB-OS", "CVB", 'A'},    {3, "CVC-OS", "CVC", 'A'},
      {4, "CVD-OS", "CVD4", 'A'},   {5, "FHA-OS", "FHA", 'B'},    {6, "FHB-OS", "FHB", 'B'},
      {7, "FHC-OS", "FHC", 'B'},    {8, "VXA-OS", "VXA", 'C'},    {9, "VXB-OS", "VXB", 'C'},
      {10, "CVR-OS", "CVR", 'D'},   {11, "CVS-OS", "CVS", 'D'},   {12, "CVT-OS", "CVT", 'D'},
      {13, "FHR-OS", "FHR", 'D'},   {14, "VXR-OS", "VXR", 'E'},   {15, "VXS-OS", "VXS", 'E'},
      {16, "CVM-OS", "CVM", 'F'},   {17, "CVN-OS", "CVN", 'F'},   {18, "EBA-OS", "EBA18", 'G'},
      {19, "EBB-OS", "EBB19", 'G'}, {20, "EBC-OS", "EBC20", 'G'}, {21, "EBD-OS", "EBD21", 'G'},
      {22, "EBE-OS", "EBE22", 'G'}, {23, "EBF-OS", "EBF23", 'G'}, {24, "EBXRT", "EBX24", 'G'},
  };
  return families;
}

// Position matters here as in OsFamilies: model n is read at index n - 1. A row may carry several
// names for one model, so "Edgebox 21" and "EB-21" both give 31.
const std::vector<DeviceModelRow>& DeviceModels() {
  static const std::vector<DeviceModelRow> models = {
      {1, {"Callvault 110"}, "CV110.ini"},
      {2, {"Callvault 120"}, "CV120.ini"},
      {3, {"Callvault 130"}, "CV130.ini"},
      {4, {"Callvault 210"}, "CV210.ini"},
      {5, {"Callvault 220"}, "CV220.ini"},
      {6, {"Callvault 310"}, "CV310.ini"},
      {7, {"Callvault 410"}, "CV410.ini"},
      {8, {"Faxhaven 10"}, "FH10.ini"},
      {9, {"Faxhaven 20"}, "FH20.ini"},
      {10, {"Faxhaven 30"}, "FH30.ini"},
      {11, {"Voxharbor V1"}, "VX1.ini"},
      {12, {"Voxharbor V2"}, "VX2.ini"},
      {13, {"Voxharbor V3"}, "VX3.ini"},
      {14, {"Voxharbor V4"}, "VX4.ini"},
      {15, {"Voxharbor V5"}, "VX5.ini"},
      {16, {"Callvault Duo"}, "CVDUO.ini"},
      {17, {"Callvault Trio"}, "CVTRIO.ini"},
      {18, {"Callvault R8"}, "CVR8.ini"},
      {19, {"Callvault R16"}, "CVR16.ini"},
      {20, {"Callvault R32"}, "CVR32.ini"},
      {21, {"Callvault R64"}, "CVR64.ini"},
      {22, {"Faxhaven Rack"}, "FHRACK.ini"},
      {23, {"Faxhaven Rack Plus"}, "FHRACKP.ini"},
      {24, {"Voxharbor Pro"}, "VXPRO.ini"},
      {25, {"Voxharbor Pro XL"}, "VXPROXL.ini"},
      {26, {"Callvault Mini"}, "CVMINI.ini"},
      {27, {"Callvault Micro"}, "CVMICRO.ini"},
      {28, {"Edgebox 18"}, "EBA18cpy.ini"},
      {29, {"Edgebox 19"}, "EBB19cpy.ini"},
      {30, {"Edgebox 20", "Edgebox 20 Plus"}, "EBC20cpy.ini"},
      {31, {"Edgebox 21", "EB-21"}, "EBD21cpy.ini"},
      {32, {"Edgebox 22"}, "EBE22cpy.ini"},
      {33, {"Edgebox 23"}, "EBF23cpy.ini"},
      {34, {"Edgebox X"}, "EBX24cpy.ini"},
  };
  return models;
}

namespace {

// The comparison is exact, including case, and kind is not range-checked: it must be between 1 and
// the number of rows.
bool IsOsOf(const std::string& osName, int kind) { return osName == OsFamilies()[kind - 1].OsName; }

bool IsNameOf(const std::string& modelName, int model) {
  const auto& names = DeviceModels()[model - 1].ModelNames;
  return std::find(names.begin(), names.end(), modelName) != names.end();
}

}  // namespace

void RecognizeModel(const std::string& osName, DeviceFacts& facts) {
  const std::string& modelName = facts.ModelName;
  facts.DeviceKind = 0;
  facts.DeviceModel = 0;
  // Later rules overwrite earlier ones, so every rule runs and the order matters.
  auto modelAmong = [&](std::initializer_list<int> models) {
    for (int model : models)
      if (IsNameOf(modelName, model)) facts.DeviceModel = model;
  };
  // Families that are known only together with one of their models.
  auto pairs = [&](std::initializer_list<std::pair<int, int>> kindModels) {
    for (const auto& [kind, model] : kindModels) {
      if (IsOsOf(osName, kind) && IsNameOf(modelName, model)) {
        facts.DeviceKind = kind;
        facts.DeviceModel = model;
      }
    }
  };

  // The OS name alone settles this kind. With an unlisted model name the kind stays 1 and the
  // model stays 0.
  if (IsOsOf(osName, 1)) {
    facts.DeviceKind = 1;
    modelAmong({1, 2, 3});
  }
  // Here neither number is set unless both names fit: "CVB-OS" with "Callvault 310" matches no
  // pair, so both remain 0.
  pairs({{2, 4}, {2, 5}, {3, 6}, {4, 7}, {5, 8}, {7, 10}, {6, 9}});
  const bool voiceFamily = IsOsOf(osName, 8) || IsOsOf(osName, 9);
  if (IsOsOf(osName, 8)) facts.DeviceKind = 8;
  if (IsOsOf(osName, 9)) facts.DeviceKind = 9;
  if (voiceFamily) modelAmong({11, 12, 13, 14, 15});
  pairs({{10, 16}, {10, 17}, {11, 16}});
  if (IsOsOf(osName, 12)) {
    facts.DeviceKind = 12;
    modelAmong({18, 19, 20, 21});
  }
  pairs({{13, 22}, {13, 23}, {14, 24}, {15, 25}, {16, 26}, {17, 27}});
  for (int kind = 18; kind <= 24; ++kind)
    if (IsOsOf(osName, kind)) facts.DeviceKind = kind;
  // Runs whatever the OS name was, so kind and model are found independently here: "EBA-OS" with
  // "Edgebox 19" gives kind 18 and model 29.
  modelAmong({28, 29, 30, 31, 32, 33, 34});
}

bool SelectDescriptorNames(const DeviceFacts& facts, std::string& appDescriptor, std::string& osDescriptor) {
  const int kindCount = static_cast<int>(OsFamilies().size());
  const int modelCount = static_cast<int>(DeviceModels().size());
  // These range checks keep the table lookups below in bounds. Both output strings are left
  // untouched when false is returned.
  if (facts.DeviceKind < 1 || facts.DeviceKind > kindCount) return false;
  if (facts.DiskKind != 1 && facts.DiskKind != 5 && facts.DiskKind != 6) return false;
  if (facts.DeviceModel < 1 || facts.DeviceModel > modelCount) return false;

  const OsFamily& family = OsFamilies()[facts.DeviceKind - 1];
  auto enclosure = [&] { return facts.Enclosure == 2 ? "r" : facts.Enclosure == 1 ? "d" : ""; };
  auto cdDrive = [&] { return facts.HasCdDrive ? "cd" : "no"; };
  std::string os = family.OsDescriptorBase;
  switch (family.Group) {
    case 'A':
      // An unlisted CPU type or clock adds nothing and does not fail. Kind 4 with type 2 and clock
      // 1 gives "CVD4i32hd".
      os += facts.CpuType == 2 ? "i" : facts.CpuType == 1 ? "e" : "";
      os += facts.CpuClock == 1 ? "32" : facts.CpuClock == 2 ? "64" : "";
      os += "hd";
      break;
    case 'B':
      os += cdDrive();
      break;
    case 'C':
      os += facts.HasCodec ? "co" : "no";
      os += cdDrive();
      os += enclosure();
      break;
    case 'D':
      os += cdDrive();
      os += enclosure();
      break;
    case 'E':
      os += cdDrive();
      // The "r" is fixed for this group; facts.Enclosure is not consulted.
      os += "r";
      break;
    case 'F':
      os += facts.HasSdCard ? "sd" : "no";
      break;
    case 'G':
      os += "sdrom";
      break;
  }
  // Disk kinds 1 and 6 share one name. Kind 8 with a codec, a CD drive, enclosure 2 and disk kind
  // 5 ends as "VXAcocdrs.ini".
  if (facts.DiskKind == 5) os += "s";
  appDescriptor = DeviceModels()[facts.DeviceModel - 1].AppDescriptor;
  osDescriptor = os + ".ini";
  return true;
}

}  // namespace devlift
