// TUpdater against the test update server on loopback, a local folder and a
// real tinyproxy.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/HttpClient.h"
#include "signing/Minisign.h"
#include "support/LoopbackServers.h"
#include "support/MinisignTool.h"
#include "support/TestSupport.h"
#include "updater/FileCopyCommand.h"
#include "updater/Updater.h"
#include "version/VersionNumber.h"

namespace devlift {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The tests fill this by position: {"App", source, target, 7, 0, 1} means Size 7, written in
// place, with a restart asked for. Trailing fields left out are 0.
struct FileSpec {
  std::string section;
  std::string source;
  std::string target;
  int size = 0;
  int useTemp = 0;
  int needRestart = 0;
};

// A descriptor with one version section for every installed version.
std::string Descriptor(const std::string& latest, const std::vector<FileSpec>& files,
                       const std::vector<std::string>& description = {}, const std::string& mask = "*") {
  // Builds the text in the order a reader follows it: General names the section Main, Main names
  // the file sections, and those follow in the same order. The counts are taken from the lists and
  // the numbering starts at 0, so an empty description gives DescriptionCount=0 and no lines.
  std::string text = "[General]\nLatestVersion=" + latest + "\nVersionCount=1\nVersionSection0=Main\n\n[Main]\n";
  text += "Mask=" + mask + "\nFileCount=" + std::to_string(files.size()) + "\n";
  for (size_t j = 0; j < files.size(); ++j) text += "FileSection" + std::to_string(j) + "=" + files[j].section + "\n";
  text += "DescriptionCount=" + std::to_string(description.size()) + "\n";
  for (size_t k = 0; k < description.size(); ++k)
    text += "Description" + std::to_string(k) + "=" + description[k] + "\n";
  // The file sections come last, so a key appended to the finished text belongs to the last file;
  // the test with signatures adds its Sha256 that way.
  for (const auto& file : files) {
    text += "\n[" + file.section + "]\nSource=" + file.source + "\nTarget=" + file.target +
            "\nSize=" + std::to_string(file.size) + "\nUseTemp=" + std::to_string(file.useTemp) +
            "\nNeedRestart=" + std::to_string(file.needRestart) + "\n";
  }
  return text;
}

// Makes repeatable contents in which a lost or swapped chunk shows. i * 7 alone would repeat every
// 256 bytes; i / 251 shifts the pattern as it goes on. With seed 'a' (97), byte 0 is 97, byte 1 is
// 104 and byte 251 is 97 + 1757 + 1 = 1855, cut to 63.
std::string Payload(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 251);
  return data;
}

// Asks only whether the path can be found; a folder counts as well, and a path below something
// that is not a folder gives false.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class UpdaterTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. A derived fixture forms a suite of its own and passes
  // through here again, getting a new folder and server.
  static void SetUpTestSuite() {
    root_ = new TempDir;
    server_ = new test::HttpTestServer(root_->Path());
  }
  static void TearDownTestSuite() {
    // The server goes first, because it serves from the folder that is deleted next.
    delete server_;
    delete root_;
  }

  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. An
    // unset variable and an empty one both end up as "", and TearDown unsets the variable in
    // either case.
    oldConfig_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    // Each test serves from a folder of its own.
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The test's name is also the first part of its URLs, so files of the same name in two tests
    // do not meet, and the server's request log shows which test asked.
    fs::create_directories(*root_ / name_);
  }
  void TearDown() override {
    if (oldConfig_.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
  }

  // Puts content on the server; its URL.
  std::string Serve(const std::string& name, const std::string& content) {
    // Serving a name again replaces its contents, which loops use to offer a new Devlift.ini for
    // each row at the same URL.
    WriteFile(*root_ / (name_ + "/" + name), content);
    return Url(name);
  }
  std::string Url(const std::string& name) const { return server_->Url(name_ + "/" + name); }
  std::string UpdatesDir() const { return config_.Path() + "/Merolux/Updates/"; }

  // An updater that records its progress events and never starts a program.
  std::unique_ptr<TUpdater> MakeUpdater(const std::string& currentVersion = "1.0.0.0") {
    // The directory has to be there before a download, since targets with %MAIN_DIR% are written
    // below it.
    fs::create_directories(UpdatesDir());
    auto updater = std::make_unique<TUpdater>(UpdatesDir());
    updater->SetCurrentVersion(currentVersion);
    // Moves the descriptor out of the updates directory, so what lies there comes from downloads
    // alone.
    updater->UpdateFile = work_ / "descriptor.ini";
    // The work folder stands for the program's folder: its absolute targets are allowed.
    updater->AbsoluteTargetRoot = work_.Path();
    // The raw address is captured because the unique_ptr is moved to the caller; the updater
    // itself does not move. Events of the descriptor's download are recorded too, so tests
    // interested in the files clear progress_ after CheckForUpdate.
    updater->OnProgress = [this, raw = updater.get()](TUpdater* sender, uint32_t position) {
      EXPECT_EQ(sender, raw);
      progress_.push_back(position);
    };
    // Takes the place of starting the copy program: the call is just noted. starts_ belongs to the
    // fixture, so loops that make several updaters clear it when they count the starts.
    updater->StartProcess = [this](const std::string& program, const std::vector<std::string>& args) {
      starts_.push_back({program, args});
    };
    return updater;
  }

  struct Start {
    std::string program;
    std::vector<std::string> args;
  };

  static TempDir* root_;
  static test::HttpTestServer* server_;
  TempDir config_;
  TempDir work_;
  std::string oldConfig_;
  std::string name_;
  std::vector<uint32_t> progress_;
  std::vector<Start> starts_;
};

TempDir* UpdaterTest::root_ = nullptr;
test::HttpTestServer* UpdaterTest::server_ = nullptr;

