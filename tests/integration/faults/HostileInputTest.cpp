// What an update server, a device or a damaged disk may hand the program:
// absurd counts, endless lines, garbage, archives that lie about their size,
// settings files cut short. Nothing hangs, nothing grows without bound, and
// nothing is left half-written.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "FaultFixture.h"
#include "ftp/FtpReplyReader.h"
#include "ini/IniFile.h"
#include "mainwindow/MainWindowModel.h"
#include "mainwindow/MainWindowSettings.h"
#include "updater/Updater.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

using Page = JobDisplay::Page;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, Clang answers through __has_feature. That query sits in an #if
// of its own, since a preprocessor without __has_feature could not parse it as part of a combined
// condition.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs work in a child process held to cpuSeconds of processor time and, but
// under AddressSanitizer (whose shadow memory needs the address space), to
// memoryBytes of address space. Returns what work returned, or what stopped
// the child. Processor time, not wall time: a busy machine does not trip it,
// a walk over two billion indices does.
std::string RunBounded(const std::function<std::string()>& work, rlim_t cpuSeconds = 20,
                       rlim_t memoryBytes = rlim_t{2} << 30) {
  // The pipe carries the result from child to parent. The child works on a copy of the parent's
  // memory, so work may read captured variables, but changes it makes to them are lost.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    // At the soft limit the child gets SIGXCPU, at the hard limit five seconds later SIGKILL: with
    // the default, after 20 and 25 seconds of processor time.
    rlimit cpu{cpuSeconds, cpuSeconds + 5};
    setrlimit(RLIMIT_CPU, &cpu);
    if (!kAddressSanitizer) {
      // Beyond this limit allocations fail, so runaway growth ends as std::bad_alloc and comes
      // back as "ran out of memory" without burdening the machine.
      rlimit memory{memoryBytes, memoryBytes};
      setrlimit(RLIMIT_AS, &memory);
    }
    std::string text;
    // Errors become text that a case can expect like any other result. They must not leave this
    // block, or the child would go on as a second copy of the test program.
    try {
      text = work();
    } catch (const std::bad_alloc&) {
      text = "ran out of memory";
    } catch (const std::exception& error) {
      text = std::string("raised: ") + error.what();
    }
    // A write to a pipe may take only part of the text, so it goes on from where the last one
    // stopped.
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and does not flush the output buffers copied from the parent,
    // so no test output appears twice.
    _exit(0);
  }
  // The parent's own write end must be closed, or read would never see the end of the pipe.
  close(fds[1]);
  std::string text;
  char chunk[4096];
  // Read before waitpid: a text larger than the pipe's buffer blocks the child until someone
  // reads, and a parent already waiting for its end would wait forever.
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status))
    return WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL
               ? "used up its processor time"
               : "killed by signal " + std::to_string(WTERMSIG(status));
  // The child's own way out is _exit(0), so another code means that something else ended it, such
  // as AddressSanitizer after a finding.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exited with " + std::to_string(WEXITSTATUS(status));
  return text;
}

// The same size and seed give the same bytes in every run, so results for garbage can be compared
// with fixed expectations.
std::string Noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// What TUpdater made of a descriptor: "offer=0|1 files=N latest=V lines=a|b|...".
std::string CheckDescriptor(const std::string& path, const std::string& updateFile) {
  TUpdater updater(std::filesystem::path(updateFile).parent_path().string() + "/");
  // A file URL lets the descriptor be read from disk, with no server to run.
  updater.URL = "file://" + path;
  updater.UpdateFile = updateFile;
  // Older than the 2.0 that General() serves, so in those cases the version alone does not stand
  // in the way of an offer; it hangs on the files listed.
  updater.SetCurrentVersion("1.0.0.0");
  const bool offer = updater.CheckForUpdate();
  // Files are counted by asking for names until an empty one comes back.
  int files = 0;
  while (!updater.UpdateFilename(files).empty()) ++files;
  std::string text = "offer=" + std::to_string(offer) + " files=" + std::to_string(files) +
                     " latest=" + updater.LatestVersion() + " lines=";
  for (int i = 0; i < updater.DescriptionCount(); ++i) text += (i ? "|" : "") + updater.Description(i);
  return text;
}

