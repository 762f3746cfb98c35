// Where devlift-cli takes the device password from, and where the password
// never shows: argument lists, job logs, the output, other processes.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CliFixture.h"
#include "support/ProcessPrivacy.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

const char kWarning[] =
    "warning: --password is visible to every user in the process list; use --password-file or DEVLIFT_PASSWORD\n";
const std::string kPassword = SimDevice::kPassword;

// Every file the folder holds, joined.
std::string AllFilesIn(const std::string& folder) {
  std::string all;
  for (const auto& entry : fs::directory_iterator(folder)) all += ReadFile(entry.path());
  return all;
}

class PasswordTest : public CliTest {
 protected:
  // check against the device with the password options given, a job log and a local source.
  std::vector<std::string> Check(const SimDevice& device, const std::vector<std::string>& passwordOptions) const {
    std::vector<std::string> args = {"check", "--ip",         device.Address(), "--user",        SimDevice::kUser,
                                     "--log", logDir_.Path(), "--source",       source_->Local()};
    args.insert(args.end(), passwordOptions.begin(), passwordOptions.end());
    return args;
  }
  std::string PasswordFile(const std::string& content) const {
    WriteFile(files_ / "password", content);
    return files_ / "password";
  }

  TempDir logDir_;
  TempDir files_;
};

TEST_F(PasswordTest, EverySourceReachesTheDeviceAndOnlyTheCommandLineIsWarnedOf) {
  source_->Add(kCallvaultOs);
  auto device = StartSimDevice();
  struct Case {
    const char* name;
    std::string file;  // the password file's content, when the row uses one
    std::vector<std::string> options;
    std::string input;  // standard input
    std::map<std::string, std::string> env;
    int exitCode = 0;
    bool warned = false;
  } cases[] = {
      {.name = "file ending with \\n", .file = kPassword + "\n", .options = {"--password-file"}},
      {.name = "file ending with \\r\\n", .file = kPassword + "\r\n", .options = {"--password-file"}},
      {.name = "file without a line end", .file = kPassword, .options = {"--password-file"}},
      {.name = "only the first line counts", .file = kPassword + "\nsecond\n", .options = {"--password-file"}},
      {.name = "standard input", .options = {"--password-file", "-"}, .input = kPassword + "\r\n"},
      {.name = "the file wins over a wrong DEVLIFT_PASSWORD",
       .file = kPassword + "\n",
       .options = {"--password-file"},
       .env = {{"DEVLIFT_PASSWORD", "wrong"}}},
      {.name = "a wrong password in the file is refused",
       .file = "wrong\n",
       .options = {"--password-file"},
       .exitCode = 1},
      {.name = "DEVLIFT_PASSWORD", .env = {{"DEVLIFT_PASSWORD", kPassword}}},
      {.name = "--password, with the warning", .options = {"--password", kPassword}, .warned = true},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.file.empty()) c.options.push_back(PasswordFile(c.file));
    const size_t logins = device->Events("login").size();
    const auto result = RunProgram(CliArgv(Check(*device, c.options)), CliEnv(c.env), c.input);
    EXPECT_EQ(result.ExitCode, c.exitCode) << result.Err;
    EXPECT_EQ(device->Events("login").size(), logins + (c.exitCode == 0 ? 1 : 0)) << "the device took the password";
    EXPECT_EQ(result.Err.rfind(kWarning, 0) == 0, c.warned) << result.Err;
    EXPECT_FALSE(Contains(result.Out + result.Err, kPassword));
    const std::string logs = AllFilesIn(logDir_.Path());
    EXPECT_TRUE(Contains(logs, "PASS ****")) << logs;
    EXPECT_FALSE(Contains(logs, kPassword)) << logs;
  }
}