TEST_F(UpdaterTest, CreatedWithTheDescriptorPathInTheUpdatesDirectory) {
  TUpdater updater(UpdatesDir());
  // The default path, before MakeUpdater's replacement of it; the constructor needs no file there.
  EXPECT_EQ(updater.UpdateFile, UpdatesDir() + "update.ini");
  EXPECT_EQ(updater.DescriptionCount(), 0);
  EXPECT_EQ(updater.LatestVersion(), "");
  // An index without an entry gives an empty string and not an error; the other tests rely on this
  // to show that the list is empty.
  EXPECT_EQ(updater.UpdateFilename(0), "");
  EXPECT_FALSE(updater.DownloadUpdate()) << "no file list yet";
  EXPECT_EQ(updater.CopyCommandLine(), "");
}

TEST_F(UpdaterTest, FileUrlCopiesTheDescriptorWithoutProgressEvents) {
  const std::string local = work_ / "local.ini";
  const std::string text = Descriptor("2.0.0.0", {{"App", "http://x/app", "/tmp/app", 5}}, {"First line.", "Second."});
  WriteFile(local, text);
  auto updater = MakeUpdater();
  // work_ gives an absolute path, so the URL gets three slashes. The address inside the descriptor
  // is never contacted, because a check reads only the descriptor.
  updater->URL = "file://" + local;
  EXPECT_TRUE(updater->CheckForUpdate());
  EXPECT_EQ(ReadFile(updater->UpdateFile), text);
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(updater->LatestVersion(), "2.0.0.0");
  ASSERT_EQ(updater->DescriptionCount(), 2);
  EXPECT_EQ(updater->Description(0), "First line.");
  EXPECT_EQ(updater->Description(1), "Second.");
  // One past the end and below zero both give an empty line.
  EXPECT_EQ(updater->Description(2), "");
  EXPECT_EQ(updater->Description(-1), "");
  EXPECT_EQ(updater->UpdateFilename(0), "/tmp/app");
}

TEST_F(UpdaterTest, MissingFileSourceLeavesTheOldCopyToBeParsed) {
  auto updater = MakeUpdater();
  const std::string old = Descriptor("3.0", {{"App", "http://x/app", "/tmp/app"}});
  WriteFile(updater->UpdateFile, old);
  updater->URL = "file://" + (work_ / "missing.ini");
  EXPECT_TRUE(updater->CheckForUpdate());
  EXPECT_EQ(ReadFile(updater->UpdateFile), old);
  EXPECT_EQ(updater->LatestVersion(), "3.0");
}

TEST_F(UpdaterTest, HttpErrorRaisesAfterTruncatingAndKeepsTheEarlierResults) {
  auto updater = MakeUpdater();
  updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"App", "http://x/app", "/tmp/app"}}, {"Line"}));
  // Fills the updater with results, so that the loop can show what a later failure leaves of them.
  ASSERT_TRUE(updater->CheckForUpdate());
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"404 parsed as a descriptor", "status/404", "HTTP 404 Not Found from " + server_->Url("status/404")},
      {"500 parsed as a descriptor", "status/500", "HTTP 500 Internal Server Error"},
      {"missing descriptor parsed", name_ + "/nothing.ini", "HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updater->URL = server_->Url(c.path);
    try {
      updater->CheckForUpdate();
      // Reached only when no exception came; try and catch are used instead of EXPECT_THROW
      // because the message is examined as well.
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadFile(updater->UpdateFile), "") << "the HTTP path truncates the descriptor first";
    // The version, file list and description are held in the updater's memory, so emptying the
    // stored file does not touch them; they still come from the check before the loop.
    EXPECT_EQ(updater->LatestVersion(), "2.0");
    EXPECT_EQ(updater->UpdateFilename(0), "/tmp/app");
    EXPECT_EQ(updater->UpdateFilename(1), "");
    EXPECT_EQ(updater->Description(0), "Line");
  }
}

TEST_F(UpdaterTest, DownloadStreamsToTheTargetWithProgressUpToTheFileSize) {
  const std::string data = Payload(3 * 1024 * 1024 + 5, 'a');
  const std::string target = work_ / "app.bin";
  auto updater = MakeUpdater();
  // A stated size a little off, within the margin a download may pass it by.
  const int stated = static_cast<int>(data.size()) - 20000;
  updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"App", Serve("app.bin", data), target, stated}}));
  ASSERT_TRUE(updater->CheckForUpdate());
  // Drops the events of the descriptor's own download, which would break the rising order checked
  // below.
  progress_.clear();
  ASSERT_TRUE(updater->DownloadUpdate());
  EXPECT_EQ(ReadFile(target), data);
  EXPECT_EQ(updater->iFileSize(), stated) << "Size of the entry, not what arrived";
  ASSERT_GT(progress_.size(), 1u) << "progress after every chunk";
  for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GT(progress_[i], progress_[i - 1]);
  // The position counts the bytes received, so it ends 20000 above iFileSize; a progress display
  // must not take the stated size for the upper end.
  EXPECT_EQ(progress_.back(), data.size());
  EXPECT_EQ(updater->Progress(), data.size());
  EXPECT_TRUE(starts_.empty()) << "an in-place file without NeedRestart starts nothing";
  EXPECT_FALSE(Exists(target + ".part"));
}

TEST_F(UpdaterTest, RedirectionsAreFollowedForDescriptorAndFiles) {
  const std::string target = work_ / "app.bin";
  // The returned URL is not needed: the descriptor names the file through a redirect address built
  // from its name.
  Serve("app.bin", "payload");
  auto updater = MakeUpdater();
  Serve("Devlift.ini", Descriptor("2.0", {{"App", server_->Url("redirect/5/" + name_ + "/app.bin"), target}}));
  updater->URL = server_->Url("redirect/3/" + name_ + "/Devlift.ini");
  ASSERT_TRUE(updater->CheckForUpdate());
  ASSERT_TRUE(updater->DownloadUpdate());
  EXPECT_EQ(ReadFile(target), "payload");
}

TEST_F(UpdaterTest, FailedDownloadLeavesThePreviousFileWholeAndNoPieces) {
  const std::string target = work_ / "help.html";
  WriteFile(target, "old help");
  auto updater = MakeUpdater();
  // The URL is one the server provides itself; its answer has to end in an HttpError and not count
  // as a short but complete file.
  updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"Help", server_->Url("truncated"), target}}));
  ASSERT_TRUE(updater->CheckForUpdate());
  EXPECT_THROW(updater->DownloadUpdate(), HttpError);
  // The old contents survive because the download does not write into the target before it is
  // complete.
  EXPECT_EQ(ReadFile(target), "old help");
  EXPECT_FALSE(Exists(target + ".part"));
  EXPECT_TRUE(starts_.empty());
}

