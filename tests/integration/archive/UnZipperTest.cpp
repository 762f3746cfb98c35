// The unzip adapter against archives made at test time by Info-ZIP's zip,
// 7-Zip and libarchive's bsdtar and, for what they refuse to make, by
// craft_zip.py.
#include "archive/UnZipper.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace devlift {
namespace {

using test::ReadFile;
using test::RunProgram;
using test::WriteFile;

// Bytes that no compressor shrinks much, the same on every run.
std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // The product wraps at 32 bits, and the added 1 keeps seed 0 from giving the state 0, which the
  // shifts below could not leave. Seed 0 starts at 1 instead.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low byte of the 32-bit state is kept, so each byte of output costs one full round.
    c = static_cast<char>(x);
  }
  return out;
}

// Every file and folder below root, relative, sorted; folders end in "/".
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  // A missing folder counts as an empty one instead of making the iterator throw. Tests that
  // expect an empty tree therefore pass whether or not extraction created the folder; those that
  // care check fs::exists themselves.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(entry.path(), root).string();
    // The slash tells an empty folder from a file of the same name.
    out.push_back(entry.is_directory() ? rel + "/" : rel);
  }
  // The iterator's order is unspecified. Sorting by bytes puts capitals first, so expected lists
  // must start with "README" before "os.img".
  std::sort(out.begin(), out.end());
  return out;
}

// Damages a file in place without changing its length. XOR with a value other than zero changes
// every byte it touches, so the damage cannot happen to be a no-op, and a second call with the
// same range would undo the first.
void FlipBytes(const std::string& path, size_t offset, size_t count) {
  std::string data = ReadFile(path);
  // A failed assertion returns from this helper only; the calling test is marked failed but runs
  // on.
  ASSERT_LE(offset + count, data.size()) << path;
  for (size_t i = offset; i < offset + count; ++i) data[i] = static_cast<char>(data[i] ^ 0x5a);
  WriteFile(path, data);
}

// Where the first member's data starts: behind its local header.
size_t FirstMemberDataOffset(const std::string& archive) {
  // The file must begin with a local header. Its fixed part is 30 bytes, with the name's length at
  // offset 26 and the extra field's at 28. With the name "data.txt" and no extra field the data
  // starts at 30 + 8 + 0 = 38. In an encrypted member this is where the 12-byte encryption header
  // starts.
  std::string data = ReadFile(archive);
  auto u16 = [&](size_t at) {
    // Lengths are little-endian. The casts to uint8_t keep a byte of 0x80 or more from being
    // widened as a negative number where char is signed.
    return static_cast<size_t>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8);
  };
  return 30 + u16(26) + u16(28);
}

// Packs files from src into archives beside it and extracts them to out, all below one temporary
// folder. Nothing here creates out, so a test that finds it absent knows extraction had not even
// begun to write. Tests that need it beforehand, for an older file or as a mount point, make it
// themselves.
class UnZipperTest : public ::testing::Test {
 protected:
  std::string Src() const { return dir_ / "src"; }
  std::string Out() const { return dir_ / "out"; }

  void Put(const std::string& name, const std::string& content) {
    // The parents come first so that a name such as "sub/deeper/app.cfg" can be written in one
    // call.
    fs::create_directories(fs::path(Src() + "/" + name).parent_path());
    WriteFile(Src() + "/" + name, content);
  }

  // Info-ZIP's zip run inside Src(); options go before the archive name.
  std::string Zip(const std::string& archive, std::vector<std::string> options, const std::vector<std::string>& names) {
    const std::string path = dir_ / archive;
    // The shell takes Src() as $0 and the rest as "$@", so names with spaces or quotes arrive
    // unchanged. Running inside Src() keeps the stored names relative, and exec makes the exit
    // code zip's own.
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", Src(), "zip", "-q", "-X"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    argv.insert(argv.end(), names.begin(), names.end());
    auto result = RunProgram(argv);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return path;
  }

  // Any program run inside Src(); argv[0] is looked up on PATH.
  std::string RunInSrc(const std::string& archive, std::vector<std::string> argv) {
    // The command must already carry the archive's full path in argv; the archive parameter serves
    // only to build the path returned, and the two have to agree.
    std::vector<std::string> full = {"sh", "-c", "cd \"$0\" && exec \"$@\"", Src()};
    full.insert(full.end(), argv.begin(), argv.end());
    auto result = RunProgram(full);
    EXPECT_EQ(result.ExitCode, 0) << argv[0] << ": " << result.Out << result.Err;
    return dir_ / archive;
  }

