/*
 * Checks how the raw texts of a device become DeviceFacts. The report is a list of entries: its
 * head yields the OS name and version, one later entry describes the processor, and markers in the
 * entries set the disk kind and features. The boot file adds the model name and the application
 * version. Markers are matched as exact, case-sensitive text, and where several compete for one
 * field a fixed order decides, not their position.
 */
#include "devicemodel/DeviceReport.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace devlift {
namespace {

// Each field has to be closed by a space. In "211 CVA-OS 4.12" nothing follows the version, so the
// name is found and the version stays empty. With two spaces after the name the version is the
// empty text between them. Input too short gives empty fields, not an error.
TEST(ParseReportHead, SkipsFourCharactersThenReadsNameAndVersion) {
  struct Case {
    const char* name;
    std::string entry, osName, osVersion;
  } cases[] = {
      {"code and space, more words", "211 CVA-OS 4.12 build 77 (c) Merolux", "CVA-OS", "4.12"},
      {"any four characters", "xy!?CVA-OS 4.12 rest", "CVA-OS", "4.12"},
      {"multi-line reply separator", "211-CVA-OS 4.12 rest", "CVA-OS", "4.12"},
      {"no space after the version", "211 CVA-OS 4.12", "CVA-OS", ""},
      {"two spaces after the name", "211 CVA-OS  4.12 rest", "CVA-OS", ""},
      {"no space after the name", "211 CVA-OS", "", ""},
      {"shorter than the skipped characters", "211", "", ""},
      {"empty entry", "", "", ""},
  };
  for (const auto& c : cases) {
    const ReportHead head = ParseReportHead(c.entry);
    EXPECT_EQ(head.OsName, c.osName) << c.name;
    EXPECT_EQ(head.OsVersion, c.osVersion) << c.name;
  }
}

// The result is an index into the whole report, head included, so the first possible hit is 1; -1
// means no such line.
TEST(FindCpuLine, SearchesFromTheSecondEntryOn) {
  struct Case {
    const char* name;
    std::vector<std::string> report;
    int index;
  } cases[] = {
      {"first match wins", {"211 CVA-OS 4.12 x", "Board: 3", "CPU: ARM7 -32MHz", "CPU: second"}, 2},
      {"the head line is never the CPU line", {"211 CPU-OS 4.12 x", "Board: 3", "Memory"}, -1},
      {"case-sensitive", {"211 CVA-OS 4.12 x", "cpu: arm"}, -1},
      {"marker inside a word", {"211 CVA-OS 4.12 x", "NoCPUx"}, 1},
      {"empty report", {}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindCpuLine(c.report), c.index) << c.name;
}

// "Later" refers to the order in which the markers are tested, not to their place in the line:
// "-64MHz (was -32MHz)" still gives clock 2. Processor type 1 stands for any line without
// AT91R40008, whereas 0 means unknown for clock and enclosure. A clock counts after a space or a
// dash, so "ARM7_32MHz" gives 0, and a rack counts in typographic quotes of either encoding.
TEST(ApplyCpuMarkers, LaterMarkersOfAFieldWin) {
  struct Case {
    const char* name;
    std::string line;
    int cpuType, cpuClock, enclosure;
  } cases[] = {
      {.name = "all markers", .line = "CPU: AT91R40008 -64MHz Desktop", .cpuType = 2, .cpuClock = 2, .enclosure = 1},
      {.name = "other processor, space before the clock",
       .line = "CPU: ARM920T 32MHz",
       .cpuType = 1,
       .cpuClock = 1,
       .enclosure = 0},
      {.name = "dash before the clock", .line = "CPU:ARM7-32MHz", .cpuType = 1, .cpuClock = 1, .enclosure = 0},
      {.name = "clock glued to a word counts as none",
       .line = "CPU: ARM7_32MHz",
       .cpuType = 1,
       .cpuClock = 0,
       .enclosure = 0},
      {.name = "64 MHz wins over 32 MHz", .line = "CPU: -32MHz and 64MHz", .cpuType = 1, .cpuClock = 2, .enclosure = 0},
      {.name = "64 MHz wins whatever the position",
       .line = "CPU: AT91R40008 -64MHz (was -32MHz)",
       .cpuType = 2,
       .cpuClock = 2,
       .enclosure = 0},
      {.name = "rack wins over Desktop (Windows-1252 quotes)",
       .line = "CPU: x Desktop \x93Rack\x94",
       .cpuType = 1,
       .cpuClock = 0,
       .enclosure = 2},
      {.name = "rack in UTF-8 quotes",
       .line = "CPU: x \xE2\x80\x9CRack\xE2\x80\x9D 64MHz",
       .cpuType = 1,
       .cpuClock = 2,
       .enclosure = 2},
      {.name = "rack in plain quotes is no marker",
       .line = "CPU: x \"Rack\"",
       .cpuType = 1,
       .cpuClock = 0,
       .enclosure = 0},
      {.name = "rack without quotes is no marker",
       .line = "CPU: x Rack Desktop",
       .cpuType = 1,
       .cpuClock = 0,
       .enclosure = 1},
      {.name = "processor marker is case-sensitive",
       .line = "CPU: at91r40008",
       .cpuType = 1,
       .cpuClock = 0,
       .enclosure = 0},
  };
  for (const auto& c : cases) {
    DeviceFacts facts;
    ApplyCpuMarkers(c.line, facts);
    EXPECT_EQ(facts.CpuType, c.cpuType) << c.name;
    EXPECT_EQ(facts.CpuClock, c.cpuClock) << c.name;
    EXPECT_EQ(facts.Enclosure, c.enclosure) << c.name;
  }
}

// Marker rank beats entry order: "Flash Rom-Disk" followed by "Rom Disk" gives 2, not 6. Each
// entry is searched on its own, so "Hard" and "Disk" in neighbouring entries do not combine.
TEST(ApplyReportMarkers, DiskKindFollowsTheMarkerOrder) {
  const std::string head = "211 CVA-OS 4.12 x";
  struct Case {
    const char* name;
    std::vector<std::string> report;
    int diskKind;
  } cases[] = {
      {"hard disk wins over SSD", {head, "SSD 32GB", "Hard Disk 80GB"}, 1},
      {"ROM disk", {head, "Rom Disk 16MB"}, 2},
      {"\"Disk Disk\" before flash disk", {head, "Flash Disk", "Disk Disk"}, 4},
      {"flash disk", {head, "Flash Disk 64MB"}, 3},
      {"flash ROM-disk", {head, "Flash Rom-Disk 2GB"}, 6},
      {"ROM disk before flash ROM-disk", {head, "Flash Rom-Disk", "Rom Disk"}, 2},
      {"SSD", {head, "Storage: SSD 32GB"}, 5},
      {"SSD needs its trailing space", {head, "Storage: SSD", "next"}, 0},
      {"a marker never spans two entries", {head, "Hard", "Disk"}, 0},
      {"found in the head entry too", {"211 CVA-OS 4.12 Hard Disk", "x"}, 1},
      {"none", {head, "Memory 64MB"}, 0},
  };
  for (const auto& c : cases) {
    DeviceFacts facts;
    // A leftover value, so the cases that expect 0 prove that a report without a disk marker
    // resets the field.
    facts.DiskKind = 3;
    ApplyReportMarkers(c.report, facts);
    EXPECT_EQ(facts.DiskKind, c.diskKind) << c.name;
  }
}

// The three flags are independent of each other, and a near miss such as "CD-ROM" or "Codec"
// leaves its flag false.
TEST(ApplyReportMarkers, FeatureMarkers) {
  struct Case {
    const char* name;
    std::vector<std::string> report;
    bool cd, codec, sd;
  } cases[] = {
      {.name = "all three",
       .report = {"211 CVA-OS 4.12 x", "CD-RW drive", "CODEC G.711", "SD-Card 2GB"},
       .cd = true,
       .codec = true,
       .sd = true},
      {.name = "case-sensitive",
       .report = {"211 CVA-OS 4.12 x", "cd-rw", "Codec", "SD-card"},
       .cd = false,
       .codec = false,
       .sd = false},
      {.name = "CD-ROM is no CD-RW",
       .report = {"211 CVA-OS 4.12 x", "CD-ROM"},
       .cd = false,
       .codec = false,
       .sd = false},
  };
  for (const auto& c : cases) {
    DeviceFacts facts;
    ApplyReportMarkers(c.report, facts);
    EXPECT_EQ(facts.HasCdDrive, c.cd) << c.name;
    EXPECT_EQ(facts.HasCodec, c.codec) << c.name;
    EXPECT_EQ(facts.HasSdCard, c.sd) << c.name;
  }
}

// After six skipped bytes at most 254 are read, and the text ends at the first line feed or zero
// byte. The last space then splits model from version, so a model name may contain spaces. A
// carriage return goes before the one trailing letter does: "3.1B" with CR LF becomes "3.1".
// Without any space the model is empty and the version "unknown"; a space at the end gives an
// empty version instead.
TEST(ReadBootFile, SplitsTheLineAtItsLastSpace) {
  // The length is passed explicitly because the constructor would otherwise stop at the zero byte
  // and make the prefix five bytes long. The strings with an embedded zero byte below need it for
  // the same reason.
  const std::string head("\x01\x02\nBT\0", 6);  // skipped, line feed and zero byte included
  struct Case {
    const char* name;
    std::string content, modelName, appVersion;
  } cases[] = {
      {"two-word model, version ending in a letter, LF", head + "Callvault 110 5.02a\n", "Callvault 110", "5.02"},
      {"CR LF line end", head + "Faxhaven 10 3.1\r\n", "Faxhaven 10", "3.1"},
      {"CR LF behind a letter", head + "Faxhaven 10 3.1B\r\n", "Faxhaven 10", "3.1"},
      {"no line end", head + "Edgebox 20 Plus 7.01", "Edgebox 20 Plus", "7.01"},
      {"only the first line", head + "Edgebox 18 1.0\nOther 2.0\n", "Edgebox 18", "1.0"},
      {"zero byte ends the text", head + std::string("Callvault 120 6.1\0tail 9.9\n", 27), "Callvault 120", "6.1"},
      {"zero byte before the space", head + std::string("Callvault\0 6.1\n", 15), "", "unknown"},
      {"no space", head + "Callvault\n", "", "unknown"},
      {"empty line", head + "\n", "", "unknown"},
      {"nothing behind the skipped bytes", head, "", "unknown"},
      {"shorter than the skipped bytes", "boo", "", "unknown"},
      {"space at the end", head + "Voxharbor V1 \n", "Voxharbor V1", ""},
      {"version of a letter only", head + "Voxharbor V1 a\n", "Voxharbor V1", ""},
      {"only an ASCII letter is dropped", head + "Voxharbor V1 1.0\xE9\n", "Voxharbor V1", "1.0\xE9"},
      {"at most 254 bytes are read", head + "Long " + std::string(249, '9') + " 8.8\n", "Long", std::string(249, '9')},
      {"254 bytes before the line feed", head + "A " + std::string(252, '1') + "\n", "A", std::string(252, '1')},
  };
  // All cases share one file, so each write has to replace the previous content completely; a
  // remaining tail would change the shorter cases.
  test::TempDir dir;
  for (const auto& c : cases) {
    test::WriteFile(dir / "boot.tmp", c.content);
    DeviceFacts facts;
    // True means that the file could be read, not that a model was found: even content shorter
    // than the skipped bytes succeeds.
    EXPECT_TRUE(ReadBootFile(dir / "boot.tmp", facts)) << c.name;
    EXPECT_EQ(facts.ModelName, c.modelName) << c.name;
    EXPECT_EQ(facts.AppVersion, c.appVersion) << c.name;
  }
}

TEST(ReadBootFile, LeavesTheFactsAloneWhenTheFileCannotBeRead) {
  test::TempDir dir;
  // The second path is the directory itself. On POSIX systems a directory can be opened for
  // reading while the read fails, so this covers a failure after a successful open.
  for (const std::string& path : {dir / "missing.tmp", dir.Path()}) {
    DeviceFacts facts;
    facts.ModelName = "kept";
    facts.AppVersion = "kept";
    EXPECT_FALSE(ReadBootFile(path, facts)) << path;
    EXPECT_EQ(facts.ModelName, "kept");
    EXPECT_EQ(facts.AppVersion, "kept");
  }
}

}  // namespace
}  // namespace devlift