// The requests the test server has seen so far.
std::string ServerRequests(test::HttpTestServer& server) {
  // Uses a client of its own, so the updater under test is not involved. The log grows over the
  // whole suite, so callers take its length first and later look only at what was added:
  // ServerRequests(...).substr(before.size()).
  HttpClient client;
  std::string requests;
  client.Get(
      server.Url("requests"), [&](const char* d, size_t n) { requests.append(d, n); }, nullptr);
  return requests;
}

// The message of the std::runtime_error that call raised; "" when none.
template <typename Call>
std::string ErrorOf(Call call) {
  // Meant for tests that compare the whole message. An exception of another kind is not caught
  // here and fails the test.
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

TEST_F(UpdaterTest, ADownloadFarPastItsStatedSizeStopsThereAndKeepsNothing) {
  // The margin is the larger of 65536 bytes and, as the fourth row shows, at least a hundredth of
  // the stated size. For 1000 stated bytes, 66536 pass and 66537 do not; for 10000000, an excess
  // of 100000 passes although it is above 65536. A stated size of 0 switches the limit off.
  struct Case {
    const char* name;
    int stated;
    size_t served;
    bool kept;
  } cases[] = {
      {"50 MB for 1000 bytes", 1000, 50u << 20, false}, {"just past the margin", 1000, 1000 + 65536 + 1, false},
      {"within the margin", 1000, 1000 + 65536, true},  {"a hundredth over a large size", 10'000'000, 10'100'000, true},
      {"no size stated: no limit", 0, 3u << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = work_ / "os.zip";
    // The rows share one target, so a file kept by an earlier row must not be there when a later
    // one expects none.
    fs::remove(target);
    auto updater = MakeUpdater();
    const std::string source = server_->Url("stream?bytes=" + std::to_string(c.served));
    updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"Os", source, target, c.stated}}));
    ASSERT_TRUE(updater->CheckForUpdate());
    progress_.clear();
    // Caught as text, so kept and refused rows go through the same call: an empty message means
    // that the download went through.
    const std::string error = ErrorOf([&] { updater->DownloadUpdate(); });
    if (c.kept) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(fs::file_size(target), c.served);
      continue;
    }
    EXPECT_EQ(error, "The download of " + source + " was stopped: it is larger than the " + std::to_string(c.stated) +
                         " bytes its descriptor states");
    EXPECT_FALSE(Exists(target));
    // The position counts what was written, so its last value shows that the transfer was cut at
    // 1000 + 65536 bytes instead of being measured at the end. With no event at all the value is
    // 0.
    EXPECT_LE(progress_.empty() ? 0 : progress_.back(), 1000u + 65536u) << "nothing past the limit was written";
    for (const auto& entry : fs::directory_iterator(work_.Path()))
      EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
  }
}

TEST_F(UpdaterTest, UnwritableTargetFailsTheDownloadAndLeavesNoStaleFile) {
  WriteFile(work_ / "blocker", "a file, not a folder");
  struct Case {
    const char* name;
    std::string target;
    std::string stale;  // at the target before the download; "" for none
    std::string reason;
  };
  // In the last row the target's name has 249 characters, which fits the usual limit of 255. The
  // piece adds a process id, a number and .part, at least 9 characters more, which makes 258, so
  // only creating the piece fails.
  const Case cases[] = {
      {"folder missing", work_ / "no-such-folder/app.zip", "", "No such file or directory"},
      {"parent is a file", work_ / "blocker/app.zip", "", "Not a directory"},
      // The piece's name is longer than the target's, so only the piece fails.
      {"older archive at a target whose piece cannot be named", work_ / (std::string(245, 'n') + ".zip"),
       "last month's archive", "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.stale.empty()) WriteFile(c.target, c.stale);
    auto updater = MakeUpdater();
    const std::string source = Serve("app.zip", "payload");
    // Size is 7, the length of "payload", and NeedRestart is 1. A successful download would
    // therefore start the copy program, which gives the check of starts_ below its meaning.
    updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"App", source, c.target, 7, 0, 1}}));
    ASSERT_TRUE(updater->CheckForUpdate());
    progress_.clear();
    // Taken after the check, so the request for the descriptor is already in it and the difference
    // shows the download's requests alone.
    const std::string before = ServerRequests(*server_);
    EXPECT_EQ(ErrorOf([&] { updater->DownloadUpdate(); }), "Cannot write " + c.target + ": " + c.reason);
    // Also applies to the row with an older archive: it is removed when the download fails, so a
    // later step that looks only for the file cannot install last month's.
    EXPECT_FALSE(Exists(c.target)) << "nothing there may pass for the download";
    EXPECT_TRUE(progress_.empty());
    EXPECT_TRUE(starts_.empty()) << "no copy program for a failed download";
    const std::string requests = ServerRequests(*server_).substr(before.size());
    // The blank after the name is the one that ends the path in a request line, so a longer name
    // beginning with app.zip would not match.
    EXPECT_EQ(requests.find("/app.zip "), std::string::npos) << "nothing to write to, no request: " << requests;
  }
}

