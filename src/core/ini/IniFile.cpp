/*
 * Holds an INI file in memory as an ordered list of sections and lines, and saves it by writing
 * the whole text out again. Reload reads the bytes from disk, or FromText takes them from memory,
 * and Parse turns them into entries. Reads decode the stored text on demand, so lines that nobody
 * changes keep their quotes and comments. A change edits sections_ first and then goes through
 * Commit, which stores at once or, inside an update, leaves that to EndUpdate. When a store fails,
 * the copy taken before the change is put back.
 */
#include "ini/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <utility>

#include "text/Strings.h"

namespace devlift {

namespace {

// Applies on reading only: a longer value is written whole and stays whole in sections_.
constexpr size_t kMaxValueLength = 2047;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Blanks around section names, keys and values; a line's break is cut before.
constexpr std::string_view kBlanks = " \t\r\v\f";

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

// A value as stored in the file to the value a reader sees: one pair of
// matching quotes around it is dropped, then it is cut to 2047 characters.
std::string DecodeValue(const std::string& stored) {
  std::string value = stored;
  // The length test keeps a lone quote as it is: its front and back are the same character, so it
  // would otherwise count as a pair.
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  // Cut after the quotes are gone, so they do not count towards the limit.
  if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
  return value;
}

// Quotes a value whose outer blanks or outer quotes the reader would drop.
std::string EncodeValue(const std::string& value) {
  // front() and back() below need at least one character.
  if (value.empty()) return value;
  // Inner quotes need no escape, since the reader looks at the outer two characters only: "a" with
  // its quotes is stored as ""a"" and loses just the outer pair again.
  bool needsQuotes = IsBlank(value.front()) || IsBlank(value.back()) ||
                     (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front());
  return needsQuotes ? "\"" + value + "\"" : value;
}

// Lines split at "\n" only; a "\r" inside a line is kept, one at either end is a blank.
bool HasLineBreak(const std::string& text) { return text.find('\n') != std::string::npos; }

// A "]" inside the name is allowed, because Parse ends a header at the last "]" of the line.
void CheckSectionName(const std::string& section) {
  if (HasLineBreak(section) || Trim(section, kBlanks) != section)
    throw std::invalid_argument("The section name \"" + section + "\" cannot be stored in an INI file");
}

// Refuses what Parse would read differently: "=" would end the key early, a leading ";" makes a
// comment and a leading "[" a header. An empty key passes, as "=x" reads back with an empty key.
void CheckKeyName(const std::string& key) {
  bool bad = HasLineBreak(key) || key.find('=') != std::string::npos || Trim(key, kBlanks) != key ||
             (!key.empty() && (key.front() == ';' || key.front() == '['));
  if (bad) throw std::invalid_argument("The key \"" + key + "\" cannot be stored in an INI file");
}

// Only a line break is refused; outer blanks and quotes are left to EncodeValue.
void CheckValue(const std::string& key, const std::string& value) {
  if (HasLineBreak(value))
    throw std::invalid_argument("The value of \"" + key +
                                "\" contains a line break and cannot be stored in an INI file");
}

// Decimal with optional sign, or hexadecimal after "$" or "0x" (either case);
// hexadecimal takes 32 bits as they are, so $FFFFFFFF is -1.
bool ParseInteger(const std::string& text, int32_t& out) {
  size_t pos = 0;
  bool negative = false;
  // The sign comes before the hexadecimal mark, so "-$10" is -16.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  bool hex = false;
  if (pos < text.size() && text[pos] == '$') {
    hex = true;
    ++pos;
  } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    hex = true;
    pos += 2;
  }
  // No digits at all, as in "", "-" or "0x", is malformed.
  if (pos >= text.size()) return false;
  uint64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Tested after each digit, so the next multiplication starts from at most 32 bits and cannot
    // overflow 64, however long the text is.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  int64_t value;
  if (hex) {
    value = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
  } else {
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
    value = static_cast<int64_t>(magnitude);
  }
  if (negative) value = -value;
  out = static_cast<int32_t>(value);
  return true;
}

// The decimal index of a numbered key, or -1 when the rest is not one
// (leading zeros make another key: "VersionSection01" is not index 1).
int32_t IndexAfter(const std::string& key, const std::string& prefix) {
  // A key equal to the prefix has no number. Ten digits are as many as INT32_MAX has, and the
  // limit keeps the 64-bit sum below from overflowing.
  if (key.size() <= prefix.size() || key.size() - prefix.size() > 10) return -1;
  if (!EqualsIgnoringCase(key.substr(0, prefix.size()), prefix)) return -1;
  std::string digits = key.substr(prefix.size());
  // "0" alone is still index 0.
  if (digits.size() > 1 && digits[0] == '0') return -1;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}

std::string WriteErrorText(const std::string& path) { return "Unable to write to " + path; }

// Where a write goes: through a symbolic link to its target, so the link stays.
std::string WriteTarget(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

// write may take only part of the text, so the loop goes on from what was accepted, and it repeats
// a call that a signal interrupted.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) { Reload(); }

void IniFile::Reload() {
  sections_.clear();
  // The unnamed section always comes first and is never erased, so sections_.back() is valid in
  // Parse and WriteString.
  sections_.push_back(Section{"", {}, false});
  unreadable_ = false;
  byteOrderMark_ = false;

  std::string content;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A file that does not exist counts as empty and a later write may create it. Any other error
    // blocks writing, see Store.
    unreadable_ = errno != ENOENT && errno != ENOTDIR;
    return;
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the file that was checked is the one being read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    unreadable_ = true;
    ::close(fd);
    return;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      unreadable_ = true;
      // Half a file must not pass for the whole one.
      content.clear();
      break;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (unreadable_) return;
  Parse(content);
}

IniFile IniFile::FromText(std::string path, const std::string& content) {
  IniFile ini;
  ini.path_ = std::move(path);
  // The default constructor leaves sections_ empty, and Parse needs a section to add to.
  ini.sections_.push_back(Section{"", {}, false});
  ini.Parse(content);
  return ini;
}

void IniFile::Parse(const std::string& content) {
  size_t pos = 0;
  byteOrderMark_ = content.compare(0, 3, kByteOrderMark) == 0;
  if (byteOrderMark_) pos = 3;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    // A last line without a break still counts; pos then lies past the end and the loop stops.
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    // Store ends lines with "\n" alone, so a file with "\r\n" breaks changes to "\n" at its first
    // write.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    std::string text = Trim(line, kBlanks);
    // Valid only until a section is added, which may move the vector; the header branch therefore
    // goes straight to the next line.
    Section& current = sections_.back();
    if (text.empty() || text.front() == ';') {
      // Keeps the untrimmed line, so a comment's indentation survives a save.
      current.entries.push_back(Entry{"", line, Entry::Kind::Raw});
      continue;
    }
    if (text.front() == '[') {
      // The last "]" closes the header: "[a]b]" names the section "a]b".
      size_t close = text.rfind(']');
      if (close != std::string::npos)
        sections_.push_back(Section{Trim(text.substr(1, close - 1), kBlanks), {}, true});
      else  // a header cut off: no section, and no key that could never be written back
        current.entries.push_back(Entry{"", line, Entry::Kind::Raw});
      continue;
    }
    // The first "=" splits the line: "a=b=c" is key "a" with value "b=c". A line without one is a
    // key that exists, but ReadString gives the default for it.
    size_t eq = text.find('=');
    if (eq == std::string::npos)
      current.entries.push_back(Entry{text, "", Entry::Kind::NoValue});
    else
      current.entries.push_back(
          Entry{TrimRight(text.substr(0, eq), kBlanks), TrimLeft(text.substr(eq + 1), kBlanks), Entry::Kind::Value});
  }
}

// The first match wins. The lines before the first header are never found, not even by an empty
// name.
const IniFile::Section* IniFile::FindSection(const std::string& section) const {
  for (const auto& candidate : sections_)
    if (candidate.named && EqualsIgnoringCase(candidate.name, section)) return &candidate;
  return nullptr;
}

IniFile::Section* IniFile::FindSection(const std::string& section) {
  return const_cast<Section*>(std::as_const(*this).FindSection(section));
}

// Of duplicate keys the first counts. Raw lines are skipped because their key is empty and would
// match a search for "".
const IniFile::Entry* IniFile::FindEntry(const std::string& section, const std::string& key) const {
  const Section* found = FindSection(section);
  if (!found) return nullptr;
  for (const auto& entry : found->entries)
    if (entry.kind != Entry::Kind::Raw && EqualsIgnoringCase(entry.key, key)) return &entry;
  return nullptr;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  const Entry* entry = FindEntry(section, key);
  if (!entry || entry->kind != Entry::Kind::Value) return def;
  return DecodeValue(entry->value);
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
  // A missing key gives "", which ParseInteger rejects, so the default comes back. Quotes around a
  // number are already gone here.
  std::string text = ReadString(section, key, "");
  int32_t value = 0;
  return ParseInteger(text, value) ? value : def;
}

// Any number but 0 is true; a word such as "yes" is no integer and gives the default.
bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindEntry(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  if (const Section* found = FindSection(section))
    for (const auto& entry : found->entries)
      if (entry.kind != Entry::Kind::Raw) keys.push_back(entry.key);
  return keys;
}

// IndexAfter gives -1 for keys that do not fit, which never raises the maximum: "File1", "File3"
// and "File07" give 3 for "File".
int32_t IniFile::HighestNumberedKey(const std::string& section, const std::string& prefix) const {
  int32_t highest = -1;
  if (const Section* found = FindSection(section))
    for (const auto& entry : found->entries)
      if (entry.kind != Entry::Kind::Raw) highest = std::max(highest, IndexAfter(entry.key, prefix));
  return highest;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  // All checks come before the first change, so a refused name or value leaves the object
  // untouched.
  CheckSectionName(section);
  CheckKeyName(key);
  CheckValue(key, value);
  std::vector<Section> before = sections_;

  Section* target = FindSection(section);
  if (!target) {
    // A blank line before a new section keeps the file readable.
    Section& last = sections_.back();
    if (!last.entries.empty() &&
        !(last.entries.back().kind == Entry::Kind::Raw && Trim(last.entries.back().value, kBlanks).empty()))
      last.entries.push_back(Entry{"", "", Entry::Kind::Raw});
    // Adding a section may move the others, so target is taken afterwards and last is not used
    // again.
    sections_.push_back(Section{section, {}, true});
    target = &sections_.back();
  }
  Entry* existing = nullptr;
  for (auto& entry : target->entries)
    if (entry.kind != Entry::Kind::Raw && EqualsIgnoringCase(entry.key, key)) {
      existing = &entry;
      break;
    }
  // Changes the first of duplicate keys, the one ReadString finds, and keeps the key's spelling
  // from the file.
  if (existing) {
    existing->value = EncodeValue(value);
    existing->kind = Entry::Kind::Value;
  } else {
    // New keys go behind the last key, so blank lines and comments at the end stay at the end.
    auto insertAt = target->entries.end();
    while (insertAt != target->entries.begin() && std::prev(insertAt)->kind == Entry::Kind::Raw) --insertAt;
    target->entries.insert(insertAt, Entry{key, EncodeValue(value), Entry::Kind::Value});
  }
  Commit(std::move(before));
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

// Removes every section of that name, not just the first; otherwise a later duplicate would become
// the one that is read. The kept sections move forward in order.
void IniFile::EraseSection(const std::string& section) {
  std::vector<Section> before = sections_;
  size_t kept = 0;
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].named && EqualsIgnoringCase(sections_[i].name, section)) continue;
    if (kept != i) sections_[kept] = std::move(sections_[i]);
    ++kept;
  }
  // Nothing matched, so the file is not written.
  if (kept == sections_.size()) return;
  sections_.resize(kept);
  Commit(std::move(before));
}