  // Builds an archive from a JSON list of members. Content is given as "text", or as "byte"
  // repeated "count" times; "declared" and "crc" put a size or checksum in the headers that need
  // not match the data.
  std::string Craft(const std::string& archive, const std::string& membersJson) {
    const std::string path = dir_ / archive;
    auto result =
        RunProgram({test::Python(), test::SourceDir() + "/tests/integration/archive/craft_zip.py", path, membersJson});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return path;
  }

  // The message of the ArchiveError that extraction raised, or "" when none.
  std::string ExtractError(TAbUnZipper& unzipper, const std::string& archive, const std::string& password = {}) {
    // Opening is inside the try as well, so an ArchiveError from either step is reported the same
    // way. Other exceptions pass through and fail the test. The caller owns the unzipper and can
    // look at its members afterwards or use it again.
    try {
      unzipper.SetFileName(archive);
      unzipper.Password = password;
      unzipper.BaseDirectory = Out();
      unzipper.ExtractFiles("*.*");
    } catch (const ArchiveError& error) {
      return error.what();
    }
    return {};
  }

  test::TempDir dir_;
};

// The archive is encrypted but the unzipper is given no password, so listing has to work without
// one. The names are in neither alphabetical nor size order, which would show up any sorting.
TEST_F(UnZipperTest, ListsMembersInArchiveOrderWithTheirSizes) {
  Put("zeta.bin", NoiseBytes(70000, 1));
  Put("alpha.txt", "short");
  Put("sub/inner.dat", std::string(123456, 'x'));
  Put("empty", "");
  const std::string archive = Zip("list.zip", {"-P", "pw"}, {"zeta.bin", "alpha.txt", "sub", "sub/inner.dat", "empty"});

  TAbUnZipper unzipper;
  unzipper.SetFileName(archive);
  EXPECT_EQ(unzipper.FileName(), archive);
  // The folder entry "sub/" is in the archive but is no file to send.
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"zeta.bin", 70000}, {"alpha.txt", 5}, {"sub/inner.dat", 123456}, {"empty", 0}};
  // The count has to match before the loop, which uses the same index for expected; one member too
  // many would read past its end.
  ASSERT_EQ(unzipper.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < unzipper.Count(); ++i) {
    EXPECT_EQ(unzipper.Items(i).FileName, expected[i].first) << i;
    EXPECT_EQ(unzipper.Items(i).UncompressedSize, expected[i].second) << i;
  }

  // Opening another archive forgets the first one's members.
  Put("one.txt", "1");
  // The same object is used again on purpose: a list that was appended to would hold five entries
  // here.
  unzipper.SetFileName(Zip("one.zip", {}, {"one.txt"}));
  ASSERT_EQ(unzipper.Count(), 1);
  EXPECT_EQ(unzipper.Items(0).FileName, "one.txt");
}

// Only the claim is huge; the archive holds 100 bytes of data. 107374182400 is 100 times 2^30 and
// a multiple of 2^32, so a size cut to 32 bits would come out as 0.
TEST_F(UnZipperTest, ListsSizesBeyondFourGiB) {
  const std::string archive =
      Craft("zip64.zip", R"([{"name": "huge.img", "byte": 7, "count": 100, "declared": 107374182400}])");
  TAbUnZipper unzipper;
  unzipper.SetFileName(archive);
  ASSERT_EQ(unzipper.Count(), 1);
  EXPECT_EQ(unzipper.Items(0).UncompressedSize, uint64_t{100} << 30);
}