TEST_F(UpdaterTest, TargetInAReadOnlyFolderFailsTheDownload) {
  // Run as a user without write access there (root writes anywhere), in a
  // child so that the parent keeps its rights.
  const std::string folder = work_ / "readonly";
  const std::string target = folder + "/app.zip";
  fs::create_directories(folder);
  // Written while the folder still accepts files. The work folder is then opened for reading and
  // searching, because the child, under another user, has to get through it to reach the read-only
  // folder.
  WriteFile(target, "last month's archive");
  ::chmod(work_.Path().c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  auto updater = MakeUpdater();
  updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"App", Serve("app.zip", "payload"), target, 7}}));
  // Done before the fork and with the parent's rights, because the child may not be able to store
  // the descriptor. It inherits the parsed file list in its copy of the memory.
  ASSERT_TRUE(updater->CheckForUpdate());

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    // The group is changed first, since after setuid the process would no longer have the right to
    // do it. A process that is not root skips both calls; the folder's mode already stops it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) report = "SKIP: cannot drop root";
    if (report.empty()) {
      try {
        report = updater->DownloadUpdate() ? "downloaded" : "not downloaded";
      } catch (const std::exception& error) {
        // The exception must not leave this block, or the child would run on into the test
        // framework as a second copy of the test.
        report = error.what();
      }
    }
    (void)!write(fds[1], report.data(), report.size());
    // _exit ends the child without running destructors or exit handlers, which would otherwise
    // delete the folders the parent still uses.
    _exit(0);
  }
  // The parent has to close its own write end: read reports the end of the data only when no
  // process holds that end open any more, and the loop below waits for it.
  close(fds[1]);
  std::string report;
  char chunk[512];
  // Collects the report in pieces until read returns 0 at the end or a negative value on an error.
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  // Collects the ended child so that it does not remain as a zombie process.
  waitpid(pid, nullptr, 0);
  ::chmod(folder.c_str(), 0755);
  // The folder's rights are given back before this point, because GTEST_SKIP returns from the test
  // and the work folder still has to be deleted.
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "Cannot write " + target + ": Permission denied")
      << "the older archive, which cannot be removed either, is not taken for the download";
  // Unlike the test before, the old file stays, because removing it needs write access to the
  // folder; the exception is then the only sign that it is not the download.
  EXPECT_EQ(ReadFile(target), "last month's archive");
}

TEST_F(UpdaterTest, UnwritableDescriptorPathMakesNoRequest) {
  auto updater = MakeUpdater();
  updater->UpdateFile = work_ / "no-such-folder/Devlift.ini";
  updater->URL = Serve("unrequested.ini", Descriptor("2.0", {{"X", "http://x/x", "/t/x"}}));
  // A false result and no exception: with no place to store the descriptor, the check ends as if
  // there were nothing to offer.
  EXPECT_FALSE(updater->CheckForUpdate());
  EXPECT_EQ(updater->LatestVersion(), "") << "nothing was there to parse";
  HttpClient client;
  std::string requests;
  client.Get(
      server_->Url("requests"), [&](const char* d, size_t n) { requests.append(d, n); }, nullptr);
  // The whole log can be searched here, because no other test serves a file of this name.
  EXPECT_EQ(requests.find("unrequested.ini"), std::string::npos) << requests;
}

TEST_F(UpdaterTest, TwoChecksWithoutClearingKeepBothListsInOrder) {
  auto updater = MakeUpdater();
  updater->URL =
      Serve("first.ini", Descriptor("2.0", {{"A", "http://x/a", "/t/a"}, {"B", "http://x/b", "/t/b"}}, {"one"}));
  ASSERT_TRUE(updater->CheckForUpdate());
  updater->URL = Serve("second.ini", Descriptor("3.0", {{"C", "http://x/c", "/t/c"}}, {"two", "lines"}));
  // The second check adds its entry to the two already there, so the list now reads A, B, C. A
  // caller who wants only the new files has to call ClearFileList in between.
  ASSERT_TRUE(updater->CheckForUpdate());
  EXPECT_EQ(updater->UpdateFilename(0), "/t/a");
  EXPECT_EQ(updater->UpdateFilename(1), "/t/b");
  EXPECT_EQ(updater->UpdateFilename(2), "/t/c");
  EXPECT_EQ(updater->DescriptionCount(), 2) << "description lines are replaced, not extended";
  EXPECT_EQ(updater->LatestVersion(), "3.0");

  updater->ClearFileList();
  EXPECT_EQ(updater->UpdateFilename(0), "");
  EXPECT_EQ(updater->Description(1), "lines") << "ClearFileList leaves the description";
  EXPECT_FALSE(updater->DownloadUpdate());

  // A descriptor offering nothing leaves the list absent.
  updater->URL = Serve("none.ini", Descriptor("0.5", {{"D", "http://x/d", "/t/d"}}));
  EXPECT_FALSE(updater->CheckForUpdate());
  EXPECT_EQ(updater->UpdateFilename(0), "");
}

TEST_F(UpdaterTest, OnlyHttpSourcesAreFetchedButEveryEntryIsInTheCommandLine) {
  const std::string dir = work_.Path();
  auto updater = MakeUpdater();
  const std::string http = Serve("app.bin", "payload");
  // Only the letters of the scheme are changed in the last entry, HTTP for http, so the address
  // stays that of the served file. The first entry has UseTemp=1, which matters for the last check
  // of this test.
  updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"S", "https://127.0.0.1/app", dir + "/secure.bin", 0, 1},
                                                         {"F", "ftp://127.0.0.1/app", dir + "/ftp.bin"},
                                                         {"N", "no-scheme-at-all", dir + "/none.bin"},
                                                         {"H", "HTTP" + http.substr(4), dir + "/http.bin"}}));
  ASSERT_TRUE(updater->CheckForUpdate());
  // Entries with other schemes are passed over without an error, and the result is still true.
  ASSERT_TRUE(updater->DownloadUpdate());
  // A UseTemp file would be written under the target's name with .temp added, so that is the name
  // to look for.
  EXPECT_FALSE(Exists(dir + "/secure.bin.temp"));
  EXPECT_FALSE(Exists(dir + "/ftp.bin"));
  EXPECT_FALSE(Exists(dir + "/none.bin"));
  EXPECT_EQ(ReadFile(dir + "/http.bin"), "payload") << "the scheme is matched in any letter case";
  // Builds the expected text with the same class, from this process's id and its own executable,
  // which are the program to wait for and to start again. The targets are added in the
  // descriptor's order, fetched or not.
  FileCopyCommand expected(static_cast<long>(getpid()), fs::read_symlink("/proc/self/exe").string());
  for (const char* name : {"/secure.bin", "/ftp.bin", "/none.bin", "/http.bin"}) expected.AddTarget(dir + name);
  EXPECT_EQ(updater->CopyCommandLine(), expected.Text());
  EXPECT_TRUE(starts_.empty()) << "the UseTemp entry was passed over, so nothing needs the copy program";
}

