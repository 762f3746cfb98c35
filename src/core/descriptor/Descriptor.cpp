#include "descriptor/Descriptor.h"

#include <algorithm>

#include "ini/IniFile.h"
#include "version/VersionNumber.h"

namespace devlift {

namespace {

// Numbered keys are read below this index only. A descriptor names what it
// likes ("Description2147483646"); the reader must neither walk nor keep
// billions of entries for it. Real descriptors stay far below.
constexpr int32_t kMaxNumberedIndex = 10000;

bool SameLetterIgnoringCase(char a, char b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}

// The index of key prefix + decimal index (no leading zeros), or -1.
int64_t IndexOf(const std::string& key, const std::string& prefix) {
  if (key.size() <= prefix.size() || key.size() - prefix.size() > 10) return -1;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!SameLetterIgnoringCase(key[i], prefix[i])) return -1;
  if (key.size() - prefix.size() > 1 && key[prefix.size()] == '0') return -1;
  int64_t value = 0;
  for (size_t i = prefix.size(); i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return -1;
    value = value * 10 + (key[i] - '0');
  }
  return value;
}

// The indices below the count (and below kMaxNumberedIndex) whose key is in
// the section, ascending. Every other index reads as missing, so only these
// need reading, whatever the count says.
std::vector<int32_t> PresentIndices(const IniFile& ini, const std::string& section, const std::string& prefix,
                                    int32_t count) {
  const int64_t limit = std::min<int64_t>(count, kMaxNumberedIndex);
  std::vector<int32_t> indices;
  for (const auto& key : ini.ReadSection(section)) {
    const int64_t index = IndexOf(key, prefix);
    if (index >= 0 && index < limit) indices.push_back(static_cast<int32_t>(index));
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

// Appends the section's file entries to reading.Files and, when sections is
// given, the name of each entry's file section to it.
void ReadFileEntries(const IniFile& ini, const std::string& section, DescriptorReading& reading,
                     std::vector<std::string>* sections = nullptr) {
  // A missing FileSection<j> is skipped, so only the present ones count.
  for (const int32_t j : PresentIndices(ini, section, "FileSection", ini.ReadInteger(section, "FileCount", 0))) {
    const std::string fileSection = ini.ReadString(section, "FileSection" + std::to_string(j), "");
    if (fileSection.empty()) continue;
    TUpdateFileEntry entry;
    entry.Source = ini.ReadString(fileSection, "Source", "");
    entry.Target = ini.ReadString(fileSection, "Target", "");
    entry.Size = ini.ReadInteger(fileSection, "Size", 0);
    entry.UseTemp = ini.ReadInteger(fileSection, "UseTemp", 0) != 0;
    entry.Sha256 = ini.ReadString(fileSection, "Sha256", "");
    reading.NeedRestart = ini.ReadBool(fileSection, "NeedRestart", false) || reading.NeedRestart;
    reading.Files.push_back(std::move(entry));
    if (sections) sections->push_back(fileSection);
  }
}

void ReadVersionSection(const IniFile& ini, const std::string& section, DescriptorReading& reading) {
  ReadFileEntries(ini, section, reading);

  // Lines up to the last one present; missing ones before it are empty.
  const auto lines = PresentIndices(ini, section, "Description", ini.ReadInteger(section, "DescriptionCount", 0));
  reading.Description.assign(lines.empty() ? 0 : static_cast<size_t>(lines.back()) + 1, std::string());
  for (const int32_t k : lines)
    reading.Description[static_cast<size_t>(k)] = ini.ReadString(section, "Description" + std::to_string(k), "");
}

}  // namespace

std::vector<ListedFile> ReadAllFileEntries(const IniFile& ini) {
  DescriptorReading reading;
  std::vector<std::string> sections;
  const int32_t versionCount = ini.ReadInteger("General", "VersionCount", 0);
  for (const int32_t i : PresentIndices(ini, "General", "VersionSection", versionCount)) {
    const std::string section = ini.ReadString("General", "VersionSection" + std::to_string(i), "");
    if (!section.empty()) ReadFileEntries(ini, section, reading, &sections);
  }
  std::vector<ListedFile> files;
  for (size_t i = 0; i < sections.size(); ++i) files.push_back({sections[i], std::move(reading.Files[i])});
  return files;
}

DescriptorReading ReadDescriptor(const IniFile& ini, const std::string& installedVersion, bool ignoreCurrentVersion) {
  DescriptorReading reading;
  reading.LatestVersion = ini.ReadString("General", "LatestVersion", "0");
  const TVersionNumber installed = ParseVersion(installedVersion);
  const TVersionNumber latest = ParseVersion(reading.LatestVersion);
  if (!ignoreCurrentVersion && !IsNewerVersion(installed, latest)) return reading;

  // A missing VersionSection<i> names the section "", whose mask reads the same
  // at every missing index: the first missing index decides for them all, in
  // its place among the present ones.
  const int32_t versionCount = ini.ReadInteger("General", "VersionCount", 0);
  const std::vector<int32_t> present = PresentIndices(ini, "General", "VersionSection", versionCount);
  int32_t firstMissing = 0;
  for (const int32_t i : present) {
    if (i != firstMissing) break;
    ++firstMissing;
  }
  bool missingRead = firstMissing >= std::min(versionCount, kMaxNumberedIndex);
  auto matchAt = [&](int32_t i) {
    const std::string section = ini.ReadString("General", "VersionSection" + std::to_string(i), "");
    if (!MaskMatches(ParseVersion(ini.ReadString(section, "Mask", "")), installed)) return false;
    reading.SectionMatched = true;
    ReadVersionSection(ini, section, reading);
    return true;
  };
  for (const int32_t i : present) {
    if (!missingRead && firstMissing < i) {
      missingRead = true;
      if (matchAt(firstMissing)) return reading;
    }
    if (matchAt(i)) return reading;
  }
  if (!missingRead) matchAt(firstMissing);
  return reading;
}

}  // namespace devlift