TEST_F(PasswordTest, AnUnusablePasswordFileIsWrongUsage) {
  auto device = StartSimDevice();
  const std::string missing = files_ / "missing";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    std::string message;
  } cases[] = {
      {.name = "both options",
       .options = {"--password", kPassword, "--password-file", PasswordFile(kPassword)},
       .message = "devlift-cli check: --password excludes --password-file"},
      {.name = "a missing file",
       .options = {"--password-file", missing},
       .message = "--password-file: cannot read " + missing + ": No such file or directory"},
      {.name = "a folder",
       .options = {"--password-file", files_.Path()},
       .message = "--password-file: cannot read " + files_.Path() + ": it is a folder"},
      {.name = "an empty first line",
       .options = {"--password-file", PasswordFile("\n" + kPassword + "\n")},
       .message = "--password-file: the first line of " + files_ / "password" + " holds no password"},
      {.name = "empty standard input",
       .options = {"--password-file", "-"},
       .message = "--password-file: the first line of standard input holds no password"},
      {.name = "no file named", .options = {"--password-file"}, .message = "--password-file: 1 required FILE missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = RunProgram(CliArgv(Check(*device, c.options)), CliEnv(), c.input);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_TRUE(Contains(result.Err, c.message + "\nusage: devlift-cli check")) << result.Err;
    EXPECT_EQ(result.Out, "");
  }
  EXPECT_TRUE(device->Events("login").empty());
  EXPECT_TRUE(fs::is_empty(logDir_.Path())) << "no job ran";
}

// Runs a program on a pseudo-terminal that is its controlling terminal and
// its standard input and error, with standard output into the file outPath.
// Once "Password for " shows, types the password and Enter. Out holds what
// the terminal got; the program is killed when it stays silent 30 seconds.
const char* const kPromptScript = R"(
import os, pty, select, signal, sys
out_path, password, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
pid, master = pty.fork()
if pid == 0:
    os.dup2(os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
    os.execv(argv[0], argv)
data, typed = b'', False
while True:
    ready, _, _ = select.select([master], [], [], 30)
    if not ready:
        os.kill(pid, signal.SIGKILL)
        break
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
    if not typed and b'Password for ' in data:
        os.write(master, password.encode() + b'\n')
        typed = True
sys.stdout.buffer.write(data)
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
)";

TEST_F(PasswordTest, OnATerminalWithoutAPasswordTheJobCommandsAskForItWithoutEcho) {
  source_->Add(kCallvaultOs);
  auto device = StartSimDevice();
  WriteFile(files_ / "fleet.csv", "address,user\n" + device->Address() + "," + SimDevice::kUser + "\n");
  const std::vector<std::string> login = {"--ip", device->Address(), "--user", SimDevice::kUser};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool asked;
    int exitCode;
    std::string err;  // on the terminal after the prompt
  } cases[] = {
      {"check", {"check", "--source", source_->Local(), "--json"}, true, 0, ""},
      {"update", {"update", "--source", source_->Local(), "--activate", "no"}, true, 0, "Uploading boot.cfg"},
      {"activate", {"activate"}, true, 0, "Activating the update"},
      {"a fleet never asks",
       {"fleet", files_ / "fleet.csv", "--check-only", "--source", source_->Local()},
       false,
       1,
       "Password or username wrong"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    if (c.args.front() != "fleet") c.args.insert(c.args.begin() + 1, login.begin(), login.end());
    const size_t logins = device->Events("login").size();
    std::vector<std::string> argv = {Python(), "-c", kPromptScript, files_ / "out", kPassword};
    for (const auto& arg : CliArgv(c.args)) argv.push_back(arg);
    const auto result = RunProgram(argv, CliEnv());
    EXPECT_EQ(result.ExitCode, c.exitCode) << result.Out;
    const std::string prompt = "Password for " + std::string(SimDevice::kUser) + "@" + device->Address() + ": ";
    EXPECT_EQ(Contains(result.Out, prompt), c.asked) << result.Out;
    EXPECT_EQ(device->Events("login").size() > logins, c.asked) << "the device took the typed password";
    EXPECT_FALSE(Contains(result.Out, kPassword)) << "echoed: " << result.Out;
    EXPECT_FALSE(Contains(ReadFile(files_ / "out"), kPassword));
    EXPECT_TRUE(Contains(result.Out, c.err)) << result.Out;
    if (c.args.back() == "--json") {
      EXPECT_EQ(ParseJson(ReadFile(files_ / "out"))["Outcome"], "offer");
    }
  }
}