// The counts are appended straight after LatestVersion, so they still belong to [General]; a
// section of the case's own has to come after them.
std::string General(const std::string& counts) { return "[General]\nLatestVersion=2.0\n" + counts; }

// A version section with description lines "0" ... "count - 1".
std::string ManyLines(int count) {
  // DescriptionCount claims the largest int whatever count is, so the claimed number says nothing
  // about how many lines really follow.
  std::string text = General("VersionCount=1\nVersionSection0=A\n") + "[A]\nDescriptionCount=2147483647\n";
  for (int i = 0; i < count; ++i) text += "Description" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  return text;
}

// Builds the expected text in the form CheckDescriptor uses: 3 gives "0|1|2".
std::string JoinedLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "|" : "") + std::to_string(i);
  return text;
}

TEST_F(FaultTest, HostileDescriptorsNeitherHangNorExhaustMemory) {
  const std::string file = "[F]\nSource=http://127.0.0.1:9/f\nTarget=/tmp/f\n";
  // Expected results show the bounds: of 40000 description lines the first 10000 come back, of a
  // line of 100000 characters 2047, and a file above 1048576 bytes is refused. Entries at index
  // 2147483646 have no effect: the far description and file are not counted, and section B makes
  // no offer although its mask is "*". Texts starting with "raised: " are exceptions caught in
  // RunBounded.
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"counts of 2147483647 walked index by index",
       General("VersionCount=2147483647\nVersionSection0=A\n") +
           "[A]\nMask=*\nFileCount=2147483647\nFileSection0=F\nDescriptionCount=2147483647\n"
           "Description0=one\nDescription1=two\n" +
           file,
       "offer=1 files=1 latest=2.0 lines=one|two"},
      {"counts of 2147483647 and no numbered key at all", General("VersionCount=2147483647\n"),
       "offer=0 files=0 latest=2.0 lines="},
      {"hexadecimal counts walked index by index",
       General("VersionCount=$7FFFFFFF\nVersionSection0=A\n") +
           "[A]\nFileCount=0x7FFFFFFF\nFileSection0=F\nDescriptionCount=0x7fffffff\nDescription0=one\n" + file,
       "offer=1 files=1 latest=2.0 lines=one"},
      {"a description key far beyond the others kept with every empty line before it",
       General("VersionCount=1\nVersionSection0=A\n") +
           "[A]\nDescriptionCount=2147483647\nDescription0=one\nDescription2147483646=far\n",
       "offer=0 files=0 latest=2.0 lines=one"},
      {"a file key far beyond the others walked to",
       General("VersionCount=1\nVersionSection0=A\n") + "[A]\nFileCount=2147483647\nFileSection0=F\n" +
           "FileSection2147483646=F\n" + file,
       "offer=1 files=1 latest=2.0 lines="},
      {"version sections far apart walked between",
       General("VersionCount=2147483647\nVersionSection0=A\nVersionSection2147483646=B\n") +
           "[A]\nMask=7\n[B]\nMask=*\nFileCount=1\nFileSection0=F\n[]\nMask=8\n" + file,
       "offer=0 files=0 latest=2.0 lines="},
      {"forty thousand description lines read one lookup at a time", ManyLines(40000),
       "offer=0 files=0 latest=2.0 lines=" + JoinedLines(10000)},
      {"a description line of 100 000 characters kept whole",
       General("VersionCount=1\nVersionSection0=A\n") +
           "[A]\nDescriptionCount=1\nDescription0=" + std::string(100000, 'd') + "\n",
       "offer=0 files=0 latest=2.0 lines=" + std::string(2047, 'd')},
      {"binary garbage taken for a descriptor", Noise(256 * 1024, 7), "offer=0 files=0 latest=0 lines="},
      {"ten megabytes on one line refused unread", std::string(10 << 20, 'x'),
       "raised: Descriptor " + (work_ / "served.ini") + " is larger than the limit of 1048576 bytes; it was not read"},
      {"a latest version of 5000 characters taken as a number",
       "[General]\nLatestVersion=" + std::string(5000, '7') + "\n",
       "raised: '" + std::string(2047, '7') + "' is not a valid version field in '" + std::string(2047, '7') + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(work_ / "served.ini", c.content);
    // Run in the child, so a hang or runaway allocation ends as a text that differs from the
    // expected one and the remaining cases still run.
    const std::string result = RunBounded([&] { return CheckDescriptor(work_ / "served.ini", work_ / "udev.ini"); });
    // Only the first 300 characters are compared, to keep a failure message readable; the size
    // check below covers the rest. For the line of 100000 characters both texts are 33 + 2047 =
    // 2080 long.
    EXPECT_EQ(result.substr(0, 300), c.expected.substr(0, 300));
    EXPECT_EQ(result.size(), c.expected.size());
  }
}