TEST_F(UpdaterTest, UseTempAndNeedRestartDecideTheStartOfTheCopyProgram) {
  // written and absent name files in the row's own folder, so each row shows both whether the
  // program starts and under which of the two names the download lies.
  struct Case {
    const char* name;
    std::vector<FileSpec> files;  // targets relative to the work folder
    bool started;
    std::vector<std::string> written;  // files that exist afterwards
    std::vector<std::string> absent;
  };
  const std::string a = "A", b = "B";
  const Case cases[] = {
      {"UseTemp file written in place", {{"X", a, "app", 10, 1}}, true, {"app.temp"}, {"app"}},
      {"in-place file starts the copy program", {{"X", a, "help", 10, 0}}, false, {"help"}, {"help.temp"}},
      {"NeedRestart ignored for an in-place file", {{"X", a, "help", 10, 0, 1}}, true, {"help"}, {"help.temp"}},
      {"second entry's UseTemp missed",
       {{"X", b, "help", 10, 0}, {"Y", a, "app", 10, 1}},
       true,
       {"help", "app.temp"},
       {"app"}},
      {"passed-over UseTemp entry starts the program", {{"X", "https://h/a", "app", 10, 1}}, false, {}, {"app.temp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    starts_.clear();
    std::vector<FileSpec> files = c.files;
    for (auto& file : files) {
      // A source of "A" or "B" is exchanged for a served file with the body "data A" or "data B";
      // any other source, such as the https one, goes into the descriptor unchanged.
      if (file.source == a || file.source == b) file.source = Serve(file.source, "data " + file.source);
      file.target = out / file.target;
    }
    auto updater = MakeUpdater();
    // The targets are absolute paths in this row's folder, so the permitted root has to move there
    // from the work folder, or they would be refused.
    updater->AbsoluteTargetRoot = out.Path();
    updater->URL = Serve("Devlift.ini", Descriptor("2.0", files));
    ASSERT_TRUE(updater->CheckForUpdate());
    updater->DownloadUpdate();
    // One start per download at most, also when several files are listed: in the fourth row the
    // first file is in place, the second asks for .temp, and the program starts once for both.
    ASSERT_EQ(starts_.size(), c.started ? 1u : 0u);
    if (c.started) {
      EXPECT_EQ(starts_[0].program, FileCopyProgramPath());
      EXPECT_EQ(starts_[0].args, updater->CopyArguments());
    }
    for (const auto& name : c.written) EXPECT_TRUE(Exists(out / name)) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(Exists(out / name)) << name;
  }
}

TEST_F(UpdaterTest, UseTempKeepsTheProgressMaximumAndTheStartFlagIsNeverCleared) {
  auto updater = MakeUpdater();
  const std::string dir = work_.Path();
  // The stated 999 for the UseTemp file is far from the 3 bytes served, so it would be noticed if
  // that entry set iFileSize; it keeps the 4 of the entry before.
  updater->URL = Serve("first.ini", Descriptor("2.0", {{"H", Serve("h", "help"), dir + "/help", 4},
                                                       {"A", Serve("a", "app"), dir + "/app", 999, 1}}));
  ASSERT_TRUE(updater->CheckForUpdate());
  ASSERT_TRUE(updater->DownloadUpdate());
  EXPECT_EQ(updater->iFileSize(), 4) << "a UseTemp entry leaves iFileSize as it was";
  EXPECT_EQ(ReadFile(dir + "/app.temp"), "app");
  ASSERT_EQ(starts_.size(), 1u);

  // A later download of a plain file on the same component starts the
  // program again, with that call's command line.
  updater->ClearFileList();
  updater->URL = Serve("second.ini", Descriptor("3.0", {{"N", Serve("n", "notes"), dir + "/notes", 5}}));
  ASSERT_TRUE(updater->CheckForUpdate());
  ASSERT_TRUE(updater->DownloadUpdate());
  // notes has neither UseTemp nor NeedRestart, so alone it would start nothing. The flag raised by
  // the first download still holds in this updater, and clearing the file list does not reset it.
  ASSERT_EQ(starts_.size(), 2u);
  EXPECT_EQ(starts_[1].args.back(), dir + "/notes");
  // One -f for one file: the arguments are built from the current list, without the files of the
  // first download.
  EXPECT_EQ(std::count(starts_[1].args.begin(), starts_[1].args.end(), "-f"), 1);
}

TEST_F(UpdaterTest, MainDirMarkerIsReplacedOnceWithTheUpdatesDirectory) {
  struct Case {
    const char* name;
    std::string target;
    std::string expected;  // after the updates directory
  };
  // The marker and the separator after it give way to the updates directory, which already ends in
  // a slash, and remaining backslashes become slashes. Only the first marker counts: the last row
  // ends up in a folder literally called %MAIN_DIR%.
  const Case cases[] = {
      {"backslash marker not replaced", "%MAIN_DIR%\\app.bin", "app.bin"},
      {"slash marker not replaced", "%MAIN_DIR%/app2.bin", "app2.bin"},
      {"Windows separators kept", "%MAIN_DIR%\\sub\\app3.bin", "sub/app3.bin"},
      {"second marker replaced as well", "%MAIN_DIR%\\%MAIN_DIR%\\app4.bin", "%MAIN_DIR%/app4.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(UpdatesDir() + "sub");
    // Both subfolders are made beforehand, because a download fails when its target's folder is
    // not there.
    fs::create_directories(UpdatesDir() + "%MAIN_DIR%");
    auto updater = MakeUpdater();
    updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"X", Serve("x", "content"), c.target}}));
    ASSERT_TRUE(updater->CheckForUpdate());
    EXPECT_EQ(updater->UpdateFilename(0), c.target) << "replaced only by the download";
    ASSERT_TRUE(updater->DownloadUpdate());
    EXPECT_EQ(updater->UpdateFilename(0), UpdatesDir() + c.expected);
    EXPECT_EQ(ReadFile(UpdatesDir() + c.expected), "content");
    // The command line has the replaced path, in quotes, because FileCopy knows nothing of the
    // marker.
    EXPECT_NE(updater->CopyCommandLine().find(" -f \"" + UpdatesDir() + c.expected + "\""), std::string::npos);
  }
}

