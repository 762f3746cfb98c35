// The job log that --log DIR writes for check, update and fleet.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "CliFixture.h"
#include "history/HistoryStore.h"
#include "support/LoopbackServers.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

// "2026-01-31 23:59:58.123  " in front of every line.
bool StartsWithTimestamp(const std::string& line) {
  // A d stands for any digit and every other character for itself. The pattern is 25 characters
  // long: 10 for the date, a space, 12 for the time and two spaces.
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd  ";
  // A line of exactly 25 characters is refused too, because a time stamp with no entry behind it
  // is not a log line.
  if (line.size() <= shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII.
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    // Only the shape is checked, not the calendar: month 99 would pass.
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

// The log lines without their time stamps.
std::vector<std::string> Entries(const std::string& log) {
  std::vector<std::string> entries;
  for (const auto& line : Lines(log)) {
    EXPECT_TRUE(StartsWithTimestamp(line)) << line;
    // 25 is the length of the pattern in StartsWithTimestamp. A line too short to cut is kept
    // whole, so it still shows up in the entries after the check above has reported it.
    entries.push_back(line.size() > 25 ? line.substr(25) : line);
  }
  return entries;
}

// Compares whole entries, so text that merely contains the wanted entry does not count. Tests that
// know only the beginning use rfind(..., 0) == 0 instead.
bool HasEntry(const std::vector<std::string>& entries, const std::string& entry) {
  for (const auto& e : entries)
    if (e == entry) return true;
  return false;
}

// Every file below folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> files;
  // With the error code, a folder that does not exist gives an end iterator and so an empty set
  // instead of an exception. Folders themselves are not listed, only the regular files in them.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files.insert(fs::relative(it->path(), folder).string());
  return files;
}

// Logs go to a folder of their own, apart from home_, so a test can list exactly what --log
// produced without the program's working files in between.
class JobLogTest : public CliTest {
 protected:
  std::string LogPath(const SimDevice& device) const {
    return logDir_.Path() + "/127.0.0.1_" + std::to_string(device.Port()) + ".log";
  }
  TempDir logDir_;
};

TEST_F(JobLogTest, UpdateLogsStagesEveryCommandAndReplyRequestsAndTheOutcome) {
  // The source folder is served over HTTP here, and the updates are added with the server's URL,
  // so that descriptors and archives are fetched by requests the log can show.
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultOs, server.BaseUrl());
  source_->Add(kCallvaultApp, server.BaseUrl());
  auto device = StartSimDevice();
  auto args = Login(*device);
  args.insert(args.begin(), "update");
  args.insert(args.end(), {"--server", server.BaseUrl(), "--activate", "yes", "--log", logDir_.Path()});
  const auto result = Cli(args);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;

  // Comparing the full set also catches a stray second file beside the log.
  EXPECT_EQ(FilesBelow(logDir_.Path()), std::set<std::string>{fs::path(LogPath(*device)).filename().string()});
  const std::string log = ReadFile(LogPath(*device));
  const auto entries = Entries(log);
  ASSERT_FALSE(entries.empty());

  // Every command the device received, in its order (the device shows PASS masked too).
  std::vector<std::string> sent;
  // The prefix "FTP > " is 6 characters long, and cutting it leaves the bare command as the device
  // saw it.
  for (const auto& entry : entries)
    if (entry.rfind("FTP > ", 0) == 0) sent.push_back(entry.substr(6));
  std::vector<std::string> received;
  for (const auto& event : device->Events("command")) received.push_back(event["line"]);
  // Equality of both lists proves more than the samples below: a command that is missing, logged
  // twice or out of order fails here.
  EXPECT_EQ(sent, received);

  for (const std::string& entry : {
           "stage: Connecting to " + device->Address(),
           std::string("FTP < 220 Device FTP server ready."),
           std::string("FTP > PASS ****"),
           std::string("FTP < 230 Login successful."),
           std::string("FTP < 226-CVA-OS 4.1.0.0 build 42"),
           std::string("FTP < CPU AT91R40008 64MHz Desktop"),
           std::string("stage: Checking for Operation System Update"),
           "GET " + server.Url("softwupd/CVAi64hd.ini") + " -> 200",
           "GET " + server.Url("files/os420.zip") + " -> 200",
           "GET " + server.Url("files/app610.zip") + " -> 200",
           std::string("stage: Updating device Uploading rootfs.img to Callvault 110"),
           std::string("FTP > STOR prompts.dat"),
           std::string("FTP > LIST [K]20593137"),
       })
    EXPECT_TRUE(HasEntry(entries, entry)) << entry << "\n" << log;
  // The outcome must be the last entry, so nothing may be logged after the job has been judged.
  EXPECT_EQ(entries.back(), "outcome: updated");
  EXPECT_FALSE(Contains(log, SimDevice::kPassword));
  // The history names the log, so the history window can open it.
  HistoryStore store(HistoryFile());
  const auto jobs = store.Jobs({});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].LogPath, LogPath(*device));
}

