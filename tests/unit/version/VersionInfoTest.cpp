/*
 * Stamps version blocks onto the end of files and checks what can be read back, how a file is
 * restamped, and that unusable files give empty text. The fixture gives each test its own
 * temporary folder and one path in it; Stamp rewrites the plain program bytes before adding a
 * block, so no earlier block carries over between cases. The damaged files are cut from a
 * correctly stamped one, which relies on the block following the program bytes and ending in a
 * 12-byte trailer of length and magic.
 */
#include "version/VersionInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace devlift {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The explicit length is needed because a string built from a bare pointer would stop at the
// embedded NUL. Together with the padding this gives 3027 bytes. The first literal stands alone so
// that the E of ELF isn't read as part of the hex escape.
const std::string kProgramBytes = std::string(
                                      "\x7f"
                                      "ELF fake program\0with a NUL",
                                      27) +
                                  std::string(3000, 'p');

class VersionBlockFixture : public ::testing::Test {
 protected:
  // A fresh file with kProgramBytes, stamped with block.
  std::string Stamp(const VersionBlock& block) {
    WriteFile(path_, kProgramBytes);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(WriteVersionBlock(path_, block));
    return path_;
  }

  // Must be declared before path_, whose initializer uses it; members are initialized in
  // declaration order.
  TempDir dir_;
  std::string path_ = dir_ / "program";
};

TEST_F(VersionBlockFixture, ProgramBlockReadsBackFromTheFile) {
  Stamp(MakeProgramVersionBlock("9.8.7.6", "Copyright (c) Merolux"));
  EXPECT_EQ(ReadVersionInfoString(path_, "FileVersion"), "9.8.7.6");
  EXPECT_EQ(ReadVersionInfoString(path_, "LegalCopyright"), "Copyright (c) Merolux");
  // A name the block doesn't hold reads as empty text, the same answer as for a file without a
  // block.
  EXPECT_EQ(ReadVersionInfoString(path_, "ProductVersion"), "");
  EXPECT_EQ(ReadFile(path_).substr(0, kProgramBytes.size()), kProgramBytes) << "the program's bytes are untouched";

  VersionInfo info(path_);
  ASSERT_TRUE(info.Loaded());
  EXPECT_EQ(info.Read("FileVersion"), "9.8.7.6");
  EXPECT_EQ(info.Read("LegalCopyright"), "Copyright (c) Merolux");
}

// The first translation pair alone picks the string table: its two numbers become eight
// upper-case, zero-padded hexadecimal digits, so 0x0409 and 0x04E4 look for "040904E4". If that
// table or the value in it is missing, the result is empty and no other table is tried.
TEST_F(VersionBlockFixture, FollowsTheTranslationAddressing) {
  using Table = VersionBlock::StringTable;
  struct Case {
    const char* name;
    VersionBlock block;
    std::string expected;
  } cases[] = {
      {"two translations use the first",
       {{{0x0409, 0x04E4}, {0x0407, 0x04B0}},
        {Table{"040704B0", {{"FileVersion", "second"}}}, Table{"040904E4", {{"FileVersion", "first"}}}}},
       "first"},
      {"a value only under the second translation is not found",
       {{{0x0409, 0x04E4}, {0x0407, 0x04B0}}, {Table{"040704B0", {{"FileVersion", "second"}}}}},
       ""},
      {"values below 0x1000 keep their leading zeros",
       {{{0x0009, 0x0001}}, {Table{"00090001", {{"FileVersion", "padded"}}}}},
       "padded"},
      {"hexadecimal letters are upper case", {{{0x0409, 0x04E4}}, {Table{"040904e4", {{"FileVersion", "lower"}}}}}, ""},
      {"no translation table", {{}, {Table{"040904E4", {{"FileVersion", "orphan"}}}}}, ""},
      {"a translation without a string table", {{{0x0409, 0x04E4}}, {}}, ""},
      {"the value is missing from the table", {{{0x0409, 0x04E4}}, {Table{"040904E4", {{"LegalCopyright", "c"}}}}}, ""},
      {"text is returned as stored",
       {{{0x0409, 0x04E4}}, {Table{"040904E4", {{"FileVersion", " 3.0.0.2 "}}}}},
       " 3.0.0.2 "},
      {"text ends at its terminating zero",
       {{{0x0409, 0x04E4}}, {Table{"040904E4", {{"FileVersion", std::string("3.0\0junk", 8)}}}}},
       "3.0"},
      {"value names are exact", {{{0x0409, 0x04E4}}, {Table{"040904E4", {{"fileversion", "wrong case"}}}}}, ""},
  };
  for (const auto& c : cases) {
    Stamp(c.block);
    EXPECT_EQ(ReadVersionInfoString(path_, "FileVersion"), c.expected) << c.name;
  }
}

