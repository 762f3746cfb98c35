/*
 * Checks how IniFile reads and stores settings by comparing its answers with literal file
 * contents. The fixture writes a text to one path in a temporary directory and opens an IniFile on
 * it. Tests then query that object, or open a second one on the same path to see what reached the
 * disk. Tables print their first column when a row fails. The write tests also look at the stored
 * bytes and at what the object holds after a write that threw.
 */
#include "ini/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// An IniFile over a fresh file holding content.
class IniFixture : public ::testing::Test {
 protected:
  // Every call uses the same path_, so a table row replaces the file of the row before it.
  IniFile Load(const std::string& content) {
    WriteFile(path_, content);
    return IniFile(path_);
  }
  // Lists bare file names, so a temporary file left beside test.ini would show up. The iterator
  // promises no order, which does not matter while the expected list has one name.
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Must stay declared before path_, whose initializer uses it; members are initialized in
  // declaration order.
  TempDir dir_;
  std::string path_ = dir_ / "test.ini";
};

TEST_F(IniFixture, ReadsTextWithTheProfileRules) {
  const std::string longValue(5000, 'v');
  struct Case {
    const char* name;
    std::string content, section, key, expected;
  } cases[] = {
      {"section and key ignore case", "[General]\nLatestVersion=3.1\n", "GENERAL", "latestversion", "3.1"},
      {"blanks around the = are dropped", "[S]\n  Key \t=   value  \n", "S", "Key", "value"},
      {"blanks inside the value stay", "[S]\nKey=C:\\My Updates\\x y\n", "S", "Key", "C:\\My Updates\\x y"},
      {"value cut to 2047 characters", "[S]\nKey=" + longValue + "\n", "S", "Key", std::string(2047, 'v')},
      {"one pair of double quotes is dropped", "[S]\nKey=\"  padded  \"\n", "S", "Key", "  padded  "},
      {"one pair of single quotes is dropped", "[S]\nKey='x'\n", "S", "Key", "x"},
      {"quotes that do not pair stay", "[S]\nKey=\"x'\n", "S", "Key", "\"x'"},
      {"a lone quote stays", "[S]\nKey=\"\n", "S", "Key", "\""},
      {"key with an empty value gives empty text", "[S]\nKey=\n", "S", "Key", ""},
      {"missing key gives the default", "[S]\nOther=1\n", "S", "Key", "<def>"},
      {"missing section gives the default", "[S]\nKey=1\n", "T", "Key", "<def>"},
      {"line without = gives the default", "[S]\nKey\n", "S", "Key", "<def>"},
      {"comment line is not a key", "[S]\n;Key=x\n", "S", ";Key", "<def>"},
      {"first of two equal keys wins", "[S]\nKey=first\nKEY=second\n", "S", "Key", "first"},
      {"only the first section of a name is read", "[S]\nA=1\n[s]\nKey=2\n", "S", "Key", "<def>"},
      {"CRLF line ends", "[S]\r\nKey=value\r\n", "S", "Key", "value"},
      {"byte order mark before the first header", "\xEF\xBB\xBF[S]\nKey=value\n", "S", "Key", "value"},
      {"last line without a line end", "[S]\nKey=value", "S", "Key", "value"},
      {"keys before any header belong to no section", "Key=stray\n[S]\n", "", "Key", "<def>"},
      {"empty section name in brackets", "[]\nMask=9\n", "", "Mask", "9"},
      {"blanks inside the brackets", "[ General ]\nKey=1\n", "General", "Key", "1"},
      {"= inside the value stays", "[S]\nKey=a=b\n", "S", "Key", "a=b"},
      {"UTF-8 bytes pass unchanged", "[S]\nKey=Grüße 測試\n", "S", "Key", "Grüße 測試"},
      {"non-ASCII letters are matched exactly", "[S]\nÄ=1\n", "S", "ä", "<def>"},
  };
  // The default "<def>" appears in no file, so it tells a missing key from an empty value: "Key="
  // must give "", while a line "Key" without = must give "<def>".
  for (const auto& c : cases) {
    IniFile ini = Load(c.content);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected) << c.name;
  }
}

