// The descriptor reader on any bytes, checked against a plain reading that
// walks every index up to the count as the format describes it (with the
// counts held to the reader's limit of 10000): both give the same result, or
// the same error.
#include <algorithm>
#include <string>

#include "FuzzSupport.h"
#include "descriptor/Descriptor.h"
#include "ini/IniFile.h"
#include "version/VersionNumber.h"

using namespace devlift;

namespace {

constexpr int32_t kLimit = 10000;

void ReadSectionPlainly(const IniFile& ini, const std::string& section, DescriptorReading& reading) {
  // Only the upper end is clamped; a negative count simply runs no loop.
  const int32_t files = std::min(ini.ReadInteger(section, "FileCount", 0), kLimit);
  for (int32_t j = 0; j < files; ++j) {
    const std::string name = ini.ReadString(section, "FileSection" + std::to_string(j), "");
    // A missing or empty name skips that index without ending the list, so later files still
    // count.
    if (name.empty()) continue;
    reading.Files.push_back({ini.ReadString(name, "Source", ""), ini.ReadString(name, "Target", ""),
                             ini.ReadInteger(name, "Size", 0), ini.ReadInteger(name, "UseTemp", 0) != 0,
                             ini.ReadString(name, "Sha256", "")});
    // One file that asks for a restart is enough, and a later one cannot take it back.
    reading.NeedRestart = ini.ReadBool(name, "NeedRestart", false) || reading.NeedRestart;
  }
  const int32_t lines = std::min(ini.ReadInteger(section, "DescriptionCount", 0), kLimit);
  int32_t last = -1;  // description lines end at the last key present
  for (int32_t k = 0; k < lines; ++k) {
    reading.Description.push_back(ini.ReadString(section, "Description" + std::to_string(k), ""));
    if (ini.ValueExists(section, "Description" + std::to_string(k))) last = k;
  }
  // Drops the empty lines after the last key present but keeps gaps before it. With
  // DescriptionCount=5 and only Description0 and Description2 in the file, five lines are read,
  // last is 2, and three remain, the middle one empty. With no keys last stays -1 and the list
  // ends up empty.
  reading.Description.resize(static_cast<size_t>(last + 1));
}

DescriptorReading ReadPlainly(const IniFile& ini, const std::string& installedText, bool forced) {
  DescriptorReading reading;
  reading.LatestVersion = ini.ReadString("General", "LatestVersion", "0");
  // Both versions are parsed even when forced, so a malformed one raises its error in either case.
  const TVersionNumber installed = ParseVersion(installedText);
  const TVersionNumber latest = ParseVersion(reading.LatestVersion);
  // Without a newer version, only LatestVersion is filled in.
  if (!forced && !IsNewerVersion(installed, latest)) return reading;
  const int32_t versions = std::min(ini.ReadInteger("General", "VersionCount", 0), kLimit);
  for (int32_t i = 0; i < versions; ++i) {
    const std::string section = ini.ReadString("General", "VersionSection" + std::to_string(i), "");
    // The first section whose mask matches wins, and the break below leaves later ones unread, so
    // a malformed mask after it raises no error.
    if (!MaskMatches(ParseVersion(ini.ReadString(section, "Mask", "")), installed)) continue;
    reading.SectionMatched = true;
    ReadSectionPlainly(ini, section, reading);
    break;
  }
  return reading;
}

// The reading, or the error's message.
template <class Read>
std::string Outcome(Read read, DescriptorReading& reading) {
  // Only VersionFormatError counts as a result to compare; any other exception passes through and
  // ends the run. On an error the reading keeps its defaults, because the assignment never
  // happens.
  try {
    reading = read();
  } catch (const VersionFormatError& error) {
    return error.what();
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::MemoryFile file(data, size);
  const IniFile ini(file.Path());
  // Covers an ordinary check, a forced one with no installed version, and a forced one with a
  // short version number.
  const struct {
    const char* installed;
    bool forced;
  } runs[] = {{"1.0.0.0", false}, {"", true}, {"3", true}};
  for (const auto& run : runs) {
    DescriptorReading fast, plain;
    const std::string fastError = Outcome([&] { return ReadDescriptor(ini, run.installed, run.forced); }, fast);
    const std::string plainError = Outcome([&] { return ReadPlainly(ini, run.installed, run.forced); }, plain);
    FUZZ_CHECK(fastError == plainError);
    // Both readers failed with the same message, so there are no readings to compare.
    if (!fastError.empty()) continue;
    FUZZ_CHECK(fast.LatestVersion == plain.LatestVersion);
    FUZZ_CHECK(fast.SectionMatched == plain.SectionMatched);
    FUZZ_CHECK(fast.Files == plain.Files);
    FUZZ_CHECK(fast.Description == plain.Description);
    FUZZ_CHECK(fast.NeedRestart == plain.NeedRestart);
  }
  return 0;
}
