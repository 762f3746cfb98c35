/*
 * Checks how the text of an update descriptor becomes a reading: which version section is chosen
 * for an installed version, and which files, description lines and restart flag come out of it.
 * Each table row is written to the fixture's one file, opened through a new IniFile and compared
 * with the expected values. ReadDescriptor ends its search at the first matching section, while
 * ReadAllFileEntries ignores versions and masks and lists the entries of all sections within the
 * count.
 */
#include "descriptor/Descriptor.h"

#include <gtest/gtest.h>

#include <ostream>

#include "ini/IniFile.h"
#include "support/TestSupport.h"
#include "version/VersionNumber.h"

// File entries of unsigned descriptors leave their digest out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type and not in the unnamed one below. Without it a failed comparison would show the entry
// as raw bytes.
void PrintTo(const TUpdateFileEntry& entry, std::ostream* out) {
  *out << "{" << entry.Source << ", " << entry.Target << ", " << entry.Size << ", " << entry.UseTemp << "}";
}

void PrintTo(const ListedFile& file, std::ostream* out) {
  *out << file.FileSection << ": ";
  PrintTo(file.Entry, out);
}

namespace {

using test::TempDir;
using test::WriteFile;

// The example descriptor: installations at 3.x move to 3.1.0.0, older ones get two files.
const std::string kExample = R"([General]
LatestVersion=3.1.0.0
VersionCount=2
VersionSection0=FromThree
VersionSection1=FromOlder

[FromThree]
Mask=3.*
FileCount=1
FileSection0=MainProgram
DescriptionCount=2
Description0=Faster start-up.
Description1=Long device names are shown in full.

[FromOlder]
Mask=*
FileCount=2
FileSection0=MainProgram
FileSection1=HelpFile

[MainProgram]
Source=http://update.merolux.example/softwupd/Devlift
Target=%MAIN_DIR%\Devlift
Size=123456
UseTemp=1

[HelpFile]
Source=http://update.merolux.example/softwupd/Devlift.chm
Target=%MAIN_DIR%\Devlift.chm
Size=0x10
NeedRestart=1
)";

// The values are in the order source, target, size, UseTemp.
const TUpdateFileEntry kMainProgram{"http://update.merolux.example/softwupd/Devlift", "%MAIN_DIR%\\Devlift", 123456,
                                    true};
// Size=0x10 is read as hexadecimal, hence 16, and the absent UseTemp gives false. NeedRestart is
// not part of an entry; it shows up in the reading as a whole.
const TUpdateFileEntry kHelpFile{"http://update.merolux.example/softwupd/Devlift.chm", "%MAIN_DIR%\\Devlift.chm", 16,
                                 false};

// A version section "V" matching everything, with the given body, offered as 9.
std::string OneSection(const std::string& body) {
  // The body starts inside [V] and may open further sections, such as the file sections it names.
  // Version 9 is newer than the "1" the rows have installed, so the section is reached without
  // forcing.
  return "[General]\nLatestVersion=9\nVersionCount=1\nVersionSection0=V\n[V]\n" + body;
}

class DescriptorFixture : public ::testing::Test {
 protected:
  DescriptorReading Read(const std::string& content, const std::string& installed, bool forced = false) {
    // WriteFile truncates, so nothing of an earlier row is left in the file.
    WriteFile(path_, content);
    return ReadDescriptor(IniFile(path_), installed, forced);
  }
  TempDir dir_;
  // Built from dir_, which therefore has to be declared first.
  std::string path_ = dir_ / "udev.ini";
};