// The default -99 is no row's proper value, so getting it back means the text was refused. The two
// notations overflow differently: $FFFFFFFF fits 32 bits and is reinterpreted as -1, while decimal
// 2147483648, one above the largest int32_t, is refused, as is 0x100000000, which needs 33 bits.
TEST_F(IniFixture, ReadsIntegersInDecimalAndHexadecimal) {
  struct Case {
    const char* name;
    std::string text;
    int32_t expected;
  } cases[] = {
      {"decimal", "10", 10},
      {"negative decimal", "-5", -5},
      {"plus sign", "+7", 7},
      {"0x prefix", "0x10", 16},
      {"0X prefix with letters", "0X1f", 31},
      {"$ prefix", "$10", 16},
      {"32 hexadecimal bits wrap", "$FFFFFFFF", -1},
      {"signed hexadecimal", "-$10", -16},
      {"largest decimal", "2147483647", 2147483647},
      {"smallest decimal", "-2147483648", INT32_MIN},
      {"decimal overflow is malformed", "2147483648", -99},
      {"hexadecimal overflow is malformed", "0x100000000", -99},
      {"letters are malformed", "abc", -99},
      {"trailing letters are malformed", "12abc", -99},
      {"a fraction is malformed", "1.5", -99},
      {"empty value is malformed", "", -99},
      {"0x without digits", "0x", -99},
      {"$ without digits", "$", -99},
      {"sign alone", "-", -99},
      {"blanks inside", "1 2", -99},
      {"quoted blanks are kept and malformed", "\" 12\"", -99},
      {"a word", "true", -99},
  };
  for (const auto& c : cases) {
    IniFile ini = Load("[S]\nKey=" + c.text + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "Key", -99), c.expected) << c.name;
  }
  EXPECT_EQ(Load("[S]\n").ReadInteger("S", "Key", 42), 42) << "missing key";
}

// In the first four rows the default is the opposite of the expected answer, so they pass only if
// the value itself was read. The last two expect the default back.
TEST_F(IniFixture, ReadsBooleansAsIntegers) {
  struct Case {
    const char* name;
    std::string line;
    bool def, expected;
  } cases[] = {
      {"one is true", "Key=1", false, true},
      {"zero is false", "Key=0", true, false},
      {"any non-zero is true", "Key=-1", false, true},
      {"hexadecimal zero is false", "Key=0x0", true, false},
      {"the word true is not a number", "Key=true", false, false},
      {"missing key gives the default", "Other=1", true, true},
  };
  for (const auto& c : cases) {
    IniFile ini = Load("[S]\n" + c.line + "\n");
    EXPECT_EQ(ini.ReadBool("S", "Key", c.def), c.expected) << c.name;
  }
}

TEST_F(IniFixture, ListsKeysInFileOrder) {
  IniFile ini = Load("[Devices]\nbeta=x\n; a comment\n\nAlpha=\ngamma\n[Other]\nz=1\n");
  // Names come back in their stored spelling. The comment and the empty line are skipped, but
  // gamma is listed although it has no =, a line for which ReadString gives the default.
  EXPECT_EQ(ini.ReadSection("devices"), (std::vector<std::string>{"beta", "Alpha", "gamma"}));
  EXPECT_TRUE(ini.ReadSection("Missing").empty());
  EXPECT_TRUE(ini.SectionExists("OTHER"));
  EXPECT_FALSE(ini.SectionExists("Missing"));
  EXPECT_TRUE(ini.ValueExists("Devices", "ALPHA"));
  EXPECT_FALSE(ini.ValueExists("Devices", "; a comment"));
  EXPECT_TRUE(Load("[S]\n[Key=1\n").ReadSection("S").empty()) << "a header cut off is no key";
}

