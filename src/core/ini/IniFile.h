#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace devlift {

// Raised when a write cannot be stored; the message is "Unable to write to " + path.
class IniWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An INI file read with the rules of the Windows profile functions:
// section and key names match without regard to case, keys keep file order,
// text values are cut to 2047 characters, integers are decimal with an
// optional sign or hexadecimal with "0x"/"$" (malformed or missing gives the
// default), booleans are integers. A missing or unreadable file reads as empty.
//
// Every write stores the whole file at once (temporary file, then rename), so
// a failed or interrupted write leaves what was stored before intact.
class IniFile {
 public:
  explicit IniFile(std::string path);

  const std::string& FileName() const { return path_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Key names of a section in file order; empty when the section is missing.
  std::vector<std::string> ReadSection(const std::string& section) const;

  // Raise IniWriteError when the file cannot be written.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void EraseSection(const std::string& section);

  // Re-reads the file from disk.
  void Reload();

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  const Section* FindSection(const std::string& section) const;
  const Entry* FindEntry(const std::string& section, const std::string& key) const;
  void Store() const;

  std::string path_;
  std::vector<Section> sections_;
};

}  // namespace devlift