// clang-format off
TEST_F(DescriptorFixture, ReadsTheSectionForTheInstalledVersion) {
  struct Case {
    const char* name;
    std::string content, installed;
    // Reads the sections even when the latest version is not newer.
    bool forced;
    // Reported even when nothing is offered: VersionCount=0 still gives "9". Without a
    // LatestVersion key it is "0".
    std::string latest;
    // True means that the search ended at a section, not that it offered something. An absent mask
    // fits everything, so a name without a section matches and yields nothing. The same goes for a
    // missing name: with VersionSection01 in place of VersionSection1, index 0 fails on Mask=5,
    // index 1 has no name and matches, and V with its file is never reached. An absent, zero or
    // negative VersionCount leaves this false.
    bool matched;
    // An empty FileSection is skipped without ending the list: a count of 3 with the second name
    // empty gives two entries. A name whose section does not exist still gives an entry, with
    // blank fields. UseTemp=5 is true, as is any row's 1, while Size=abc falls back to 0.
    std::vector<TUpdateFileEntry> files;
    std::vector<std::string> description;
    // One flag for the whole reading, set when at least one file entry asks for it: 1 followed by
    // 0 stays true. The text "true" is not a number and reads as false.
    bool needRestart;
  } cases[] = {
      {"3.x takes the first section", kExample, "3.0.0.2", false, "3.1.0.0", true, {kMainProgram},
       {"Faster start-up.", "Long device names are shown in full."}, false},
      {"older takes the second section with NeedRestart", kExample, "2.0.1", false, "3.1.0.0", true,
       {kMainProgram, kHelpFile}, {}, true},
      {"latest not newer stops before the sections", kExample, "3.1.0.0", false, "3.1.0.0", false, {}, {}, false},
      {"forced reads the sections all the same", kExample, "3.1.0.0", true, "3.1.0.0", true, {kMainProgram},
       {"Faster start-up.", "Long device names are shown in full."}, false},
      {"2.0.1 is older than 2.0.1.0", "[General]\nLatestVersion=2.0.1.0\nVersionCount=1\nVersionSection0=V\n"
       "[V]\nFileCount=1\nFileSection0=F\n[F]\nSource=http://x/f\n", "2.0.1", false, "2.0.1.0", true,
       {{"http://x/f", "", 0, false}}, {}, false},
      {"no General section gives latest 0", "[Other]\nx=1\n", "0", false, "0", false, {}, {}, false},
      {"nothing installed is older than 0, but no sections", "[General]\n", "", false, "0", false, {}, {}, false},
      {"VersionCount absent offers nothing", "[General]\nLatestVersion=9\nVersionSection0=V\n[V]\nFileCount=1\n"
       "FileSection0=F\n[F]\nSource=http://x\n", "1", false, "9", false, {}, {}, false},
      {"VersionCount 0 offers nothing", "[General]\nLatestVersion=9\nVersionCount=0\nVersionSection0=V\n", "1", false,
       "9", false, {}, {}, false},
      {"negative VersionCount offers nothing", "[General]\nLatestVersion=9\nVersionCount=-1\nVersionSection0=V\n",
       "1", false, "9", false, {}, {}, false},
      {"a section that does not exist matches and ends the search",
       "[General]\nLatestVersion=9\nVersionCount=2\nVersionSection0=Nowhere\nVersionSection1=V\n[V]\nFileCount=1\n"
       "FileSection0=F\n[F]\nSource=http://x\n", "1", false, "9", true, {}, {}, false},
      {"a missing name matches like an empty mask",
       "[General]\nLatestVersion=9\nVersionCount=2\nVersionSection1=V\n[V]\nFileCount=1\nFileSection0=F\n", "1",
       false, "9", true, {}, {}, false},
      {"VersionSection01 is not VersionSection1",
       "[General]\nLatestVersion=9\nVersionCount=2\nVersionSection0=No\nVersionSection01=V\n[No]\nMask=5\n"
       "[V]\nFileCount=1\nFileSection0=F\n[F]\nSource=http://x\n", "1", false, "9", true, {}, {}, false},
      {"two matching sections: only the first",
       "[General]\nLatestVersion=9\nVersionCount=2\nVersionSection0=A\nVersionSection1=B\n[A]\nMask=1\n"
       "DescriptionCount=1\nDescription0=from A\n[B]\nMask=*\nFileCount=1\nFileSection0=F\n[F]\nSource=http://x\n",
       "1.5", false, "9", true, {}, {"from A"}, false},
      {"non-matching sections are passed over",
       "[General]\nLatestVersion=9\nVersionCount=2\nVersionSection0=A\nVersionSection1=B\n[A]\nMask=2\n"
       "[B]\nMask=1.*\nDescriptionCount=1\nDescription0=from B\n", "1.5", false, "9", true, {}, {"from B"}, false},
      {"empty FileSection is skipped and later ones read",
       OneSection("FileCount=3\nFileSection0=A\nFileSection1=\nFileSection2=B\n[A]\nSource=http://a\n"
                  "[B]\nSource=ftp://b\nTarget=t\nUseTemp=5\n"),
       "1", false, "9", true, {{"http://a", "", 0, false}, {"ftp://b", "t", 0, true}}, {}, false},
      {"FileCount bounds the files read",
       OneSection("FileCount=1\nFileSection0=A\nFileSection1=B\n[A]\nSource=http://a\n[B]\nSource=http://b\n"), "1",
       false, "9", true, {{"http://a", "", 0, false}}, {}, false},
      {"Size abc reads as 0, NeedRestart=true as false",
       OneSection("FileCount=1\nFileSection0=A\n[A]\nSize=abc\nNeedRestart=true\n"), "1", false, "9", true,
       {{"", "", 0, false}}, {}, false},
      {"a file section that does not exist is still an entry", OneSection("FileCount=1\nFileSection0=Nowhere\n"),
       "1", false, "9", true, {{"", "", 0, false}}, {}, false},
      {"NeedRestart of any entry is ORed",
       OneSection("FileCount=2\nFileSection0=A\nFileSection1=B\n[A]\nNeedRestart=1\n[B]\nNeedRestart=0\n"), "1",
       false, "9", true, {{"", "", 0, false}, {"", "", 0, false}}, {}, true},
      {"missing description lines inside the count are empty",
       OneSection("DescriptionCount=3\nDescription0=a\nDescription2=c\n"), "1", false, "9", true, {},
       {"a", "", "c"}, false},
      {"description lines end at the last one present",
       OneSection("DescriptionCount=5\nDescription0=a\nDescription1=b\n"), "1", false, "9", true, {}, {"a", "b"},
       false},
      {"DescriptionCount bounds the lines read", OneSection("DescriptionCount=1\nDescription0=a\nDescription1=b\n"),
       "1", false, "9", true, {}, {"a"}, false},
  };
  // The rows share one test, so the name is added to each check to tell which row failed; EXPECT
  // lets the remaining rows run.
  for (const auto& c : cases) {
    DescriptorReading reading = Read(c.content, c.installed, c.forced);
    EXPECT_EQ(reading.LatestVersion, c.latest) << c.name;
    EXPECT_EQ(reading.SectionMatched, c.matched) << c.name;
    EXPECT_EQ(reading.Files, c.files) << c.name;
    EXPECT_EQ(reading.Description, c.description) << c.name;
    EXPECT_EQ(reading.NeedRestart, c.needRestart) << c.name;
  }
}
// clang-format on