// Waits until the device has taken a login; false when none came.
bool AwaitLogin(const SimDevice& device) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (device.Events("login").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !device.Events("login").empty();
}

// Stops a child of the test; false when it had ended instead.
bool Stop(const ChildProcess& child) {
  if (kill(child.Pid(), SIGSTOP) != 0) return false;
  int status = 0;
  while (waitpid(child.Pid(), &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  return WIFSTOPPED(status);
}

TEST_F(PasswordTest, WhileConnectedThePasswordIsInNoArgumentListAndTheProcessIsClosed) {
  // The program runs as a user other than root, whose processes the kernel
  // can close to each other; its folders are open to that user.
  for (const std::string& folder : {home_->Path(), sourceDir_->Path(), files_.Path(), logDir_.Path()})
    fs::permissions(folder, fs::perms::all);
  const auto prefix = UnprivilegedPrefix();
  auto asUser = [&](const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <\"$IN\" 2>/dev/null"};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  };
  WriteFile(files_ / "input", "");
  // The check itself: the same user's process that holds no password is open.
  ChildProcess open(asUser({"/bin/sh", "-c", "echo started; exec sleep 60"}), {{"IN", files_ / "input"}});
  ASSERT_EQ(open.ReadLine(std::chrono::seconds(60)), "started");
  ASSERT_EQ(SeenDumpable(open.Pid()), true);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    std::map<std::string, std::string> env;
    bool fleet = false;  // the device is the one line of a fleet file, with its password
  } cases[] = {
      {.name = "a password file", .options = {"--password-file", PasswordFile(kPassword + "\n")}},
      {.name = "standard input", .options = {"--password-file", "-"}, .input = kPassword + "\n"},
      {.name = "DEVLIFT_PASSWORD", .env = {{"DEVLIFT_PASSWORD", kPassword}}},
      {.name = "a fleet file", .fleet = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device takes the login, then never answers: the program stays connected.
    auto device = StartSimDevice({.Extra = {"--stall-after-login"}});
    WriteFile(files_ / "input", c.input);
    WriteFile(files_ / "fleet.csv", "address,user,password\n" + device->Address() + ",tech," + kPassword + "\n");
    const std::vector<std::string> args =
        c.fleet ? std::vector<std::string>{"fleet",        files_ / "fleet.csv", "--check-only",  "--log",
                                           logDir_.Path(), "--source",           source_->Local()}
                : Check(*device, c.options);
    auto env = CliEnv(c.env);
    env["IN"] = files_ / "input";
    ChildProcess cli(asUser(CliArgv(args)), env);
    ASSERT_TRUE(AwaitLogin(*device)) << "the device never took the password";
    // Stopped, it cannot give up on the silent device while it is looked at.
    ASSERT_TRUE(Stop(cli)) << "the program had already ended";

    const std::string cmdline = ReadFile("/proc/" + std::to_string(cli.Pid()) + "/cmdline");
    EXPECT_TRUE(Contains(cmdline, "devlift-cli")) << cmdline;
    EXPECT_FALSE(Contains(cmdline, kPassword)) << cmdline;
    EXPECT_EQ(SeenDumpable(cli.Pid()), false) << "the process holding the password is open to its user";
    cli.Kill();
    EXPECT_FALSE(Contains(AllFilesIn(logDir_.Path()), kPassword));
  }
}

}  // namespace
}  // namespace devlift::test