// The entry counts include three lines the device sends anyway: 5000 + 3 = 5003, and 1 + 3 = 4 for
// the single long line.
TEST_F(FaultTest, LongReportsAreReadWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    size_t entries;
    size_t longestEntry;  // 0: not looked at
  } cases[] = {
      {.name = "five thousand lines more", .options = {"--report-lines", "5000"}, .entries = 5003, .longestEntry = 0},
      {.name = "a line of 100 000 characters",
       .options = {"--report-line", std::string(100000, 'x')},
       .entries = 4,
       .longestEntry = FtpReplyReader::kMaxLineLength},
  };
  TempDir emptySource;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDevice device(DeviceProfile{.Extra = c.options}.Options());
    auto job = MakeJob(device);
    job->SourceLocation = emptySource.Path();
    EXPECT_EQ(Start(*job), std::nullopt);
    EXPECT_TRUE(boxes_.Shown.empty());
    EXPECT_EQ(job->View().VisiblePage(), Page::Description);
    EXPECT_EQ(job->OsDescriptor, "CVAi64hd.ini");
    EXPECT_EQ(job->DeviceReport.size(), c.entries);
    size_t longest = 0;
    for (const auto& entry : job->DeviceReport) longest = std::max(longest, entry.size());
    // Taken from the reader's own constant, so the test follows a change of the limit. The line
    // sent must stay longer than it, or the cut is not tested.
    if (c.longestEntry) {
      EXPECT_EQ(longest, c.longestEntry) << "a line is kept up to the reader's limit";
    }
  }
}

TEST_F(FaultTest, BootFilesWithoutALineEnd) {
  // The literal is split after \x7f because a hexadecimal escape takes in every hex digit that
  // follows, and the B of BOOT is one.
  const std::string header =
      "\x7f"
      "BOOT\x01";
  struct Case {
    const char* name;
    std::string bytes;
    std::string model, appVersion;
    Page page;
  } cases[] = {
      {.name = "text that ends at the end of the file",
       .bytes = header + "Callvault 110 6.0.0.0",
       .model = "Callvault 110",
       .appVersion = "6.0.0.0",
       .page = Page::Description},
      {.name = "a megabyte of text in one line",
       .bytes = header + "Callvault 110 6.0.0.0" + std::string(1000000, '!'),
       .model = "Callvault 110",
       .appVersion = std::string("6.0.0.0") + std::string(254 - 21, '!'),
       .page = Page::Description},
      {.name = "a file shorter than its header",
       .bytes = "\x7f"
                "BO",
       .model = "",
       .appVersion = "unknown",
       .page = Page::Info},
  };
  TempDir emptySource;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Shown.clear();
    SimDevice device(DeviceProfile{}.Options());
    // Replaces the device's boot file before the job connects, so these are the bytes it fetches.
    WriteFile(device.PathOf("boot"), c.bytes);
    auto job = MakeJob(device);
    job->SourceLocation = emptySource.Path();
    EXPECT_EQ(Start(*job), std::nullopt);
    // An odd boot file is no error: even the one cut off in its header brings up no box.
    EXPECT_TRUE(boxes_.Shown.empty());
    EXPECT_EQ(job->ModelName, c.model);
    EXPECT_EQ(job->AppVersion, c.appVersion);
    EXPECT_EQ(job->View().VisiblePage(), c.page);
  }
}

