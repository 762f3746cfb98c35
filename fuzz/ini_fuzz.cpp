// The INI reader on any bytes, and a write on top of them: values come back
// cut to 2047 characters, every key listed can be read, and a write changes
// no value but the one written, whatever the file held before.
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ini/IniFile.h"

using namespace devlift;

namespace {

constexpr size_t kMaxValueLength = 2047;
const char kWrittenSection[] = "Fuzz Written";

// Section names as the file spells them: the text between "[" and the last "]".
std::vector<std::string> SectionNames(const std::string& text) {
  std::vector<std::string> names = {"", "General", "Devices"};
  for (size_t start = 0; start < text.size() && names.size() < 16;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t open = line.find('[');
    const size_t close = line.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open)
      names.push_back(line.substr(open + 1, close - open - 1));
    start = end + 1;
  }
  return names;
}

bool SameLetters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

using Values = std::map<std::string, std::map<std::string, std::string>>;

// Every key of the given sections with what ReadString gives for it.
Values ReadAll(const IniFile& ini, const std::vector<std::string>& sections) {
  Values values;
  for (const auto& section : sections) {
    if (SameLetters(section, kWrittenSection)) continue;
    for (const auto& key : ini.ReadSection(section)) {
      FUZZ_CHECK(ini.ValueExists(section, key));
      const std::string value = ini.ReadString(section, key,
                                               "\x01"
                                               "default");
      FUZZ_CHECK(value ==
                     "\x01"
                     "default" ||
                 value.size() <= kMaxValueLength);
      ini.ReadInteger(section, key, 0);
      ini.ReadBool(section, key, false);
      values[section].emplace(key, value);  // the first of equal keys is the one read
    }
    const int32_t highest = ini.HighestNumberedKey(section, "Description");
    FUZZ_CHECK(highest == -1 || ini.ValueExists(section, "Description" + std::to_string(highest)));
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchFolder folder("ini");
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = folder.Path() + "/test.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const std::vector<std::string> sections = SectionNames(text);
  IniFile ini(path);
  const Values before = ReadAll(ini, sections);

  // A value made of the input's first bytes, without the line break a value cannot hold.
  std::string value = text.substr(0, 40);
  for (auto& c : value)
    if (c == '\n') c = ' ';
  ini.WriteString(kWrittenSection, "Key", value);

  const IniFile reread(path);
  FUZZ_CHECK(reread.ReadString(kWrittenSection, "Key",
                               "\x01"
                               "none") == value);
  FUZZ_CHECK(ReadAll(reread, sections) == before);
  return 0;
}