void IniFile::BeginUpdate() {
  // Updates may be nested; only the outermost one takes the copy and stores.
  if (updateDepth_++ == 0) beforeUpdate_ = sections_;
}

void IniFile::EndUpdate() {
  if (updateDepth_ == 0) throw std::logic_error("IniFile::EndUpdate without BeginUpdate");
  // The depth drops before the store, so the update is closed even when the store fails.
  if (--updateDepth_ > 0) return;
  try {
    Store();
  } catch (...) {
    sections_ = std::move(beforeUpdate_);
    beforeUpdate_.clear();
    throw;
  }
  beforeUpdate_.clear();
}

void IniFile::Commit(std::vector<Section> before) {
  // Inside an update the copy is not needed: beforeUpdate_ covers all changes up to EndUpdate.
  if (updateDepth_ > 0) return;
  try {
    Store();
  } catch (...) {
    sections_ = std::move(before);
    throw;
  }
}

void IniFile::Store() const {
  if (unreadable_) throw IniWriteError(WriteErrorText(path_));

  std::string text;
  for (const auto& section : sections_) {
    if (section.named) text += "[" + section.name + "]\n";
    for (const auto& entry : section.entries) {
      switch (entry.kind) {
        case Entry::Kind::Raw:
          text += entry.value;
          break;
        case Entry::Kind::NoValue:
          text += entry.key;
          break;
        case Entry::Kind::Value:
          text += entry.key + "=" + entry.value;
          break;
      }
      text += "\n";
    }
  }

  // The reader skips a byte order mark at the start. A first line that begins
  // with those bytes (lines are written without their leading blanks) needs
  // one in front of it, or it would read back as something else: "[x]" a header.
  if (byteOrderMark_ || text.compare(0, 3, kByteOrderMark) == 0) text.insert(0, kByteOrderMark);

  const std::string target = WriteTarget(path_);
  std::filesystem::path targetPath(target);
  std::string directory = targetPath.has_parent_path() ? targetPath.parent_path().string() : ".";
  // The temporary file lies in the target's own directory, because rename works only within one
  // file system.
  std::string temp = directory + "/." + targetPath.filename().string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw IniWriteError(WriteErrorText(path_));

  struct stat info {};
  // mkstemp creates the file for its owner alone, so the old file's permissions are carried over;
  // a new file gets 0644.
  mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
  // The data must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failure, and its own error counts too.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    throw IniWriteError(WriteErrorText(path_));
  }
  // Syncing the directory makes the rename itself last through a crash. A failure here is ignored,
  // as the new file is already in place.
  int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace devlift
