#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devlift {

class IniFile;

// One file section of a descriptor.
struct TUpdateFileEntry {
  std::string Source;
  std::string Target;
  int32_t Size = 0;
  bool UseTemp = false;
  std::string Sha256;  // hex digest of the file; a signed source names it for every file
  bool operator==(const TUpdateFileEntry&) const = default;
};

// Descriptors are small; a larger file is refused unread, from the server
// and from a folder alike.
constexpr uint64_t kMaxDescriptorBytes = uint64_t{1} << 20;

// What a descriptor offers an installation at a given version.
struct DescriptorReading {
  std::string LatestVersion;    // "0" when the key is missing
  bool SectionMatched = false;  // a version section's mask matched
  std::vector<TUpdateFileEntry> Files;
  std::vector<std::string> Description;  // meaningful only when SectionMatched
  bool NeedRestart = false;              // any read entry asked for a restart
};

// Reads the descriptor for the installed version: latest version, the first
// version section whose mask matches, its file entries and description lines.
// With ignoreCurrentVersion the newer-version test is skipped. Raises
// VersionFormatError for a malformed installed, latest or mask version.
//
// The counts bound the numbered keys read, and only keys that are there are
// read: a count of 2147483647 costs no more than the keys present. For
// version and file sections that changes nothing (a missing name reads the
// same at every index); description lines end at the last Description<k>
// present, so missing lines after it are not returned as empty lines.
// Indices of 10000 and above are not read at all, so a descriptor cannot make
// the reader keep billions of empty lines before a far-off key.
DescriptorReading ReadDescriptor(const IniFile& ini, const std::string& installedVersion, bool ignoreCurrentVersion);

// A file entry together with the name of the file section that holds it.
struct ListedFile {
  std::string FileSection;
  TUpdateFileEntry Entry;
  bool operator==(const ListedFile&) const = default;
};

// Every file entry of every version section that General lists, whatever
// its mask, in the order of the sections and then of their entries (an entry
// two sections share comes twice): what a copy of the update source must
// hold to serve any installed version. Reads no version, so raises nothing.
std::vector<ListedFile> ReadAllFileEntries(const IniFile& ini);

}  // namespace devlift