TEST_F(VersionBlockFixture, FilesWithoutABlockGiveEmptyText) {
  const std::string stamped = Stamp(MakeProgramVersionBlock("1.2.3.4", "c"));
  const std::string bytes = ReadFile(stamped);
  // Covers the trailer as well. The garbled case overwrites all but the last 12 bytes, so the
  // trailer still looks right while the contents are unreadable.
  const size_t blockLength = bytes.size() - kProgramBytes.size();
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"program without a block", kProgramBytes},
      {"shorter than a trailer", "DLVRBLK1"},
      {"trailer alone with a length beyond the file", std::string("\xff\xff\x00\x00", 4) + "DLVRBLK1"},
      {"block cut at its start", bytes.substr(kProgramBytes.size() + 3)},
      {"damaged magic", bytes.substr(0, bytes.size() - 1) + "2"},
      {"block bytes garbled", kProgramBytes + std::string(blockLength - 12, '\xff') + bytes.substr(bytes.size() - 12)},
  };
  for (const auto& c : cases) {
    WriteFile(path_, c.content);
    EXPECT_EQ(ReadVersionInfoString(path_, "FileVersion"), "") << c.name;
    EXPECT_FALSE(VersionInfo(path_).Loaded()) << c.name;
  }
  EXPECT_EQ(ReadVersionInfoString(dir_ / "missing", "FileVersion"), "");
  EXPECT_EQ(ReadVersionInfoString(dir_.Path(), "FileVersion"), "") << "a directory";
  // Holds only as long as the build doesn't stamp this test binary.
  EXPECT_EQ(ReadVersionInfoString("/proc/self/exe", "FileVersion"), "") << "this test program is not stamped";
}

TEST_F(VersionBlockFixture, RestampingReplacesTheBlockAndKeepsTheMode) {
  Stamp(MakeProgramVersionBlock("1.0.0.0", "first"));
  // Set between the two stamps, so the second one has to carry the mode over.
  chmod(path_.c_str(), 0755);
  const auto onceSize = std::filesystem::file_size(path_);
  ASSERT_TRUE(WriteVersionBlock(path_, MakeProgramVersionBlock("2.0.0.0", "first")));
  EXPECT_EQ(ReadVersionInfoString(path_, "FileVersion"), "2.0.0.0");
  EXPECT_EQ(std::filesystem::file_size(path_), onceSize) << "the old block is replaced, not kept behind the new one";
  EXPECT_EQ(ReadFile(path_).substr(0, kProgramBytes.size()), kProgramBytes);
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(std::filesystem::directory_iterator(dir_.Path())->path().filename(), "program") << "no temporary file left";
}

// Uses a real executable, since the fake bytes can't show that the system still loads a program
// with data behind its end. copy_file takes the permissions along, so the copy can be run.
TEST_F(VersionBlockFixture, AStampedProgramStillRuns) {
  const std::string copy = dir_ / "true-copy";
  std::filesystem::copy_file("/bin/true", copy);
  ASSERT_TRUE(WriteVersionBlock(copy, MakeProgramVersionBlock("3.0.0.2", "c")));
  EXPECT_EQ(test::RunProgram({copy}).ExitCode, 0);
  EXPECT_EQ(ReadVersionInfoString(copy, "FileVersion"), "3.0.0.2");
}

TEST_F(VersionBlockFixture, StampingFailsCleanly) {
  EXPECT_FALSE(WriteVersionBlock(dir_ / "missing", MakeProgramVersionBlock("1", "")));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  EXPECT_FALSE(WriteVersionBlock(dir_.Path(), MakeProgramVersionBlock("1", ""))) << "a directory";
  // 2 << 20 is 2,097,152 characters, too long for a block; the refusal must leave the file's bytes
  // as they were.
  VersionBlock tooBig = MakeProgramVersionBlock(std::string(2 << 20, '1'), "");
  WriteFile(path_, kProgramBytes);
  EXPECT_FALSE(WriteVersionBlock(path_, tooBig));
  EXPECT_EQ(ReadFile(path_), kProgramBytes);
}

}  // namespace
}  // namespace devlift