TEST_F(JobLogTest, TheReportRequestsDebugLineIsLoggedAndWithVerboseShownOnStandardError) {
  source_->Add(kCallvaultOs);
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool onStandardError;
  } cases[] = {
      {"without --verbose: the job log only", {}, false},
      {"with --verbose: standard error too", {"--verbose"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own device and so a session that starts afresh.
    auto device = StartSimDevice();
    auto args = Login(*device);
    args.insert(args.begin(), "check");
    args.insert(args.end(), {"--source", source_->Local(), "--log", logDir_.Path()});
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const auto result = Cli(args);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    // Comparing with the flag tests both directions: the line must appear with --verbose and must
    // be absent without it.
    EXPECT_EQ(Contains(result.Err, "debug: Test report2\n"), c.onStandardError) << result.Err;
    EXPECT_FALSE(Contains(result.Out, "Test report2")) << "standard output holds the result only";
    // In the log between the step's stage and the report command.
    const auto entries = Entries(ReadFile(LogPath(*device)));
    const auto at = [&](const std::string& entry) { return std::find(entries.begin(), entries.end(), entry); };
    const auto debug = at("debug: Test report2");
    // This stops the test if the line is missing, since debug would then be the end iterator and
    // the order checks would mean nothing.
    ASSERT_NE(debug, entries.end());
    // A missing stage entry fails as well: at then returns the end, which is not before debug.
    EXPECT_LT(at("stage: Checking current version of device Retrieving device configuration"), debug);
    EXPECT_LT(debug, at("FTP > TEST REPORT2"));
    // A later device may be given the same port and thereby the same log path, so this case's log
    // must not be there for the next one to read.
    fs::remove(LogPath(*device));
  }
}

TEST_F(JobLogTest, ThePasswordNeverAppears) {
  source_->Add(kCallvaultOs);
  // Three ways the password could leak: in the error of a refused login, in a reply of the device
  // that repeats it, and on the path of a broken transfer.
  struct Case {
    const char* name;
    DeviceProfile kind;
    std::string outcome;  // the last entry
  } cases[] = {
      {"login refused",
       {.Extra = {"--refuse-login"}},
       "outcome: failed (Password or username wrong  ErrorMessage : Login refused: 530 Login refused.)"},
      {"the device echoes it in a reply line",
       {.ReportLines = {"Hard Disk 40 GB", std::string("Set up with ") + SimDevice::kPassword}},
       "outcome: updated"},
      {"the upload breaks off",
       {.Extra = {"--drop-mid-transfer", "--faults-after-sessions", "1"}},
       "outcome: failed (Uploading update failed.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = StartSimDevice(c.kind);
    auto args = Login(*device);
    args.insert(args.begin(), "update");
    args.insert(args.end(), {"--source", source_->Local(), "--activate", "no", "--log", logDir_.Path()});
    // The exit code is left alone because the cases differ in it; the outcome entry in the log
    // tells them apart.
    const auto result = Cli(args);
    const std::string log = ReadFile(LogPath(*device));
    EXPECT_FALSE(Contains(log, SimDevice::kPassword)) << log;
    EXPECT_FALSE(Contains(result.Out + result.Err, SimDevice::kPassword));
    // The masked command shows that the login was reached and logged. Without it, the absence of
    // the password could just mean an empty log.
    EXPECT_TRUE(Contains(log, "FTP > PASS ****\n")) << log;
    // Multi-line messages stay inside their entry: the log ends with the outcome.
    EXPECT_TRUE(Contains(log, "  " + c.outcome + "\n")) << log;
    // The tail is the outcome plus its line break: for "outcome: updated", 16 characters, the last
    // 17 of the log are compared.
    EXPECT_EQ(log.substr(log.size() - c.outcome.size() - 1), c.outcome + "\n");
  }
}

TEST_F(JobLogTest, AFailedRequestIsLoggedWithItsStatus) {
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultOs, server.BaseUrl());  // no application descriptor on the server
  auto device = StartSimDevice();
  auto args = Login(*device);
  args.insert(args.begin(), "check");
  args.insert(args.end(), {"--server", server.BaseUrl(), "--log", logDir_.Path()});
  const auto result = Cli(args);
  EXPECT_EQ(result.ExitCode, 1);
  const auto entries = Entries(ReadFile(LogPath(*device)));
  bool found = false;
  // Only the beginning is compared, so any detail after the status is left open.
  for (const auto& entry : entries)
    found = found || entry.rfind("GET " + server.Url("softwupd/CV110.ini") + " -> HTTP 404", 0) == 0;
  EXPECT_TRUE(found) << ReadFile(LogPath(*device));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().rfind("outcome: failed (", 0), 0u) << entries.back();
}

