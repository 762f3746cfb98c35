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
// Lines are split at "\n" (a "\r" before it is dropped); lines starting with
// ";" are comments, a "[" line without "]" is ignored. Only the first section
// of a given name is read.
//
// Values keep their bytes (UTF-8 included). A value with blanks at either end,
// or wrapped in a pair of matching quotes, is written inside double quotes,
// which the reader strips again, so it survives a save and a load unchanged.
//
// Every write stores the whole file at once (temporary file, then rename), so
// a failed or interrupted write leaves what was stored before intact.
class IniFile {
 public:
  explicit IniFile(std::string path);
  // Reads content, bytes already in memory, as if path held them; the file
  // itself is not read (what was checked is what is read).
  static IniFile FromText(std::string path, const std::string& content);

  const std::string& FileName() const { return path_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Key names of a section in file order; empty when the section is missing.
  std::vector<std::string> ReadSection(const std::string& section) const;

  // The highest n for which the key prefix + n (decimal, no leading zeros)
  // is present in the section; -1 when there is none. One pass over the
  // section, so callers can bound loops over numbered keys.
  int32_t HighestNumberedKey(const std::string& section, const std::string& prefix) const;

  // Raise IniWriteError when the file cannot be written, and
  // std::invalid_argument for a name or value that a line cannot hold
  // ("\n", "=" in a key, blanks around a key, a key starting with ";" or "[").
  // A failed write leaves both the file and this object as they were.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void EraseSection(const std::string& section);

  // Between BeginUpdate and the matching EndUpdate, writes change only this
  // object; EndUpdate stores the file once. When that store fails, the object
  // returns to its state at BeginUpdate and IniWriteError is raised.
  void BeginUpdate();
  void EndUpdate();

  // Re-reads the file from disk.
  void Reload();

 private:
  struct Entry {
    enum class Kind { Value, NoValue, Raw };
    std::string key;
    std::string value;
    Kind kind = Kind::Value;  // Raw: comment or blank line, kept as it was
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    bool named = true;  // false for the lines before the first header
  };
  IniFile() = default;
  // Adds the sections and entries of content to the lines read so far.
  void Parse(const std::string& content);
  const Section* FindSection(const std::string& section) const;
  Section* FindSection(const std::string& section);
  const Entry* FindEntry(const std::string& section, const std::string& key) const;
  void Store() const;
  void Commit(std::vector<Section> before);

  std::string path_;
  std::vector<Section> sections_;
  // The file exists but could not be read: writing would replace what we never saw.
  bool unreadable_ = false;
  // The file began with a UTF-8 byte order mark, which the reader skips.
  bool byteOrderMark_ = false;
  int updateDepth_ = 0;
  std::vector<Section> beforeUpdate_;
};

}  // namespace devlift
