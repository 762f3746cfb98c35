#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace devlift {

// The version block an executable carries at the end of its own file, laid
// out like a version resource: a translation table of (language, code page)
// pairs and one string table per translation, keyed by eight upper-case hex
// digits ("040904E4").
//
// On disk the file ends with [block][u32 block length][8 bytes "DLVRBLK1"];
// all numbers little-endian. The block is
//   u16 translation count, then per translation: u16 language, u16 code page
//   u16 table count, then per table: str16 key, u16 value count,
//     then per value: str16 name, str32 text
// where strN is a uN byte length followed by the bytes. The program's own
// bytes before the block are left alone, so a stamped executable still runs.
struct VersionBlock {
  struct StringTable {
    std::string Key;                                          // e.g. "040904E4"
    std::vector<std::pair<std::string, std::string>> Values;  // name, text
  };
  std::vector<std::pair<uint16_t, uint16_t>> Translations;
  std::vector<StringTable> Tables;
};

// The block a build stamps into its programs: translation 0x0409/0x04E4.
VersionBlock MakeProgramVersionBlock(const std::string& fileVersion, const std::string& copyright);

// Replaces (or adds) the version block at the end of the file at path.
// Returns false when the file cannot be read or written.
bool WriteVersionBlock(const std::string& path, const VersionBlock& block);

// A loaded copy of a file's version block, for reading several values.
class VersionInfo {
 public:
  explicit VersionInfo(const std::string& path);
  bool Loaded() const { return loaded_; }
  // "\StringFileInfo\" + first translation as 8 hex digits + "\" + name;
  // empty text when any step fails.
  std::string Read(const std::string& name) const;

 private:
  // The lookup a version resource offers: a sub-block path to its bytes.
  bool QueryValue(const std::string& subBlock, std::string& out) const;

  bool loaded_ = false;
  VersionBlock block_;
};

// The value of name ("FileVersion", "LegalCopyright") from the version block
// of the file at path; empty text on any failure. Never raises.
std::string ReadVersionInfoString(const std::string& path, const std::string& name);

}  // namespace devlift
