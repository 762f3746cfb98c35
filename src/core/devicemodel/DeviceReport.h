#pragma once

#include <string>
#include <vector>

namespace devlift {

// Interrogation results of the job record, with the record's field names and
// value codes (DiskKind: 1 hard disk, 2 ROM disk, 3 flash disk, 4 "Disk Disk",
// 5 SSD, 6 flash ROM-disk; Enclosure: 1 desktop, 2 19-inch rack).
struct DeviceFacts {
  int DeviceKind = 0;
  int CpuType = 0;
  int CpuClock = 0;
  int DiskKind = 0;
  int DeviceModel = 0;
  int Enclosure = 0;
  bool HasCdDrive = false;
  bool HasCodec = false;
  bool HasSdCard = false;
  std::string ModelName, AppVersion, OsVersion, OsName;
};

// What the report's first entry says: reply code and separator (any four
// characters), OS name, a space, OS version, a space, more text.
struct ReportHead {
  std::string OsName;
  std::string OsVersion;
};

// OsName is empty when no space follows it; OsVersion is empty when no space
// follows the version.
ReportHead ParseReportHead(const std::string& firstEntry);

// Index of the first entry from the second one on that contains "CPU", or -1.
int FindCpuLine(const std::vector<std::string>& report);

// Processor, clock and enclosure from the CPU line. A later marker of the same
// field wins over an earlier one: 64 MHz over 32 MHz, rack over "Desktop".
// The rack marker is Rack between typographic double quotes, in Windows-1252
// bytes (0x93, 0x94) or in UTF-8 (U+201C, U+201D).
void ApplyCpuMarkers(const std::string& cpuLine, DeviceFacts& facts);

// Storage and feature markers, found in any entry: DiskKind from the first
// marker in the order "Hard Disk", "Rom Disk", "Disk Disk", "Flash Disk",
// "Flash Rom-Disk", "SSD " (0 when none); HasCdDrive, HasCodec, HasSdCard set
// (never cleared) by "CD-RW", "CODEC", "SD-Card".
void ApplyReportMarkers(const std::vector<std::string>& report, DeviceFacts& facts);

// Reads the boot file the device sent: skips 6 bytes, then one line of at most
// 254 bytes, ending after the first line feed, at the first zero byte or at the
// end of the file. The text is model name, space, application version, split
// at the last space; a final ASCII letter of the version is dropped. Without a
// space, ModelName stays as it is and AppVersion is "unknown".
// The line end (LF, CR LF) is not taken into the version: it would never
// compare equal to a version of a descriptor.
// False, touching nothing, when the file cannot be opened or positioned.
bool ReadBootFile(const std::string& path, DeviceFacts& facts);

}  // namespace devlift