TEST_F(FaultTest, ArchiveBombsStopBeforeTheDiskFillsAndNothingIsSent) {
  // The first member is refused for the size it claims, 107374182400 bytes or 100 GiB. The second
  // claims only 10 bytes but unpacks to 4194304, so it can be caught only by counting what really
  // comes out.
  struct Case {
    const char* name;
    std::string members;  // craft_zip.py's description
    std::string expected;
  } cases[] = {
      {"a member that claims 100 GiB", R"([{"name": "huge.img", "byte": 1, "count": 10, "declared": 107374182400}])",
       "refused archive "},
      {"a member of 4 MiB of zeros that claims 10 bytes",
       R"([{"name": "z.img", "byte": 0, "count": 4194304, "declared": 10}])",
       "holds more than the 10 bytes its header claims"},
  };
  TempDir sourceDir;
  LocalUpdateSource source(sourceDir.Path());
  const OfferedUpdate update = StandardOsUpdate();
  // Added once for its descriptor. Each case then puts its crafted archive at the path of the
  // offered one, so the offer stands and leads to the crafted file.
  source.Add(update);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Shown.clear();
    // Clears what an earlier case may have unpacked, so the bytes counted at the end are this
    // case's own.
    fs::remove_all(work_ / "Data");
    const RunResult crafted = RunProgram(
        {Python(), SourceDir() + "/tests/integration/archive/craft_zip.py", source.ArchivePath(update), c.members});
    ASSERT_EQ(crafted.ExitCode, 0) << crafted.Err;
    SimDevice device(DeviceProfile{}.Options());
    auto job = MakeJob(device);
    job->SourceLocation = source.Local();
    ASSERT_EQ(Start(*job), std::nullopt);
    // Unlike a device fault, a refused archive is expected to escape the click handler, and Run
    // returns its message.
    const auto escaped = Run(*job, [&] { job->ButtonUpdateClick(); });
    ASSERT_TRUE(escaped);
    EXPECT_NE(escaped->find(c.expected), std::string::npos) << *escaped;
    ExpectClosedAfterError(*job);
    // The archive is refused before anything goes to the device, so not even a sound member may
    // have been uploaded.
    EXPECT_TRUE(device.Events("upload").empty());
    // Adds up file sizes only; an empty folder or file left behind does not count.
    uintmax_t written = 0;
    if (fs::exists(work_ / "Data"))
      for (const auto& entry : fs::recursive_directory_iterator(work_ / "Data"))
        if (entry.is_regular_file()) written += entry.file_size();
    EXPECT_EQ(written, 0u) << "nothing of a refused member stays in the Data folder";
  }
}