// The result is the largest number behind the prefix, or -1 for none, since 0 is a proper index.
// Only the plain decimal form counts: with VersionSection1 and VersionSection09 the answer is 1,
// not 9. A number above 2147483647 is passed over rather than wrapped.
TEST_F(IniFixture, FindsTheHighestNumberedKey) {
  struct Case {
    const char* name;
    std::string lines;
    int32_t expected;
  } cases[] = {
      {"no section", "", -1},
      {"no numbered key", "[G]\nVersionCount=3\n", -1},
      {"gaps do not stop the search", "[G]\nVersionSection0=a\nVersionSection7=b\nVersionSection2=c\n", 7},
      {"prefix ignores case", "[G]\nversionsection12=a\n", 12},
      {"leading zeros make another key", "[G]\nVersionSection1=a\nVersionSection09=b\n", 1},
      {"index zero", "[G]\nVersionSection0=a\n", 0},
      {"letters after the number", "[G]\nVersionSection3x=a\n", -1},
      {"beyond 32 bits", "[G]\nVersionSection2147483648=a\n", -1},
      {"largest index", "[G]\nVersionSection2147483647=a\n", 2147483647},
      {"comments do not count", "[G]\n;VersionSection5=a\n", -1},
  };
  for (const auto& c : cases) {
    IniFile ini = Load(c.lines);
    EXPECT_EQ(ini.HighestNumberedKey("G", "VersionSection"), c.expected) << c.name;
  }
}

TEST_F(IniFixture, DamagedFilesLoadWithoutCrashing) {
  std::string binary;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The top byte of
  // the state is used because the low bits of such a generator repeat after short periods.
  uint32_t state = 12345;
  for (int i = 0; i < 65536; ++i) {
    state = state * 1103515245u + 12345u;
    binary += static_cast<char>(state >> 24);
  }
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"binary with NUL bytes", binary},
      {"header cut off", "[Gen"},
      {"key cut off", "[General]\nLatestVer"},
      {"only line ends", "\n\r\n\r\r\n"},
      {"one line of a megabyte", std::string(1 << 20, 'x')},
      {"stray closing bracket", "]\n=\n[\n"},
  };
  for (const auto& c : cases) {
    IniFile ini = Load(c.content);
    EXPECT_EQ(ini.ReadString("General", "LatestVersion", "0"), "0") << c.name;
    EXPECT_EQ(ini.ReadInteger("General", "VersionCount", 0), 0) << c.name;
    // A damaged file must still accept a write that a new object can read. After
    // "[General]\nLatestVer" the new key has to start on its own line; joined to the old text it
    // would become LatestVerLatestVersion and the reread would miss it.
    ini.WriteString("General", "LatestVersion", "1.0");
    EXPECT_EQ(IniFile(path_).ReadString("General", "LatestVersion", ""), "1.0") << c.name;
  }
}

TEST_F(IniFixture, MissingOrUnreadableFileReadsAsEmpty) {
  IniFile missing(dir_ / "absent.ini");
  EXPECT_EQ(missing.ReadString("S", "K", "d"), "d");
  IniFile directory(dir_.Path());
  EXPECT_EQ(directory.ReadString("S", "K", "d"), "d");
  WriteFile(path_, "[S]\nK=x\n");
  // path_ is a regular file here, so nothing can exist below it and opening fails for another
  // reason than a plain missing file.
  IniFile underAFile(path_ + "/x.ini");
  EXPECT_EQ(underAFile.ReadString("S", "K", "d"), "d");
}