TEST_F(UpdaterTest, TargetsOutsideTheirFolderAreRefusedBeforeAnyRequest) {
  const std::string work = work_.Path();
  struct Case {
    const char* name;
    std::vector<std::string> targets;  // in the descriptor's order
    std::string root;                  // AbsoluteTargetRoot: "" for a device job
    std::string refused;               // the target the message names
    std::string outside;               // where the escape would have written
  };
  // Relative parts count after they are resolved. The updates directory lies two levels below
  // config_, so two steps up from it lead to config_/escaped.bin. The path work/app/../escaped.bin
  // begins with the permitted root as text but resolves to a file beside it, so comparing prefixes
  // would not be enough.
  const Case cases[] = {
      {"traversal with backslashes",
       {"%MAIN_DIR%\\..\\..\\escaped.bin"},
       "",
       "%MAIN_DIR%\\..\\..\\escaped.bin",
       config_.Path() + "/escaped.bin"},
      {"traversal with slashes",
       {"%MAIN_DIR%/../escaped.bin"},
       "",
       "%MAIN_DIR%/../escaped.bin",
       config_.Path() + "/Merolux/escaped.bin"},
      {"absolute path for a device job", {work + "/escaped.bin"}, "", work + "/escaped.bin", work + "/escaped.bin"},
      {"absolute path outside the program's folder",
       {work + "/escaped.bin"},
       work + "/app",
       work + "/escaped.bin",
       work + "/escaped.bin"},
      {"traversal out of the program's folder",
       {work + "/app/../escaped.bin"},
       work + "/app",
       work + "/app/../escaped.bin",
       work + "/escaped.bin"},
      {"bare name, relative to wherever the program runs",
       {"escaped.bin"},
       "",
       "escaped.bin",
       fs::current_path().string() + "/escaped.bin"},
      {"a good file before the refused one is not fetched either",
       {"%MAIN_DIR%\\good.bin", "%MAIN_DIR%\\..\\escaped.bin"},
       "",
       "%MAIN_DIR%\\..\\escaped.bin",
       config_.Path() + "/Merolux/escaped.bin"},
  };
  // Counts over all rows, so each source has a name of its own in the server's log: the six rows
  // with one target use 0 to 5, the last row 6 and 7.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = MakeUpdater();
    updater->AbsoluteTargetRoot = c.root;
    std::vector<FileSpec> files;
    std::vector<std::string> sources;
    for (const auto& target : c.targets) {
      sources.push_back("refused-" + std::to_string(n++) + ".bin");
      files.push_back({"F" + std::to_string(files.size()), Serve(sources.back(), "payload"), target});
    }
    updater->URL = Serve("Devlift.ini", Descriptor("2.0", files));
    // The check accepts the descriptor; targets are judged only when the download starts.
    ASSERT_TRUE(updater->CheckForUpdate());
    const std::string before = ServerRequests(*server_);

    const std::string error = ErrorOf([&] { updater->DownloadUpdate(); });
    // The message quotes the target as the descriptor writes it, before the marker is replaced,
    // and the colon after it makes sure that the whole target was named.
    EXPECT_EQ(error.rfind("Refused target " + c.refused + ":", 0), 0u) << error;
    EXPECT_FALSE(Exists(c.outside));
    // Matters in the last row: every target is judged before the first request, so a refused entry
    // also keeps back the good one listed ahead of it.
    EXPECT_FALSE(Exists(UpdatesDir() + "good.bin"));
    const std::string requests = ServerRequests(*server_).substr(before.size());
    for (const auto& source : sources) EXPECT_EQ(requests.find(source), std::string::npos) << requests;
    EXPECT_TRUE(starts_.empty());
  }
}

TEST_F(UpdaterTest, PiecesOfEndedDownloadsAreRemovedWhenADownloadStarts) {
  test::ChildProcess ended({"/bin/true"});
  // After the wait the process is gone from the system and its id belongs to no running program,
  // which is how the updater tells a leftover piece from one still being written.
  ended.Wait();
  const std::string dead = std::to_string(ended.Pid()), alive = std::to_string(getpid());
  struct Case {
    const char* name;
    std::string file;  // in the updates directory
    bool kept;
  };
  // A piece is named after its target with the process id, a dash, a number and .part added. Only
  // names of exactly that form whose process has ended are removed, whatever file they belong to,
  // so os.zip.x123-0.part and notes.part stay.
  const Case cases[] = {
      {.name = "piece of a killed run left forever", .file = "os.zip." + dead + "-0.part", .kept = false},
      {.name = "piece of another file of a killed run left", .file = "help.html." + dead + "-12.part", .kept = false},
      {.name = "download in progress of a running process removed",
       .file = "os.zip." + alive + "-3.part",
       .kept = true},
      {.name = "a file that merely ends in .part removed", .file = "notes.part", .kept = true},
      {.name = "a name without a process id removed", .file = "os.zip.x" + dead + "-0.part", .kept = true},
      {.name = "a name without a piece number removed", .file = "os.zip." + dead + ".part", .kept = true},
      {.name = "the file a piece belongs to removed", .file = "os.zip", .kept = true},
  };
  fs::create_directories(UpdatesDir());
  for (const auto& c : cases) WriteFile(UpdatesDir() + c.file, c.name);
  auto updater = MakeUpdater();
  // The file downloaded is unrelated to the pieces, which shows that the cleaning covers the
  // directory and not just pieces of the current target.
  updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"X", Serve("x", "content"), "%MAIN_DIR%\\x"}}));
  ASSERT_TRUE(updater->CheckForUpdate());
  // The check must leave all of them alone; the removal belongs to the start of DownloadUpdate.
  for (const auto& c : cases) EXPECT_TRUE(Exists(UpdatesDir() + c.file)) << "removed by the check alone: " << c.name;
  ASSERT_TRUE(updater->DownloadUpdate());
  EXPECT_EQ(ReadFile(UpdatesDir() + "x"), "content");
  for (const auto& c : cases) EXPECT_EQ(Exists(UpdatesDir() + c.file), c.kept) << c.name;
}