TEST_F(JobLogTest, WithoutLogNothingBeyondTheWorkingFilesIsWritten) {
  source_->Add(kCallvaultOs);
  auto device = StartSimDevice();
  TempDir cwd;
  // In sh -c the first argument after the script is $0, here the program, and the rest are "$@".
  // Passing the folder in the environment avoids quoting it inside the script, and exec makes the
  // program's exit code the one that is seen.
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$CWD\" && exec \"$0\" \"$@\""};
  auto args = Login(*device);
  args.insert(args.begin(), "update");
  args.insert(args.end(), {"--source", source_->Local(), "--activate", "yes"});
  for (const auto& arg : CliArgv(args)) argv.push_back(arg);
  auto env = CliEnv();
  env["CWD"] = cwd.Path();
  const auto result = RunProgram(argv, env);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;

  EXPECT_TRUE(FilesBelow(cwd.Path()).empty());
  // The job's working files, all in its own folder.
  const std::string job = JobFolder(*device).substr(home_->Path().size() + 1);
  // The job history is kept, in the per-user state folder.
  std::set<std::string> expected = {"Merolux/Devlift/jobs/.jobs.lock", "state/Merolux/Devlift/history.sqlite3"};
  // The names are appended directly, so the job folder must end in a slash.
  for (const char* name : {"job.lock", "udev.ini", "boot.tmp", "tmp.dir", "os420.zip", "Data/kernel.bin",
                           "Data/rootfs.img", "Data/boot.cfg"})
    expected.insert(job + name);
  // The set is compared as a whole: a file too many fails just like one too few, so a new working
  // file has to be added to this list.
  EXPECT_EQ(FilesBelow(home_->Path()), expected);
}