// Many of these values would change under the reading rules if stored bare: "  admin " would lose
// its blanks, "\"quoted\"" its pair of quotes, and a final CR could pass for part of a CRLF line
// end. The writer has to store them so that the reader gives back the same bytes.
TEST_F(IniFixture, ValuesSurviveWriteAndReadByteForByte) {
  const char* values[] = {
      "C:\\Updates\\",
      "D:\\My Updates\\firm ware",
      "/home/tech/update files",
      "  admin ",
      "\ttabbed\t",
      "\"quoted\"",
      "'single'",
      "\"",
      "'",
      "a=b",
      ";not a comment",
      "[not a section]",
      "Grüße 測試 ☃",
      "",
      "x\"",
      "\"x",
      "\"\"",
      " ",
      "$10",
      "0x10",
      "carriage\rreturn",
      "ends in CR\r",
  };
  for (const char* value : values) {
    // The first round starts with no file at all, so the write must create it. Later rounds
    // replace the value under the same key.
    IniFile ini(path_);
    ini.WriteString("Local", "Directory", value);
    EXPECT_EQ(IniFile(path_).ReadString("Local", "Directory", "<def>"), value) << "[" << value << "]";
  }
  // Non-ASCII text is stored as it is, not escaped.
  IniFile(path_).WriteString("Local", "Directory", "Grüße 測試 ☃");
  EXPECT_NE(ReadFile(path_).find("Grüße 測試 ☃"), std::string::npos);
}

TEST_F(IniFixture, KeysSurviveWriteAndRead) {
  // An empty key is allowed, and a ] is allowed inside a key. The empty key's value, "user of ",
  // also ends in a blank that must survive.
  const char* keys[] = {"10.0.0.20", "recorder.example", "Grüße-host", "", "with inner blanks", "a]b"};
  IniFile ini(path_);
  for (const char* key : keys) ini.WriteString("Devices", key, std::string("user of ") + key);
  IniFile reread(path_);
  EXPECT_EQ(reread.ReadSection("Devices"), std::vector<std::string>(std::begin(keys), std::end(keys)));
  for (const char* key : keys) EXPECT_EQ(reread.ReadString("Devices", key, ""), std::string("user of ") + key) << key;
}

// Each row would read back as something else if it were stored. "a=b" would split at the first =,
// a key's outer blanks would be dropped, and the value "v\nInjected=1" would add a second key.
TEST_F(IniFixture, RejectsNamesALineCannotHold) {
  struct Case {
    const char* name;
    std::string section, key, value;
  } cases[] = {
      {"= in a key", "S", "a=b", "v"},
      {"line break in a key", "S", "a\nb", "v"},
      {"leading blank in a key", "S", " a", "v"},
      {"trailing blank in a key", "S", "a ", "v"},
      {"key that reads as a comment", "S", ";a", "v"},
      {"key that reads as a header", "S", "[a", "v"},
      {"line break in a value", "S", "a", "v\nInjected=1"},
      {"line break in a section", "S\n[T]", "a", "v"},
  };
  const std::string before = "[S]\nkeep=1\n";
  for (const auto& c : cases) {
    IniFile ini = Load(before);
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), std::invalid_argument) << c.name;
    // A refused write must leave both the file and the object's own copy as they were, or the next
    // accepted write would store the refused text.
    EXPECT_EQ(ReadFile(path_), before) << c.name;
    EXPECT_EQ(ini.ReadSection("S"), std::vector<std::string>{"keep"}) << c.name;
  }
}

TEST_F(IniFixture, WritesKeepTheRestOfTheFile) {
  IniFile ini = Load("; header comment\n[General]\nLatestVersion=1\n; note\nVersionCount=0\n\n[Other]\nx=1\n");
  ini.WriteString("general", "latestversion", "2");
  ini.WriteString("General", "New", "n");
  ini.WriteInteger("Third", "Count", -3);
  // The stored spelling LatestVersion stays although the write named it in lower case. The new key
  // goes before the empty line that closes its section, and an empty line is put before the new
  // section.
  EXPECT_EQ(ReadFile(path_),
            "; header comment\n[General]\nLatestVersion=2\n; note\nVersionCount=0\nNew=n\n\n[Other]\nx=1\n\n"
            "[Third]\nCount=-3\n")
      << "an existing key keeps its place, a new key goes behind the last key, a new section at the end";
}