TEST_F(DescriptorFixture, HugeCountsReadOnlyTheKeysPresent) {
  // 2147483647 is the largest 32-bit signed value. Trying every index up to it would mean about
  // two billion lookups per row, so the reader has to work from the keys that exist.
  struct Case {
    const char* name;
    std::string content;
    // In the first row Mask=5 does not fit version 1, and index 1 has no name, so it matches. The
    // second row adds a section with an empty name: missing names now find its Mask=6, which does
    // not fit either, and the result is false for the whole range.
    bool matched;
    // Indexes 0 and 5 give two entries; unlike description lines, the gap between them adds no
    // blank ones. In the last row $7FFFFFFF and 0x7fffffff are the same limit in two hexadecimal
    // spellings.
    size_t files;
    std::vector<std::string> description;
  } cases[] = {
      {"VersionCount at the limit, the first missing name matches",
       "[General]\nLatestVersion=9\nVersionCount=2147483647\nVersionSection0=A\n[A]\nMask=5\n",
       true,
       0,
       {}},
      {"VersionCount at the limit, missing names name a section that never matches",
       "[General]\nLatestVersion=9\nVersionCount=2147483647\nVersionSection0=A\n[A]\nMask=5\n[]\nMask=6\n",
       false,
       0,
       {}},
      {"FileCount at the limit",
       OneSection("FileCount=2147483647\nFileSection0=A\nFileSection5=B\n[A]\nSource=http://a\n[B]\nSource=http://b\n"),
       true,
       2,
       {}},
      {"DescriptionCount at the limit",
       OneSection("DescriptionCount=2147483647\nDescription0=a\nDescription2=c\n"),
       true,
       0,
       {"a", "", "c"}},
      {"hexadecimal counts at the limit",
       OneSection("FileCount=$7FFFFFFF\nFileSection0=A\nDescriptionCount=0x7fffffff\n"),
       true,
       1,
       {}},
  };
  for (const auto& c : cases) {
    DescriptorReading reading = Read(c.content, "1");
    EXPECT_EQ(reading.SectionMatched, c.matched) << c.name;
    EXPECT_EQ(reading.Files.size(), c.files) << c.name;
    EXPECT_EQ(reading.Description, c.description) << c.name;
  }
}