// Runs the same four files through plain, encrypted and stored archives. They cover data that
// barely shrinks, data that shrinks well, a name without a dot and an empty file.
TEST_F(UnZipperTest, ExtractsEveryMemberByteForByte) {
  const std::map<std::string, std::string> files = {
      {"os.img", NoiseBytes(600000, 2)},
      {"README", "no dot in this name, still matched by *.*\n"},
      {"sub/deeper/app.cfg", std::string(40000, 'c')},
      {"zero.len", ""},
  };
  for (const auto& [name, content] : files) Put(name, content);
  struct Case {
    const char* name;
    std::vector<std::string> zipOptions;
    std::string password;
  } cases[] = {
      {"plain deflated members", {}, ""},
      {"traditional encryption, deflated", {"-P", "marsh_lotuskeys"}, "marsh_lotuskeys"},
      {"traditional encryption, stored", {"-0", "-P", "marsh_lotuskeys"}, "marsh_lotuskeys"},
      {"password given for a plain archive is harmless", {}, "unused"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers of the previous case would otherwise pass for this case's output.
    fs::remove_all(Out());
    // Each case gets a new archive name, since zip adds to an archive that already exists. Only
    // files are named and -r is absent, so the archive has no entries for "sub/" or "sub/deeper/"
    // and extraction must create those folders itself.
    const std::string archive =
        Zip("all" + std::to_string(n++) + ".zip", c.zipOptions, {"os.img", "README", "sub/deeper/app.cfg", "zero.len"});
    TAbUnZipper unzipper;
    ASSERT_EQ(ExtractError(unzipper, archive, c.password), "");
    for (const auto& [name, content] : files) EXPECT_EQ(ReadFile(Out() + "/" + name), content) << name;
    // Comparing the whole tree also catches surplus files, such as a temporary one left behind.
    EXPECT_EQ(Tree(Out()),
              (std::vector<std::string>{"README", "os.img", "sub/", "sub/deeper/", "sub/deeper/app.cfg", "zero.len"}));
  }
}

TEST_F(UnZipperTest, ExtractsFolderEntriesAsFolders) {
  fs::create_directories(Src() + "/emptydir");
  Put("a.txt", "a");
  // Without -r, zip stores the named folder as an entry of its own. It must come out as a folder
  // although no file lies in it.
  const std::string archive = Zip("dirs.zip", {}, {"emptydir", "a.txt"});
  TAbUnZipper unzipper;
  ASSERT_EQ(ExtractError(unzipper, archive), "");
  EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"a.txt", "emptydir/"}));
  ASSERT_EQ(unzipper.Count(), 1) << "a folder is not a file to send";
  EXPECT_EQ(unzipper.Items(0).FileName, "a.txt");
}

// 7-Zip's command is 7z or 7zz, depending on the package.
std::string SevenZip() {
  // The shell's command -v exits with 0 when the name is found on PATH; the name travels as $0.
  // The first hit wins, so 7z is preferred when both are there.
  for (const char* name : {"7z", "7zz"})
    if (RunProgram({"sh", "-c", "command -v \"$0\"", name}).ExitCode == 0) return name;
  // The failure is recorded but not fatal, so a name is still returned for the caller's table.
  ADD_FAILURE() << "neither 7z nor 7zz is installed (scripts/install-deps.sh)";
  return "7z";
}

