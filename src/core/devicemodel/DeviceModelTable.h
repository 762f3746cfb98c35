#pragma once

#include <string>
#include <vector>

// DeviceFacts, and the report parsing that fills it before recognition.
#include "devicemodel/DeviceReport.h"

namespace devlift {

// The maker's three product families, as the activation question names them.
extern const char* const CallRecorderFamilyName;  // one word, plural
extern const char* const FaxServerFamilyName;
extern const char* const VoiceServerFamilyName;

// One OS family: the OS name its devices report, the start of its OS
// descriptor's file name, and the suffix group ('A'..'G') that builds the rest.
struct OsFamily {
  int DeviceKind;
  std::string OsName;
  std::string OsDescriptorBase;
  char Group;
};

// One device model: the name(s) in its boot file and its application descriptor.
struct DeviceModelRow {
  int DeviceModel;
  std::vector<std::string> ModelNames;
  std::string AppDescriptor;
};

const std::vector<OsFamily>& OsFamilies();          // 24 rows, kinds 1..24 in order
const std::vector<DeviceModelRow>& DeviceModels();  // 34 rows, models 1..34 in order

// Sets facts.DeviceKind and facts.DeviceModel (both from 0) from the reported
// OS name and facts.ModelName; exact, case-sensitive comparisons. Some families
// are known from the OS name alone, others only together with one of their
// models; a model of 28..34 is known from its name under any OS.
void RecognizeModel(const std::string& osName, DeviceFacts& facts);

// The application and OS descriptor file names for a recognised device on a
// hard disk, SSD or flash ROM-disk. False, writing nothing, for any other
// device: it cannot be upgraded automatically.
bool SelectDescriptorNames(const DeviceFacts& facts, std::string& appDescriptor, std::string& osDescriptor);

}  // namespace devlift