TEST_F(UpdaterTest, InstalledVersionDecidesWhatIsOffered) {
  struct Case {
    const char* name;
    std::string current;
    std::string latest;
    std::string mask;
    bool ignoreCurrent;
    bool offered;
  };
  const Case cases[] = {
      {"absent fourth field sorting above 0", "2.0.1", "2.0.1.0", "*", false, true},
      {"equal version offered", "2.0.1.0", "2.0.1.0", "*", false, false},
      {"older latest offered", "2.1", "2.0.9.9", "*", false, false},
      {"forced update compares versions", "2.0.1.0", "2.0.1.0", "*", true, true},
      {"empty current version not taken as the lowest", "", "0.0.0.1", "*", false, true},
      {"numbered mask matching an empty current version", "", "0.0.0.1", "0.*", false, false},
      {"mask of another major version matching", "3.0.0.2", "4.0", "2.*", false, false},
      {"mask number matching an absent field", "2.0.1", "3.0", "2.0.1.5", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = MakeUpdater(c.current);
    // Drops the comparison with the installed version, so the same version can be offered again.
    updater->IgnoreCurrentVersion = c.ignoreCurrent;
    updater->URL = Serve("Devlift.ini", Descriptor(c.latest, {{"X", "http://x/x", "/t/x"}}, {}, c.mask));
    EXPECT_EQ(updater->CheckForUpdate(), c.offered);
    // The latest version is filled in even when nothing is offered, so a caller can show it next
    // to the installed one.
    EXPECT_EQ(updater->LatestVersion(), c.latest);
  }
}

TEST_F(UpdaterTest, MalformedVersionEndsTheCheckWithAnError) {
  struct Case {
    const char* name;
    std::string current;
    std::string latest;
    std::string mask;
  };
  // Each row spoils one of the three places a version is read from and leaves the other two valid,
  // so it is clear which one raised the error.
  const Case cases[] = {
      {"empty field in the latest version", "1.0", "2..0", "*"},
      {"letters in the installed version", "1.0beta", "2.0", "*"},
      {"letters in the mask", "1.0", "2.0", "x.*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = MakeUpdater(c.current);
    updater->URL = Serve("Devlift.ini", Descriptor(c.latest, {{"X", "http://x/x", "/t/x"}}, {}, c.mask));
    EXPECT_THROW(updater->CheckForUpdate(), VersionFormatError);
    // The versions are judged before the file list is extended, so a caller that catches the error
    // finds no half-read entries.
    EXPECT_EQ(updater->UpdateFilename(0), "") << "nothing appended by a failed check";
  }
}

TEST_F(UpdaterTest, EmptyOrForeignDescriptorReadsAsVersionZero) {
  auto updater = MakeUpdater();
  for (const std::string body : {"", "<html>not an ini file</html>"}) {
    updater->URL = Serve("Devlift.ini", body);
    EXPECT_FALSE(updater->CheckForUpdate());
    EXPECT_EQ(updater->LatestVersion(), "0");
  }
}

// A descriptor offering one file, padded with comment lines to size bytes.
std::string DescriptorOfSize(size_t size) {
  std::string text = Descriptor("2.0", {{"X", "http://x/x", "/t/x"}});
  // Each padding line has 101 bytes: the semicolon, 99 letters and the line end. After the loop at
  // most 100 bytes are left, and the last line takes them exactly: with 40 left, it is a
  // semicolon, 38 letters and a line end. At least 2 have to be left, because the subtraction is
  // unsigned.
  const std::string line = ";" + std::string(99, 'p') + "\n";
  while (text.size() + line.size() <= size) text += line;
  text += ";" + std::string(size - text.size() - 2, 'p') + "\n";
  EXPECT_EQ(text.size(), size);
  return text;
}

TEST_F(UpdaterTest, DescriptorAboveOneMebibyteIsRefusedUnread) {
  struct Case {
    const char* name;
    bool fromFolder;
    size_t size;
    bool accepted;
  };
  const Case cases[] = {
      {"server, at the limit", false, kMaxDescriptorBytes, true},
      {"server, one byte more", false, kMaxDescriptorBytes + 1, false},
      {"server, far more", false, 5 * kMaxDescriptorBytes, false},
      {"folder, at the limit", true, kMaxDescriptorBytes, true},
      {"folder, one byte more", true, kMaxDescriptorBytes + 1, false},
  };
  // Ties the constant to the number written out in the expected message below; a change of one has
  // to be made in both.
  EXPECT_EQ(kMaxDescriptorBytes, 1u << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = MakeUpdater();
    const std::string text = DescriptorOfSize(c.size);
    std::string source;
    if (c.fromFolder) {
      source = work_ / "folder.ini";
      WriteFile(source, text);
      updater->URL = "file://" + source;
    } else {
      source = updater->URL = Serve("big.ini", text);
    }
    // The rows share one stored path, and a copy left by the row before could be parsed in place
    // of a refused descriptor.
    fs::remove(updater->UpdateFile);
    if (c.accepted) {
      EXPECT_TRUE(updater->CheckForUpdate());
      EXPECT_EQ(updater->LatestVersion(), "2.0");
      continue;
    }
    EXPECT_EQ(ErrorOf([&] { updater->CheckForUpdate(); }),
              "Descriptor " + source + " is larger than the limit of 1048576 bytes; it was not read");
    EXPECT_EQ(updater->LatestVersion(), "");
    EXPECT_EQ(updater->UpdateFilename(0), "") << "nothing parsed";
    // Both outcomes are allowed, an absent file and an empty one, since the HTTP path may create
    // the file before the size is known.
    if (Exists(updater->UpdateFile)) {
      EXPECT_EQ(ReadFile(updater->UpdateFile), "") << "no part of it kept";
    }
  }
}

TEST_F(UpdaterTest, DescriptorThatCouldNotBeReadLeavesNoLatestVersionOfAnEarlierCheck) {
  // A job checks the OS descriptor, then the application's with the same
  // updater, deleting the stored copy in between.
  struct Case {
    const char* name;
    // Changes the updater after its successful first check, so the second check fails in the row's
    // own way: by the URL, by the place of storage, or by both being set anew.
    std::function<void(TUpdater&)> prepare;
  };
  const Case cases[] = {
      {"missing from the local folder", [&](TUpdater& u) { u.URL = "file://" + (work_ / "missing.ini"); }},
      {"local folder gone", [&](TUpdater& u) { u.URL = "file://" + (work_ / "gone/app.ini"); }},
      {"no place to store it",
       [&](TUpdater& u) {
         u.URL = Serve("app.ini", Descriptor("3.0", {{"A", "http://x/a", "/t/a"}}));
         u.UpdateFile = work_ / "no-such-folder/app.ini";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = MakeUpdater();
    const std::string os = work_ / "os.ini";
    WriteFile(os, Descriptor("5.0", {{"O", "http://x/o", "/t/o"}}));
    updater->URL = "file://" + os;
    ASSERT_TRUE(updater->CheckForUpdate());
    ASSERT_EQ(updater->LatestVersion(), "5.0");
    updater->ClearFileList();
    // Without this the copy of the first descriptor would still be there and would be parsed again
    // when the source is missing, as an earlier test shows.
    fs::remove(updater->UpdateFile);

    c.prepare(*updater);
    EXPECT_FALSE(updater->CheckForUpdate());
    // The field has to be emptied by the failed check itself, because ClearFileList removes only
    // the file list.
    EXPECT_EQ(updater->LatestVersion(), "") << "the OS's version is not the application's";
    EXPECT_EQ(updater->UpdateFilename(0), "");
  }
}

class UpdaterProxyTest : public UpdaterTest {
 protected:
  // Built with the fixture, so each test has a running proxy and a log of its own.
  test::TinyProxy proxy_;
};

TEST_F(UpdaterProxyTest, DescriptorAndFilesComeThroughTheProxy) {
  const std::string target = work_ / "app.bin";
  const std::string data = Payload(200000, 'p');
  auto updater = MakeUpdater();
  updater->ProxyServer = "127.0.0.1";
  updater->ProxyPort = std::to_string(proxy_.Port());
  updater->URL = Serve("Devlift.ini", Descriptor("2.0", {{"App", Serve("app.bin", data), target}}));
  ASSERT_TRUE(updater->CheckForUpdate());
  ASSERT_TRUE(updater->DownloadUpdate());
  EXPECT_EQ(ReadFile(target), data);
  // The server can also be reached directly, so correct contents do not prove that the proxy was
  // used; its log has to show both addresses.
  const std::string log = proxy_.LogText();
  EXPECT_NE(log.find(name_ + "/Devlift.ini"), std::string::npos) << log;
  EXPECT_NE(log.find(name_ + "/app.bin"), std::string::npos) << log;
}

}  // namespace
}  // namespace devlift

namespace devlift {
namespace {

// The program's own update from a signed source: a file that does not match
// its Sha256 never replaces anything, and FileCopy is not started.
TEST_F(UpdaterTest, SignedProgramUpdateStartsFileCopyOnlyForMatchingFiles) {
  TempDir keyDir;
  const auto keys = test::MakeMinisignKeys(keyDir.Path(), "site");
  struct Case {
    const char* name;
    std::string served;  // what the server sends for the program
    bool signedDescriptor;
    std::string error;  // empty: FileCopy starts
  };
  const std::string program = "new program";
  // The changed program has 12 bytes against the 11 stated, which the size margin lets through, so
  // it is the hash that has to stop it.
  const Case cases[] = {
      {"matching program", program, true, ""},
      {"changed program", "evil program", true, "does not match the Sha256"},
      {"descriptor without its signature", program, false, "Devlift.ini is not signed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    starts_.clear();
    const std::string source = Serve("devlift", c.served);
    // Taken from the intended program and not from what the row serves, so in the second row the
    // descriptor and the file disagree.
    const std::string expected = test::Sha256Hex(program);
    std::string descriptor = Descriptor("2.0", {{"Program", source, out / "devlift", 11, 1}});
    // Lands in the [Program] section, which is the last one Descriptor wrote.
    descriptor += "Sha256=" + expected + "\n";
    WriteFile(*root_ / (name_ + "/Devlift.ini"), descriptor);
    // Removes the signature of the row before, which would otherwise make the unsigned row fail
    // for another reason. The new one is made after the text is final, because any later change
    // would invalidate it.
    fs::remove(*root_ / (name_ + "/Devlift.ini.minisig"));
    if (c.signedDescriptor) test::MinisignSign(keys, *root_ / (name_ + "/Devlift.ini"));
    auto updater = MakeUpdater();
    updater->AbsoluteTargetRoot = out.Path();
    // Setting the key is what makes the updater demand a signature and a matching hash; the other
    // tests leave it unset and serve unsigned descriptors.
    updater->TrustedKey = ReadPublicKeyFile(keys.PublicKey);
    updater->URL = Url("Devlift.ini");
    try {
      ASSERT_TRUE(updater->CheckForUpdate());
      updater->DownloadUpdate();
      // Reached only when nothing was thrown, which is right for the row without an expected error
      // alone.
      EXPECT_TRUE(c.error.empty());
      EXPECT_EQ(starts_.size(), 1u);
      // The program still lies under its .temp name, because StartProcess only records the call
      // and nothing moves the file.
      EXPECT_EQ(ReadFile(out / "devlift.temp"), program);
    } catch (const SignatureError& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      // Needed beside the search above: an empty expected text is found in every message, so an
      // error in the good row would otherwise go unnoticed.
      EXPECT_FALSE(c.error.empty()) << error.what();
      EXPECT_TRUE(starts_.empty());
      EXPECT_FALSE(Exists(out / "devlift.temp"));
    }
  }
}

}  // namespace
}  // namespace devlift