TEST_F(UnZipperTest, ArchivesWrittenByCommonToolsExtractByteForByte) {
  const std::map<std::string, std::string> files = {
      {"os.img", NoiseBytes(300000, 11)},
      {"README", "no dot in this name\n"},
      {"sub/deeper/app.cfg", std::string(40000, 'c')},
      {"zero.len", ""},
  };
  for (const auto& [name, content] : files) Put(name, content);
  // "sub" is given as a folder and the tools descend into it, so these archives can carry folder
  // entries, unlike those of the test above.
  const std::vector<std::string> names = {"os.img", "README", "sub", "zero.len"};
  const std::string pw = "marsh_lotuskeys";
  const std::string bsdtarCrypt = "zip:encryption=zipcrypt";
  struct Case {
    const char* name;
    std::vector<std::string> command;  // the archive name and the members follow
  } cases[] = {
      {"Info-ZIP zip -r, folder entries included", {"zip", "-q", "-r", "-X", "-P", pw}},
      {"Info-ZIP zip -r, stored", {"zip", "-q", "-r", "-X", "-0", "-P", pw}},
      {"7-Zip, traditional encryption", {SevenZip(), "a", "-bd", "-tzip", "-mem=ZipCrypto", "-p" + pw}},
      {"bsdtar, bytes between members",
       {"bsdtar", "--format", "zip", "--options", bsdtarCrypt, "--passphrase", pw, "-cf"}},
      {"bsdtar, stored",
       {"bsdtar", "--format", "zip", "--options", "zip:compression=store," + bsdtarCrypt, "--passphrase", pw, "-cf"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "tool" + std::to_string(n++) + ".zip";
    std::vector<std::string> command = c.command;
    // The archive path must come right after the options: for bsdtar it is the argument of the
    // closing -cf, and for zip and 7-Zip it is the first plain name.
    command.push_back(dir_ / name);
    command.insert(command.end(), names.begin(), names.end());
    const std::string archive = RunInSrc(name, command);

    fs::remove_all(Out());
    TAbUnZipper unzipper;
    // The same unzipper is used for the wrong and then for the right password, so a refused
    // attempt must leave nothing behind that disturbs the next one.
    EXPECT_EQ(ExtractError(unzipper, archive, "wrong"), "wrong password for " + archive);
    EXPECT_FALSE(fs::exists(Out())) << "a wrong password writes nothing";

    ASSERT_EQ(ExtractError(unzipper, archive, pw), "");
    // Tools may store members in different orders, so the lists are compared as maps. The
    // archive's own order is covered by the listing test.
    std::map<std::string, uint64_t> listed;
    for (int i = 0; i < unzipper.Count(); ++i) listed[unzipper.Items(i).FileName] = unzipper.Items(i).UncompressedSize;
    std::map<std::string, uint64_t> expected;
    for (const auto& [file, content] : files) expected[file] = content.size();
    EXPECT_EQ(listed, expected) << "files only, no folder entries";
    for (const auto& [file, content] : files) EXPECT_EQ(ReadFile(Out() + "/" + file), content) << file;
    EXPECT_EQ(Tree(Out()),
              (std::vector<std::string>{"README", "os.img", "sub/", "sub/deeper/", "sub/deeper/app.cfg", "zero.len"}));
  }
}

// A backslash is an ordinary character in a file name on Linux, so "FW\os.img" becomes one file
// with that whole name. The entry "FW\" is neither listed nor written. In the raw string two
// backslashes are JSON's way of writing one.
TEST_F(UnZipperTest, BackslashNamesAreKeptAsTheArchiveListsThem) {
  const std::string archive = Craft("maker.zip", R"([{"name": "FW\\os.img", "byte": 5, "count": 70000},
                                                    {"name": "FW\\cfg\\app.cfg", "text": "cfg"},
                                                    {"name": "FW\\", "text": ""},
                                                    {"name": "plain.txt", "text": "plain", "method": "stored"}])");
  TAbUnZipper unzipper;
  ASSERT_EQ(ExtractError(unzipper, archive), "");
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"FW\\os.img", 70000}, {"FW\\cfg\\app.cfg", 3}, {"plain.txt", 5}};
  ASSERT_EQ(unzipper.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < unzipper.Count(); ++i) {
    EXPECT_EQ(unzipper.Items(i).FileName, expected[i].first) << i;
    EXPECT_EQ(unzipper.Items(i).UncompressedSize, expected[i].second) << i;
  }
  EXPECT_EQ(ReadFile(Out() + "/FW\\os.img"), std::string(70000, '\x05'));
  EXPECT_EQ(ReadFile(Out() + "/FW\\cfg\\app.cfg"), "cfg");
  EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"FW\\cfg\\app.cfg", "FW\\os.img", "plain.txt"}))
      << "no folders made of the backslashes";
}

// Both methods are tried because a stored member has no compressed stream that could break, which
// leaves the checksum as the sign of damage.
TEST_F(UnZipperTest, CrcThatDoesNotMatchTheDataIsRefused) {
  struct Case {
    const char* name;
    std::string method;
  } cases[] = {{"deflated", "deflate"}, {"stored", "stored"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Out());
    const std::string archive =
        Craft("crc" + std::to_string(n++) + ".zip",
              R"([{"name": "ok.txt", "text": "fine"}, {"name": "bad.bin", "byte": 9, "count": 5000, "crc": 305419896, )"
              R"("method": ")" +
                  c.method + R"("}])");
    TAbUnZipper unzipper;
    const std::string message = ExtractError(unzipper, archive);
    // rfind with position 0 tests whether the message starts with the text. The rest of the
    // message is left free. Other tests here use the same idiom.
    EXPECT_EQ(message.rfind("damaged archive " + archive + ": member \"bad.bin\"", 0), 0u) << message;
    // Members are finished one by one in archive order, so the sound one before the bad one stays.
    EXPECT_EQ(Tree(Out()), std::vector<std::string>{"ok.txt"}) << "no copy of the bad member, whole or partial";
  }
}