// A version that cannot be parsed raises once it is needed, instead of being taken as old or new.
TEST_F(DescriptorFixture, MalformedVersionsRaise) {
  struct Case {
    const char* name;
    // The installed version is parsed even when the content is empty and there is nothing to
    // offer, so "1.x" raises there too. Mask=3.a raises because 9 is newer than 1 and the search
    // reaches that section.
    std::string content, installed;
    // Forcing skips the comparison's verdict, not the parsing: LatestVersion=x still raises.
    bool forced;
  } cases[] = {
      {"malformed LatestVersion", "[General]\nLatestVersion=1..2\n", "1", false},
      {"malformed LatestVersion when forced", "[General]\nLatestVersion=x\n", "1", true},
      {"malformed installed version", "[General]\nLatestVersion=2\n", "abc", false},
      {"malformed installed version and no descriptor", "", "1.x", false},
      {"malformed Mask that is reached",
       "[General]\nLatestVersion=9\nVersionCount=1\nVersionSection0=A\n[A]\nMask=3.a\n", "1", false},
  };
  for (const auto& c : cases) {
    WriteFile(path_, c.content);
    // Opening the file is inside the check as well, but only a VersionFormatError satisfies it.
    EXPECT_THROW(ReadDescriptor(IniFile(path_), c.installed, c.forced), VersionFormatError) << c.name;
  }
  // Sections behind the match are never looked at.
  EXPECT_NO_THROW(
      Read("[General]\nLatestVersion=9\nVersionCount=2\nVersionSection0=A\nVersionSection1=B\n"
           "[A]\nMask=*\n[B]\nMask=bad\n",
           "1"));
  // Nor is anything when the latest version is not newer.
  EXPECT_NO_THROW(Read("[General]\nLatestVersion=1\nVersionCount=1\nVersionSection0=A\n[A]\nMask=bad\n", "1"));
}

// No installed version is passed, so no section can be chosen or left out by its mask. Entries
// come in section order and then file order, and a file named by two sections is listed twice.
TEST_F(DescriptorFixture, AllFileEntriesOfEverySectionWhateverTheirMasks) {
  struct Case {
    const char* name;
    // LatestVersion=bad and Mask=x.y would raise in ReadDescriptor if reached, but are harmless
    // here. In the third row the empty VersionSection0 is skipped, A lacks FileSection0 but gives
    // F at index 1, and B at index 2 lies outside the count of 2.
    std::string content;
    // Each entry is paired with the name of the file section it was read from.
    std::vector<ListedFile> files;
  } cases[] = {
      {.name = "both sections of the example, the shared entry twice",
       .content = kExample,
       .files = {{"MainProgram", kMainProgram}, {"MainProgram", kMainProgram}, {"HelpFile", kHelpFile}}},
      {.name = "a malformed mask and an old latest version are not read",
       .content = "[General]\nLatestVersion=bad\nVersionCount=1\nVersionSection0=A\n[A]\nMask=x.y\nFileCount=1\n"
                  "FileSection0=F\n[F]\nSource=http://h/f\nTarget=%MAIN_DIR%\\f\n",
       .files = {{"F", {"http://h/f", "%MAIN_DIR%\\f", 0, false}}}},
      {.name = "sections beyond VersionCount and empty names are skipped",
       .content = "[General]\nVersionCount=2\nVersionSection0=\nVersionSection1=A\nVersionSection2=B\n"
                  "[A]\nFileCount=2\nFileSection1=F\n[B]\nFileCount=1\nFileSection0=F\n[F]\nSource=s\n",
       .files = {{"F", {"s", "", 0, false}}}},
      {.name = "no descriptor at all", .content = "", .files = {}},
  };
  for (const auto& c : cases) {
    // The row without a descriptor is an empty file, not a missing one.
    WriteFile(path_, c.content);
    EXPECT_EQ(ReadAllFileEntries(IniFile(path_)), c.files) << c.name;
  }
}

}  // namespace
}  // namespace devlift
