#include "descriptor/Descriptor.h"

#include <algorithm>

#include "ini/IniFile.h"
#include "version/VersionNumber.h"

namespace devlift {

namespace {

// Indices to read of a numbered key: the count, but no further than one past
// the highest index present. Every index beyond that reads as missing, and a
// count of 2147483647 must not mean 2147483647 reads.
int32_t IndicesToRead(const IniFile& ini, const std::string& section, const std::string& prefix, int32_t count,
                      int32_t extraMissing) {
  if (count <= 0) return 0;
  int64_t present = static_cast<int64_t>(ini.HighestNumberedKey(section, prefix)) + 1;
  return static_cast<int32_t>(std::min<int64_t>(count, present + extraMissing));
}

void ReadVersionSection(const IniFile& ini, const std::string& section, DescriptorReading& reading) {
  const int32_t fileCount = IndicesToRead(ini, section, "FileSection", ini.ReadInteger(section, "FileCount", 0), 0);
  for (int32_t j = 0; j < fileCount; ++j) {
    const std::string fileSection = ini.ReadString(section, "FileSection" + std::to_string(j), "");
    if (fileSection.empty()) continue;
    TUpdateFileEntry entry;
    entry.Source = ini.ReadString(fileSection, "Source", "");
    entry.Target = ini.ReadString(fileSection, "Target", "");
    entry.Size = ini.ReadInteger(fileSection, "Size", 0);
    entry.UseTemp = ini.ReadInteger(fileSection, "UseTemp", 0) != 0;
    reading.NeedRestart = ini.ReadBool(fileSection, "NeedRestart", false) || reading.NeedRestart;
    reading.Files.push_back(std::move(entry));
  }

  // Trailing missing lines would be empty; they are not read (see IndicesToRead).
  const int32_t lineCount =
      IndicesToRead(ini, section, "Description", ini.ReadInteger(section, "DescriptionCount", 0), 0);
  reading.Description.clear();
  for (int32_t k = 0; k < lineCount; ++k)
    reading.Description.push_back(ini.ReadString(section, "Description" + std::to_string(k), ""));
}

}  // namespace

DescriptorReading ReadDescriptor(const IniFile& ini, const std::string& installedVersion, bool ignoreCurrentVersion) {
  DescriptorReading reading;
  reading.LatestVersion = ini.ReadString("General", "LatestVersion", "0");
  const TVersionNumber installed = ParseVersion(installedVersion);
  const TVersionNumber latest = ParseVersion(reading.LatestVersion);
  if (!ignoreCurrentVersion && !IsNewerVersion(installed, latest)) return reading;

  // A missing VersionSection<i> names the section "", whose mask reads the same
  // at every missing index: reading the first missing index decides them all.
  const int32_t versionCount =
      IndicesToRead(ini, "General", "VersionSection", ini.ReadInteger("General", "VersionCount", 0), 1);
  for (int32_t i = 0; i < versionCount; ++i) {
    const std::string section = ini.ReadString("General", "VersionSection" + std::to_string(i), "");
    if (!MaskMatches(ParseVersion(ini.ReadString(section, "Mask", "")), installed)) continue;
    reading.SectionMatched = true;
    ReadVersionSection(ini, section, reading);
    break;
  }
  return reading;
}

}  // namespace devlift