TEST_F(UnZipperTest, WrongPasswordIsNamedAndNothingIsWritten) {
  // Three encrypted members: the traditional scheme's one-byte check lets a
  // wrong password through one member in 256, never all three in practice.
  Put("m1.bin", NoiseBytes(5000, 3));
  Put("m2.bin", NoiseBytes(5000, 4));
  Put("m3.bin", NoiseBytes(5000, 5));
  // All three members share one password. A wrong one passes the three checks together about once
  // in 256 * 256 * 256 = 16777216 tries.
  const std::string archive = Zip("locked.zip", {"-P", "right"}, {"m1.bin", "m2.bin", "m3.bin"});
  struct Case {
    const char* name;
    std::string password;
  } cases[] = {{"wrong password", "wrong"}, {"no password at all", ""}, {"password differs in case", "RIGHT"}};
  for (const auto& c : cases) {
    TAbUnZipper unzipper;
    // The whole message is compared, so an absent password has to be reported just like a wrong
    // one.
    EXPECT_EQ(ExtractError(unzipper, archive, c.password), "wrong password for " + archive) << c.name;
    EXPECT_FALSE(fs::exists(Out())) << c.name;
  }
}

TEST_F(UnZipperTest, TestingReadsEveryMemberAndWritesNothing) {
  Put("m1.bin", NoiseBytes(5000, 7));
  Put("m2.bin", NoiseBytes(70000, 8));
  const std::string sound = Zip("sound.zip", {"-P", "right"}, {"m1.bin", "m2.bin"});
  const std::string flipped = Zip("flipped.zip", {"-P", "right"}, {"m1.bin", "m2.bin"});
  // 40 bytes in lies behind the 12-byte encryption header. The right password still passes its
  // check, and the damage must be reported as damage and not as a wrong password.
  FlipBytes(flipped, FirstMemberDataOffset(flipped) + 40, 8);
  const std::string badCrc = Craft("crc.zip", R"([{"name": "ok.txt", "text": "fine"}, )"
                                              R"({"name": "bad.bin", "byte": 9, "count": 5000, "crc": 305419896}])");
  const std::string notZip = dir_ / "page.zip";
  WriteFile(notZip, "<html>Not Found</html>");
  struct Case {
    const char* name;
    std::string archive, password, error;  // error: how the message starts; empty when sound
  } cases[] = {
      {.name = "sound, right password", .archive = sound, .password = "right", .error = ""},
      {.name = "wrong password", .archive = sound, .password = "wrong", .error = "wrong password for " + sound},
      {.name = "data flipped in a member",
       .archive = flipped,
       .password = "right",
       .error = "damaged archive " + flipped},
      {.name = "CRC that does not match", .archive = badCrc, .password = "", .error = "damaged archive " + badCrc},
      {.name = "no archive at all", .archive = notZip, .password = "", .error = "damaged archive " + notZip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    // Each case has a new unzipper, and no BaseDirectory is set because testing has nowhere to
    // write.
    try {
      TAbUnZipper unzipper;
      unzipper.SetFileName(c.archive);
      unzipper.Password = c.password;
      unzipper.TestFiles();
    } catch (const ArchiveError& error) {
      message = error.what();
    }
    // Every string starts with the empty one, so a prefix test would accept any error here; the
    // sound case needs an exact comparison.
    if (c.error.empty())
      EXPECT_EQ(message, "");
    else
      EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
  }
  // The whole temporary folder is listed, not just out, so a scratch file beside the archives
  // would be noticed too.
  EXPECT_EQ(Tree(dir_.Path()), (std::vector<std::string>{"crc.zip", "flipped.zip", "page.zip", "sound.zip", "src/",
                                                         "src/m1.bin", "src/m2.bin"}))
      << "testing writes nothing";
}

// Each case gets a newly zipped archive, which its function then spoils in place. The expected
// prefix is completed with the archive's path, so the message has to name the file.
TEST_F(UnZipperTest, DamagedArchiveIsNamedWithoutACrash) {
  Put("data.txt", std::string(200000, 'd') + NoiseBytes(100000, 6));
  Put("second.txt", "second");
  struct Case {
    const char* name;
    std::function<std::string(const std::string& archive)> damage;
    std::string prefix;
  } cases[] = {
      {"bytes of deflated member data flipped",
       [&](const std::string& a) {
         FlipBytes(a, FirstMemberDataOffset(a) + 40, 8);
         return a;
       },
       "damaged archive "},
      {"bytes of encrypted member data flipped",
       [&](const std::string& a) {
         // Well behind the 12-byte encryption header, so the password is still accepted and only
         // the content is bad.
         FlipBytes(a, FirstMemberDataOffset(a) + 4000, 8);
         return a;
       },
       "damaged archive "},
      {"central directory cut off",
       [&](const std::string& a) {
         std::string data = ReadFile(a);
         // 60 bytes take the 22-byte end record and 38 bytes of the directory entry before it,
         // while the members' data stays whole.
         WriteFile(a, data.substr(0, data.size() - 60));
         return a;
       },
       "damaged archive "},
      {"not an archive at all",
       [&](const std::string& a) {
         WriteFile(a, "<html>404 Not Found</html>\n");
         return a;
       },
       "damaged archive "},
      {"empty file from a failed download",
       [&](const std::string& a) {
         WriteFile(a, "");
         return a;
       },
       "damaged archive "},
      {"archive missing",
       [&](const std::string& a) {
         // With no file to open the prefix differs. The empty file above does open, and so counts
         // as damaged.
         fs::remove(a);
         return a;
       },
       "cannot open archive "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Encryption follows from the word "encrypted" in the case's name, so renaming a case can
    // change what it tests.
    const bool encrypted = std::string(c.name).find("encrypted") != std::string::npos;
    const std::string archive =
        Zip("bad" + std::to_string(n++) + ".zip",
            encrypted ? std::vector<std::string>{"-P", "pw"} : std::vector<std::string>{}, {"data.txt", "second.txt"});
    c.damage(archive);
    TAbUnZipper unzipper;
    const std::string message = ExtractError(unzipper, archive, "pw");
    EXPECT_EQ(message.rfind(c.prefix + archive, 0), 0u) << message;
    EXPECT_FALSE(fs::exists(Out() + "/data.txt"));
    // second.txt is missing too, even where only data.txt was damaged: extraction stops at the
    // first bad member.
    EXPECT_EQ(Tree(Out()), std::vector<std::string>{}) << "no partial file may stay";
  }
}

TEST_F(UnZipperTest, ArchiveWithoutMembersExtractsNothing) {
  const std::string archive = Craft("empty.zip", "[]");
  TAbUnZipper unzipper;
  // No members is not an error. The folder may or may not exist afterwards, as an absent one also
  // lists as empty.
  ASSERT_EQ(ExtractError(unzipper, archive), "");
  EXPECT_EQ(unzipper.Count(), 0);
  EXPECT_EQ(Tree(Out()), std::vector<std::string>{});
}

// The bad name comes second in each archive, behind a harmless member. An extractor that checked
// names one at a time while writing would already have left first-ok.txt when it met the bad one.
TEST_F(UnZipperTest, RefusesNamesThatLeaveTheFolderBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::string member;
  } cases[] = {
      {"parent folder", "../evil"},
      {"climbs out after a harmless folder", "sub/../../evil"},
      {"absolute path", dir_ / "evil"},
      {"backslash separator", "..\\evil"},
      {"climbs out after a folder, backslashes", "sub\\..\\..\\evil"},
      {"separators mixed", "sub/..\\..\\evil"},
      {"absolute path with a backslash", "\\evil"},
      {"network path", "\\\\server\\share\\evil"},
      {"drive letter and backslash", "C:\\evil"},
      {"drive letter", "C:/evil"},
      {"line break that would smuggle an FTP command", "a.bin\r\nDELE boot"},
      {"folder entry that climbs out", "../evildir/"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string escaped;
    // Turns the name into a JSON string: a backslash or quote gets a backslash in front, and line
    // breaks become \r and \n because JSON forbids them raw. "..\evil" is passed on as "..\\evil".
    for (char ch : c.member) {
      if (ch == '\\' || ch == '"') escaped += '\\';
      if (ch == '\r') {
        escaped += "\\r";
        continue;
      }
      if (ch == '\n') {
        escaped += "\\n";
        continue;
      }
      escaped += ch;
    }
    const std::string archive =
        Craft("evil" + std::to_string(n++) + ".zip",
              R"([{"name": "first-ok.txt", "text": "harmless"}, {"name": ")" + escaped + R"(", "text": "payload"}])");
    TAbUnZipper unzipper;
    const std::string message = ExtractError(unzipper, archive);
    // The message carries the name as the archive has it, line breaks included, so c.member is
    // used here and not the escaped form.
    EXPECT_EQ(message.rfind("refused member \"" + c.member + "\" of " + archive, 0), 0u) << message;
    EXPECT_FALSE(fs::exists(Out())) << "nothing may be written, not even the harmless first member";
    // Taken from out, both "../evil" and "sub/../../evil" lead to this path, and the absolute case
    // names it directly.
    EXPECT_FALSE(fs::exists(dir_ / "evil"));
    EXPECT_FALSE(fs::exists(dir_ / "evildir"));
  }
}

TEST_F(UnZipperTest, MemberAppearsUnderItsNameOnlyWhenItsDataCheckedOut) {
  // A stored member's bytes are plain in the archive; damage near its end
  // shows only as a CRC error after its last byte was read.
  Put("good.txt", "fine");
  std::string payload = std::string(300000, 'p') + "FLIP-HERE" + std::string(1000, 'q');
  Put("late.bin", payload);
  // Stored without compression or encryption, so the marker can be found in the archive's bytes.
  const std::string archive = Zip("late.zip", {"-0"}, {"good.txt", "late.bin"});
  std::string bytes = ReadFile(archive);
  const size_t at = bytes.find("FLIP-HERE");
  ASSERT_NE(at, std::string::npos);
  // The first four bytes of the marker change; 5 + 1000 bytes of the payload still follow.
  FlipBytes(archive, at, 4);

  fs::create_directories(Out());
  // An older file under the member's name shows whether new data is written over it before the
  // checksum is known.
  WriteFile(Out() + "/late.bin", "previous job's copy");
  TAbUnZipper unzipper;
  const std::string message = ExtractError(unzipper, archive);
  EXPECT_EQ(message.rfind("damaged archive " + archive + ": member \"late.bin\"", 0), 0u) << message;
  EXPECT_EQ(ReadFile(Out() + "/good.txt"), "fine");
  EXPECT_EQ(ReadFile(Out() + "/late.bin"), "previous job's copy") << "the damaged copy must not replace it";
  EXPECT_EQ(Tree(Out()), (std::vector<std::string>{"good.txt", "late.bin"})) << "no temporary file may stay";
}

TEST_F(UnZipperTest, ReplacesAFileOfTheSameName) {
  Put("app.bin", NoiseBytes(10000, 7));
  const std::string archive = Zip("new.zip", {"-P", "pw"}, {"app.bin"});
  fs::create_directories(Out());
  // The old file is longer than the new one: 50000 bytes against 10000. Writing over it without
  // cutting it would leave 40000 old bytes at the end.
  WriteFile(Out() + "/app.bin", std::string(50000, 'o'));
  TAbUnZipper unzipper;
  ASSERT_EQ(ExtractError(unzipper, archive, "pw"), "");
  EXPECT_EQ(ReadFile(Out() + "/app.bin"), NoiseBytes(10000, 7));
}

// The first claim, 4294967280 bytes, is below the 8 GiB limit, so it fails only when the data ends
// after 1000. The second is above the limit and refused. In the third each member fits, but 600 +
// 600 = 1200 exceeds 1000.
TEST_F(UnZipperTest, SizeClaimsBoundWhatLandsOnDisk) {
  struct Case {
    const char* name;
    std::string members;
    uint64_t maxExtractBytes;
    std::string expectedPrefix;
  } cases[] = {
      {"claims 4 GiB, holds 1000 bytes", R"([{"name": "t.bin", "byte": 97, "count": 1000, "declared": 4294967280}])",
       uint64_t{8} << 30, "damaged archive "},
      {"claims 100 GiB, above the limit", R"([{"name": "h.bin", "byte": 1, "count": 10, "declared": 107374182400}])",
       uint64_t{8} << 30, "refused archive "},
      {"members add up past the limit",
       R"([{"name": "a.bin", "byte": 1, "count": 600}, {"name": "b.bin", "byte": 2, "count": 600}])", 1000,
       "refused archive "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Out());
    const std::string archive = Craft("bomb" + std::to_string(n++) + ".zip", c.members);
    TAbUnZipper unzipper;
    unzipper.MaxExtractBytes = c.maxExtractBytes;
    const std::string message = ExtractError(unzipper, archive);
    EXPECT_EQ(message.rfind(c.expectedPrefix + archive, 0), 0u) << message;
    // a.bin alone would fit the limit of 1000, yet it must not be there either.
    EXPECT_EQ(Tree(Out()), std::vector<std::string>{});
  }
}

// Runs the extraction in a child with a private mount namespace over a tiny
// tmpfs, so a crash leaves no mount behind. Returns the child's report.
std::string ExtractIntoTinyDisk(const std::string& archive, const std::string& mountPoint) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "SKIP: pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    auto report = [&](const std::string& text) {
      (void)!write(pipeFds[1], text.data(), text.size());
      // Leaves without running exit handlers or flushing buffers copied from the parent, so the
      // child cannot carry on as a second test run. Nothing after a call to report is reached.
      _exit(0);
    };
    // Needs privileges that a build machine may not grant. Such failures are reported with SKIP,
    // and the tests then skip.
    if (unshare(CLONE_NEWNS) != 0) report("SKIP: cannot make a mount namespace here");
    // Where mounts are shared, the tmpfs would otherwise show up in the parent's namespace as
    // well.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) report("SKIP: cannot make mounts private");
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) report("SKIP: cannot mount a tmpfs");
    std::string text;
    try {
      // Lives inside the try block, so it is destroyed before the remaining files are listed.
      TAbUnZipper unzipper;
      unzipper.SetFileName(archive);
      unzipper.BaseDirectory = mountPoint;
      unzipper.ExtractFiles("*.*");
      text = "no error";
    } catch (const ArchiveError& error) {
      text = error.what();
    }
    text += "\nleft:";
    // The listing is made in the child because the parent does not see the tmpfs. An empty disk
    // gives "left:" with nothing after it.
    for (const auto& name : Tree(mountPoint)) text += " " + name;
    report(text);
  }
  // While the parent holds its own copy of the write end, read would not report the end of the
  // data and the loop would hang.
  close(pipeFds[1]);
  std::string out;
  char chunk[512];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
  close(pipeFds[0]);
  // Waiting comes after reading: a child blocked on a full pipe could not exit.
  waitpid(pid, nullptr, 0);
  return out;
}