TEST(IniRewrite, KeepsWhatEachLineMeant) {
  // Lines are written back without their leading blanks; the reader skips a
  // byte order mark only at the very start of the file.
  struct Case {
    // In the first case the mark follows a "\r", so it is not at the start and the line is no
    // header. Written back without the "\r", the mark would open the file and be skipped, and
    // [General] would appear. In the second, dropping the first mark would move the next one into
    // its place, with the same result.
    const char* name;
    std::string content;
  } cases[] = {
      {"a key line that starts with blanks and the bytes of a byte order mark becomes a header",
       "\r\xEF\xBB\xBF[General]\nKey=1\n"},
      {"the byte order mark of the file is dropped and the next one taken for it",
       "\xEF\xBB\xBF\xEF\xBB\xBF[General]\nKey=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "test.ini", c.content);
    IniFile ini(dir / "test.ini");
    // The starting point: the reader finds no such section before the rewrite. Without this the
    // checks after it would prove nothing.
    ASSERT_FALSE(ini.SectionExists("General"));
    ini.WriteString("Other", "Added", "x");
    // A second reader takes its content from the disk, so it shows what was written and not what
    // the first object remembers.
    const IniFile reread(dir / "test.ini");
    EXPECT_FALSE(reread.SectionExists("General"));
    EXPECT_EQ(reread.ReadString("General", "Key", "none"), "none");
    // The added key shows that the file really was rewritten.
    EXPECT_EQ(reread.ReadString("Other", "Added", ""), "x");
  }
}

// --- settings

class SettingsFaultTest : public ::testing::Test {
 protected:
  // The settings functions are given the folder with its closing slash; File() is the file they
  // use in it.
  std::string Directory() const { return dir_.Path() + "/"; }
  std::string File() const { return dir_ / "settings.ini"; }
  TempDir dir_;
};

TEST_F(SettingsFaultTest, DamagedFilesLoadAsDefaultsAndAreRewrittenOnSave) {
  // From an empty file to one of NUL bytes, each must load without an exception and leave the
  // model with no device, no selection and no location.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"binary", Noise(8192, 3)},
      {"cut off in the first header", "[Devi"},
      {"cut off in the first key", "[Device]\nSelec"},
      {"cut off in a line of NUL bytes", std::string(3000, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(File(), c.content);
    MainWindowModel loaded;
    LoadSettings(loaded, Directory());
    EXPECT_TRUE(loaded.Devices().empty());
    EXPECT_EQ(loaded.SelectedIndex(), -1);
    EXPECT_EQ(loaded.LocationText(), "");

    loaded.AddDevice({"10.0.0.20", "admin"});
    loaded.AddDevice({"10.0.0.31", "service"});
    // The second device is chosen, so both a lost selection (-1) and a fall back to the first (0)
    // would show after reloading.
    loaded.ChooseDevice(1);
    SaveSettings(loaded, Directory());
    // A fresh model, so that everything compared comes from the file.
    MainWindowModel reloaded;
    LoadSettings(reloaded, Directory());
    EXPECT_EQ(reloaded.Devices(), loaded.Devices());
    EXPECT_EQ(reloaded.SelectedIndex(), 1);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.ini"}) << "no temporary file stays";
  }
}

TEST_F(SettingsFaultTest, ASaveThatDiesHalfWayLeavesTheOldFileWhole) {
  // The process dies inside a write (SIGXFSZ at a file size limit), as on a
  // crash or a power cut: settings.ini is the old file or the new one, whole.
  MainWindowModel many, few;
  for (int i = 0; i < 400; ++i) many.AddDevice({"10.0." + std::to_string(i / 200) + "." + std::to_string(i), "u"});
  many.ChooseDevice(7);
  few.AddDevice({"10.9.9.9", "admin"});
  // Saved once only to learn its size, from which the limits are derived. The short list must be
  // saved last: it is the old file that has to survive every case.
  SaveSettings(many, Directory());
  const size_t manySize = ReadFile(File()).size();
  SaveSettings(few, Directory());
  const std::string fewText = ReadFile(File());

  // The limits are in bytes of file size. A write that crosses the limit is cut short there, and
  // the next one raises the signal, so even a limit one byte below the full size kills the save.
  struct Case {
    const char* name;
    rlim_t limit;
  } cases[] = {
      {"dies before the first byte", 0},
      {"dies half-way", manySize / 2},
      {"dies before the last byte", manySize - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit and the death must strike only a child; the parent goes on to look at the file.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // An ignored signal is inherited from the program that started the tests. The write would
      // then fail with an error instead of killing the process.
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      // An exception must not carry the child back into the test run; it falls through to
      // _exit(0), which the parent reports as a save that did not die.
      try {
        SaveSettings(many, Directory());
      } catch (...) {
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Guards against an empty success: had the save ended in another way, an unchanged file would
    // say nothing about a crash.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save did not die in its write";
    // Compared as whole text, so a single changed byte of the old file fails. The next case relies
    // on it too, as it starts from this same file.
    EXPECT_EQ(ReadFile(File()), fewText);
    MainWindowModel loaded;
    LoadSettings(loaded, Directory());
    EXPECT_EQ(loaded.Devices(), few.Devices());
  }
}

}  // namespace
}  // namespace devlift::test