// Only the first section of a name is read, so erasing just that one would bring [DEVICES] with
// b=2 into view. [Device] must stay, as names are compared whole and not by prefix.
TEST_F(IniFixture, EraseSectionRemovesEverySectionOfThatName) {
  IniFile ini = Load("[Devices]\na=1\n[Device]\nSelection=0\n[DEVICES]\nb=2\n");
  ini.EraseSection("devices");
  IniFile reread(path_);
  EXPECT_FALSE(reread.SectionExists("Devices"));
  EXPECT_EQ(reread.ReadInteger("Device", "Selection", -1), 0);
  const std::string stored = ReadFile(path_);
  ini.EraseSection("Missing");
  EXPECT_EQ(ReadFile(path_), stored);
}

TEST_F(IniFixture, FailedWriteRaisesAndKeepsTheOldFile) {
  const std::string before = "[S]\nKey=old\n";
  IniFile ini = Load(before);
  try {
    // The old file has 12 bytes, so the limit is 16, and the new text of 209 bytes cannot be
    // stored. The limit ends with the try block; the later write of 20 bytes depends on that.
    test::FileSizeLimit limit(before.size() + 4);
    ini.WriteString("S", "Key", std::string(200, 'n'));
    FAIL() << "no error";
  } catch (const IniWriteError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path_);
  }
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(ini.ReadString("S", "Key", ""), "old") << "the object returns to what the file holds";
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"test.ini"}) << "no temporary file is left behind";
  ini.WriteString("S", "Other", "x");
  EXPECT_EQ(ReadFile(path_), "[S]\nKey=old\nOther=x\n") << "the failed value does not come back with the next write";
}

TEST_F(IniFixture, WriteToADirectoryRaises) {
  std::filesystem::create_directory(dir_ / "settings.ini");
  IniFile ini(dir_ / "settings.ini");
  try {
    ini.WriteInteger("Device", "Selection", -1);
    FAIL() << "no error";
  } catch (const IniWriteError& error) {
    // The / binds tighter than the +, so the path is joined first and the message text is put
    // before it.
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + dir_ / "settings.ini");
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "settings.ini"));
}

TEST_F(IniFixture, WriteKeepsModeAndSymbolicLink) {
  Load("[S]\nKey=1\n");
  chmod(path_.c_str(), 0600);
  std::filesystem::create_symlink(path_, dir_ / "link.ini");
  // The write goes through the link and must change the file behind it. Storing by putting a new
  // file in the link's place would lose the link and leave the target at 1.
  IniFile(dir_ / "link.ini").WriteString("S", "Key", "2");
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission bits, which must still be 0600
  // after the write.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.ini"));
  EXPECT_EQ(IniFile(path_).ReadString("S", "Key", ""), "2");
}

TEST_F(IniFixture, BatchedWritesStoreOnceAtTheEnd) {
  const std::string before = "[Devices]\nold=1\n";
  IniFile ini = Load(before);
  ini.BeginUpdate();
  ini.EraseSection("Devices");
  ini.WriteString("Devices", "new", "2");
  EXPECT_EQ(ReadFile(path_), before) << "nothing is stored before EndUpdate";
  ini.EndUpdate();
  EXPECT_EQ(IniFile(path_).ReadSection("Devices"), std::vector<std::string>{"new"});

  // Starts from the file the first half stored, so the state to return to holds the key new.
  IniFile failing(path_);
  failing.BeginUpdate();
  failing.EraseSection("Devices");
  failing.WriteString("Devices", "huge", std::string(500, 'h'));
  const std::string stored = ReadFile(path_);
  {
    // The 500-character value cannot fit into four extra bytes, so EndUpdate fails. Both the erase
    // and the write must then be undone together; undoing only one would leave an empty section or
    // the huge key.
    test::FileSizeLimit limit(stored.size() + 4);
    EXPECT_THROW(failing.EndUpdate(), IniWriteError);
  }
  EXPECT_EQ(ReadFile(path_), stored);
  EXPECT_EQ(failing.ReadSection("Devices"), std::vector<std::string>{"new"}) << "back to the state at BeginUpdate";
}

}  // namespace
}  // namespace devlift