TEST_F(UnZipperTest, FullDiskIsAClearErrorAndLeavesNoPartialFile) {
  Put("small.txt", "fits");
  // 1 MiB cannot fit on the 256 KiB disk. small.txt is finished before it and has to survive.
  Put("large.bin", NoiseBytes(1 << 20, 8));
  const std::string archive = Zip("full.zip", {}, {"small.txt", "large.bin"});
  // The mount needs an existing folder. The parent's view of it stays empty, so the report is what
  // gets compared.
  fs::create_directories(Out());
  const std::string report = ExtractIntoTinyDisk(archive, Out());
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report,
            "disk full while extracting member \"large.bin\" of " + archive + " into " + Out() + "\nleft: small.txt");
}

TEST_F(UnZipperTest, MemberThatInflatesPastItsClaimStopsAtTheClaim) {
  // 4 MiB of zeros claiming 10 bytes, on a disk of 256 KiB: stopping at the
  // claim is a damaged archive, writing on would fill the disk first.
  const std::string archive =
      Craft("inflates.zip", R"([{"name": "z.bin", "byte": 0, "count": 4194304, "declared": 10}])");
  fs::create_directories(Out());
  const std::string report = ExtractIntoTinyDisk(archive, Out());
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  // The text after "left:" is empty, so the bytes written up to the claim must be gone as well.
  EXPECT_EQ(report, "damaged archive " + archive + ": member \"z.bin\" holds more than the 10 bytes its header claims" +
                        "\nleft:");
}

}  // namespace
}  // namespace devlift