TEST_F(JobLogTest, FleetWritesOneLogPerDeviceWithItsOwnSessionOnly) {
  source_->Add(kCallvaultOs);
  auto first = StartSimDevice();
  auto second = StartSimDevice(kVoxharbor);
  auto refusing = StartSimDevice({.Extra = {"--refuse-login"}});
  std::string csv = "address,user\n";
  // The order here, in devices and in outcomes must stay the same, as the loop below pairs them by
  // index.
  for (const auto* device : {first.get(), second.get(), refusing.get()})
    csv += device->Address() + "," + SimDevice::kUser + "\n";
  WriteFile(home_->Path() + "/fleet.csv", csv);
  const auto result = Cli({"fleet", home_->Path() + "/fleet.csv", "--jobs", "3", "--source", source_->Local(),
                           "--activate", "no", "--log", logDir_.Path()},
                          {{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
  // One refused login is enough to make the whole fleet run exit with 1, although the other two
  // devices end well.
  EXPECT_EQ(result.ExitCode, 1) << result.Err;

  const std::vector<const SimDevice*> devices = {first.get(), second.get(), refusing.get()};
  std::set<std::string> expectedFiles;
  for (const auto* device : devices) expectedFiles.insert(fs::path(LogPath(*device)).filename().string());
  EXPECT_EQ(FilesBelow(logDir_.Path()), expectedFiles);
  const std::string outcomes[] = {"outcome: updated", "outcome: nothing-to-do", "outcome: failed"};
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(devices[i]->Address());
    const std::string log = ReadFile(LogPath(*devices[i]));
    const auto entries = Entries(log);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "stage: Connecting to " + devices[i]->Address());
    // Compared as a beginning, because a failed outcome is followed by its reason in brackets.
    EXPECT_EQ(entries.back().rfind(outcomes[i], 0), 0u) << entries.back();
    for (const auto* other : devices) {
      if (other == devices[i]) continue;
      // The devices differ only in their port, so another device's port in this log would mean
      // that sessions got mixed up.
      EXPECT_FALSE(Contains(log, std::to_string(other->Port()))) << log;
    }
    EXPECT_FALSE(Contains(log, SimDevice::kPassword));
  }
}

TEST_F(JobLogTest, ALogFolderThatCannotBeMadeStopsBeforeTheDevice) {
  auto device = StartSimDevice();
  const std::string blocked = home_->Path() + "/a-file";
  // A regular file stands where a parent folder is needed, so creating the log folder fails for
  // any user.
  WriteFile(blocked, "not a folder");
  WriteFile(home_->Path() + "/fleet.csv", "address,user\n" + device->Address() + ",tech\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"check",
       {"check", "--ip", device->Address(), "--user", "tech", "--log", blocked + "/logs"},
       "Cannot write the job log " + blocked + "/logs/"},
      {"fleet",
       {"fleet", home_->Path() + "/fleet.csv", "--log", blocked + "/logs"},
       "cannot write job logs to " + blocked + "/logs; nothing was run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Cli(c.args, {{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(Contains(result.Err, c.message)) << result.Err;
  }
  // Checked after both cases: a job that cannot keep its log must give up before it logs in.
  EXPECT_TRUE(device->Events("login").empty());
}

TEST_F(JobLogTest, ALinkedLogOrLogFolderIsRefusedAndWhatItPointsAtIsKept) {
  auto device = StartSimDevice();
  TempDir outside;
  WriteFile(outside / "victim", "keep me\n");
  const std::string linkedFolder = home_->Path() + "/linked-logs";
  fs::create_symlink(outside.Path(), linkedFolder);
  WriteFile(home_->Path() + "/fleet.csv", "address,user\n" + device->Address() + ",tech\n");
  const std::string logName = "/127.0.0.1_" + std::to_string(device->Port()) + ".log";
  // The fleet case passes the link with a trailing slash on purpose. Such a path normally resolves
  // to the link's target, so the link must be noticed all the same.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"check, the log a link",
       {"check", "--ip", device->Address(), "--user", "tech", "--log", logDir_.Path()},
       "Cannot write the job log " + logDir_.Path() + logName + ": it is a symbolic link"},
      {"check, the folder a link",
       {"check", "--ip", device->Address(), "--user", "tech", "--log", linkedFolder},
       "Cannot write the job log " + linkedFolder + logName + ": " + linkedFolder + ": it is a symbolic link"},
      {"fleet, the folder a link",
       {"fleet", home_->Path() + "/fleet.csv", "--log", linkedFolder + "/"},
       "cannot write job logs to " + linkedFolder + "/; nothing was run (it is a symbolic link)"},
  };
  // The link sits exactly where the first case would write its log. The other two cases use
  // linkedFolder and never reach it.
  fs::create_symlink(outside / "victim", logDir_.Path() + logName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Cli(c.args, {{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(Contains(result.Err, c.message)) << result.Err;
  }
  EXPECT_TRUE(device->Events("login").empty());
  // Both halves are needed: the unchanged content shows that nothing was written through the
  // linked log, and the file list shows that nothing was created through the linked folder.
  EXPECT_EQ(ReadFile(outside / "victim"), "keep me\n");
  EXPECT_EQ(FilesBelow(outside.Path()), std::set<std::string>{"victim"});
}

TEST_F(JobLogTest, LogsAre0600InFoldersMade0700) {
  source_->Add(kCallvaultOs);
  auto device = StartSimDevice();
  // Neither new nor logs exists yet, so the program has to make two levels, and the mode of both
  // is checked, not just that of the last.
  const std::string folder = logDir_.Path() + "/new/logs";
  auto args = Login(*device);
  args.insert(args.begin(), "check");
  args.insert(args.end(), {"--source", source_->Local(), "--log", folder});
  ASSERT_EQ(Cli(args).ExitCode, 0);
  for (const auto& [path, mode] : std::vector<std::pair<std::string, fs::perms>>{
           {logDir_.Path() + "/new", fs::perms(0700)},
           {folder, fs::perms(0700)},
           {LogPath(*device).replace(0, logDir_.Path().size(), folder), fs::perms(0600)}}) {
    SCOPED_TRACE(path);
    // The modes must match exactly, so rights that are too narrow fail as well as rights that are
    // too wide.
    EXPECT_EQ(fs::status(path).permissions(), mode);
  }
}

}  // namespace
}  // namespace devlift::test
