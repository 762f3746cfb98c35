/*
 * Runs an FTP client over real loopback sockets against a simulated device and compares three
 * views of the same operation: what the client returns, what its events reported, and what the
 * device logged or stored. A test starts a device, often with an option that makes it misbehave,
 * takes a client from the fixture, sets the host and local file names and calls one operation. The
 * fixture's recorder gathers replies, trace lines and progress over the whole test, so tests clear
 * it before they count. Much of the checking concerns the state after a failure: whether the
 * connection is kept or dropped, whether a local file is left, and whether the same client can
 * connect again.
 */
#include "ftp/AsioFtpClient.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FreePort.h"
#include "support/SimDevice.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

using namespace std::chrono_literals;
using test::SimDevice;
using test::TempDir;
namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Accepts several spellings, so the tests depend on the message naming a time-out and not on its
// exact wording.
bool SaysTimedOut(const std::string& message) {
  return Contains(message, "timed out") || Contains(message, "time-out") || Contains(message, "Time-out");
}

// Waits until the device has logged an event of kind; the deadline guards
// against a hang, it is no speed limit.
bool AwaitEvent(const SimDevice& device, const std::string& kind) {
  // The steady clock keeps the deadline right even if the system time is changed while the test
  // waits.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (device.Events(kind).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Accepts TCP connections (the kernel's backlog does) and never says a word.
class SilentListener {
 public:
  // The address is zeroed, so bind gets port 0 and the kernel picks a free port. No accept
  // follows: the kernel completes the handshake for connections in the backlog, and the client
  // then waits for a greeting that does not come.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: getsockname can tell the chosen port only after bind, and it overwrites
    // address with it.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What the client reported while it ran.
struct Recorder {
  std::vector<std::string> Responses;
  std::vector<std::string> Trace;
  // Byte counts in the order they were reported; a finished transfer is expected to end with the
  // size of the file.
  std::vector<uint64_t> Progress;
  std::vector<std::string> BgErrors;
  int Pumps = 0;

  // The handlers keep references to this recorder and to the client, so both must stay where they
  // are while the client can raise events. In the fixture the recorder is a member and outlives
  // the clients local to a test. A test that sets a handler of its own afterwards replaces the
  // recording of that event.
  void Attach(AsioFtpClient& client) {
    // Reads the reply back from the client, so the recording relies on LastResponse being up to
    // date when the event is raised.
    client.OnResponse = [this, &client] { Responses.push_back(client.LastResponse()); };
    client.OnTrace = [this](const std::string& line) { Trace.push_back(line); };
    // The flag is left untouched, so recording progress does not abort a transfer.
    client.OnProgress64 = [this](uint64_t count, bool&) { Progress.push_back(count); };
    client.OnBgException = [this](const std::string& message) { BgErrors.push_back(message); };
    client.Pump = [this] { ++Pumps; };
  }
};

// The base is a parameter because the same helpers serve a suite that runs once per data direction
// and a suite that runs once.
template <class Base>
class ClientFixture : public Base {
 protected:
  virtual bool IsPassive() const = 0;

  // Configure runs first and the settings after it override what it may have set. The time-out of
  // 10 s leaves room for a slow machine; tests about time-outs lower it after connecting, so that
  // the login is not cut short. A buffer of 512 bytes splits even a small file into several
  // pieces.
  std::unique_ptr<AsioFtpClient> MakeClient(const SimDevice& device) {
    auto client = std::make_unique<AsioFtpClient>();
    device.Configure(*client);
    client->Passive = IsPassive();
    client->Timeout = 10s;
    client->BufSize = 512;
    recorder_.Attach(*client);
    return client;
  }
  std::unique_ptr<AsioFtpClient> ConnectedClient(const SimDevice& device) {
    auto client = MakeClient(device);
    // An ASSERT needs a function that returns void, so a failed connect is only noted here and the
    // caller still gets its client.
    EXPECT_TRUE(client->Connect()) << client->ErrorMessage();
    return client;
  }

  // Runs after each test of both suites, so any scenario that uses the recorder also checks that
  // the password stays out of the trace and the background errors, without a line of its own for
  // it.
  void TearDown() override {
    for (const auto& line : recorder_.Trace)
      EXPECT_FALSE(Contains(line, SimDevice::kPassword)) << "password in trace: " << line;
    for (const auto& message : recorder_.BgErrors)
      EXPECT_FALSE(Contains(message, SimDevice::kPassword)) << "password in background error: " << message;
  }

  // Shared by the clients a test creates one after the other; their entries add up until the test
  // clears them.
  Recorder recorder_;
  TempDir local_;
};

// Every case in both directions of the data connection.
class FtpClientTest : public ClientFixture<::testing::TestWithParam<bool>> {
 protected:
  bool IsPassive() const override { return GetParam(); }
};

// Cases whose wire form does not depend on the direction: passive mode only.
class FtpClientPassiveTest : public ClientFixture<::testing::Test> {
 protected:
  bool IsPassive() const override { return true; }
};

// The generator turns the flag into a readable ending, so a failure reads Passive or Active
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Modes, FtpClientTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// --- login

TEST_P(FtpClientTest, LogsInInBinaryModeAndQuits) {
  SimDevice device;
  auto client = ConnectedClient(device);
  EXPECT_TRUE(client->Connected());
  EXPECT_TRUE(client->ErrorMessage().empty());
  EXPECT_EQ(client->LastResponse().substr(0, 4), "200 ") << "the reply to TYPE I is the last one";
  EXPECT_EQ(recorder_.Responses.front().substr(0, 4), "220 ");
  // The two lines are searched for in the whole trace, as other commands and replies stand between
  // them.
  bool maskedPass = false, binary = false;
  for (const auto& line : recorder_.Trace) {
    maskedPass |= line == "> PASS ****";
    binary |= line == "> TYPE I";
  }
  EXPECT_TRUE(maskedPass) << "PASS is traced as PASS ****";
  EXPECT_TRUE(binary);
  ASSERT_EQ(device.Events("login").size(), 1u);

  EXPECT_TRUE(client->Quit()) << client->ErrorMessage();
  EXPECT_FALSE(client->Connected());
  EXPECT_EQ(client->LastResponse().substr(0, 4), "221 ");
  EXPECT_EQ(device.Events("quit").size(), 1u);
}

TEST_P(FtpClientTest, RefusedLoginLeavesTheReplyAndNoPassword) {
  SimDevice device({"--refuse-login"});
  auto client = MakeClient(device);
  EXPECT_FALSE(client->Connect());
  EXPECT_FALSE(client->Connected());
  EXPECT_EQ(client->LastResponse().substr(0, 4), "530 ");
  EXPECT_TRUE(Contains(client->ErrorMessage(), "530")) << client->ErrorMessage();
  EXPECT_FALSE(Contains(client->ErrorMessage(), SimDevice::kPassword));
}

TEST_P(FtpClientTest, RefusalNamesTheStepTheDeviceRefused) {
  // The three refusals come at different points of the login. The last one follows an accepted
  // password, so it shows that a login can succeed and Connect still fail, with a step of its own
  // to tell the two apart.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string user;
    FtpRefusal step;
    const char* reply;  // how LastResponse() starts
  } cases[] = {
      {"refused password", {"--refuse-login"}, SimDevice::kUser, FtpRefusal::Login, "530 "},
      {"empty user name, refused by the device", {}, "", FtpRefusal::Login, "501 "},
      {"binary mode refused after a good login", {"--refuse-type-i"}, SimDevice::kUser, FtpRefusal::BinaryMode, "504 "},
  };
  for (const auto& c : cases) {
    SimDevice device(c.options);
    auto client = MakeClient(device);
    client->UserName = c.user;
    EXPECT_FALSE(client->Connect()) << c.name;
    EXPECT_EQ(client->Refusal(), c.step) << c.name;
    EXPECT_EQ(client->LastResponse().substr(0, 4), c.reply) << c.name;
    EXPECT_TRUE(Contains(client->ErrorMessage(), c.reply)) << c.name << ": " << client->ErrorMessage();
    EXPECT_FALSE(client->Connected()) << c.name;
    auto commands = device.Events("command");
    // Ends the test if the log is empty, because the next check reads its first entry.
    ASSERT_FALSE(commands.empty()) << c.name << ": nothing reached the device";
    EXPECT_EQ(commands[0]["line"], "USER " + c.user) << c.name << ": the user name goes out as given";
  }
  // The second half uses one client for a refused and then an accepted login. With a new client
  // the check on Refusal would pass even if the old value were never cleared.
  SimDevice healthy;
  auto client = MakeClient(healthy);
  client->UserName = "";
  EXPECT_FALSE(client->Connect());
  client->UserName = SimDevice::kUser;
  EXPECT_TRUE(client->Connect()) << client->ErrorMessage();
  EXPECT_EQ(client->Refusal(), FtpRefusal::None) << "a successful login clears the earlier refusal";
}

TEST_P(FtpClientTest, NoServerLeavesLastResponseEmpty) {
  AsioFtpClient client;
  recorder_.Attach(client);
  // Nothing is expected to listen on the free port, so the connection fails before any reply can
  // arrive. An empty LastResponse together with no refusal lets a caller tell this from a device
  // that answered and said no.
  client.HostName = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  client.UserName = SimDevice::kUser;
  client.PassWord = SimDevice::kPassword;
  client.Passive = GetParam();
  EXPECT_FALSE(client.Connect());
  EXPECT_TRUE(client.LastResponse().empty()) << client.LastResponse();
  EXPECT_TRUE(Contains(client.ErrorMessage(), client.HostName)) << client.ErrorMessage();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.Refusal(), FtpRefusal::None) << "no device refused anything";
}

TEST_P(FtpClientTest, HostNameFormsReachTheDevice) {
  SimDevice device;
  std::string port = std::to_string(device.Port());
  // localhost may also stand for the IPv6 loopback address, where this device does not listen; the
  // client must then go on to the next address instead of giving up after the first. The last case
  // shows that the brackets are understood and kept in the message.
  struct Case {
    const char* name;
    std::string host;
    bool reachable;
  } cases[] = {
      {"name looked up, tried address by address", "localhost:" + port, true},
      {"blanks around the address", " 127.0.0.1:" + port + " ", true},
      {"bracketed IPv6 where the device does not listen", "[::1]:" + port, false},
  };
  for (const auto& c : cases) {
    auto client = MakeClient(device);
    client->HostName = c.host;
    EXPECT_EQ(client->Connect(), c.reachable) << c.name << ": " << client->ErrorMessage();
    if (!c.reachable) {
      EXPECT_TRUE(Contains(client->ErrorMessage(), "[::1]:" + port)) << c.name << ": " << client->ErrorMessage();
    }
  }
}

TEST_P(FtpClientTest, ReconnectForgetsTheLastSessionsReply) {
  SimDevice device;
  auto client = ConnectedClient(device);
  EXPECT_FALSE(client->LastResponse().empty());
  // The same client now tries a port without a listener. Its earlier session ended with a reply to
  // TYPE I, and that text must be gone although the new attempt brings none to replace it.
  client->HostName = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  EXPECT_FALSE(client->Connect());
  EXPECT_TRUE(client->LastResponse().empty()) << "a reply of the earlier connection counts as an answer";
  EXPECT_FALSE(client->Connected());
}

TEST_P(FtpClientTest, BadInputFailsBeforeAnythingIsSent) {
  // Port 99999 is above the highest possible one, 65535. A line break would end the command early:
  // "tech" would be sent as the user name and "DELE boot" would follow as a command of its own.
  struct Case {
    const char* name;
    const char* host;  // nullptr: the device's address
    std::string user, password;
  } cases[] = {
      {"no host", "", SimDevice::kUser, SimDevice::kPassword},
      {"bad port", "127.0.0.1:99999", SimDevice::kUser, SimDevice::kPassword},
      {"line break in the user name", nullptr, "tech\r\nDELE boot", SimDevice::kPassword},
      {"line break in the password", nullptr, SimDevice::kUser, "pw\nDELE boot"},
  };
  SimDevice device;
  for (const auto& c : cases) {
    auto client = MakeClient(device);
    // Without a host in the case the client keeps the device's address, so the line breaks are
    // tried where a command really could arrive.
    if (c.host) client->HostName = c.host;
    client->UserName = c.user;
    client->PassWord = c.password;
    EXPECT_FALSE(client->Connect()) << c.name;
    EXPECT_FALSE(client->ErrorMessage().empty()) << c.name;
    EXPECT_TRUE(client->LastResponse().empty()) << c.name;
  }
  // One device serves all the cases, so a single look at its log at the end covers them together.
  EXPECT_TRUE(device.Events("command").empty()) << "nothing reaches the device";
}

// --- the report command

TEST_P(FtpClientTest, QuoteRaisesEveryLineOfTheReport) {
  SimDevice device({"--rack-marker", "--report-line", "SSD 32 GB", "--report-line", "CD-RW", "--report-lines", "3000"});
  auto client = ConnectedClient(device);
  // Drops the replies of the login, so that index 0 below is the first reply to the report
  // command.
  recorder_.Responses.clear();
  // Quote takes the text of its command from LocalFileName; no local file is involved.
  client->LocalFileName = "TEST REPORT2";
  ASSERT_TRUE(client->Quote()) << client->ErrorMessage();

  const auto& lines = recorder_.Responses;
  // One preliminary reply, two lines the device puts first, the two given lines, 3000 generated
  // ones and the closing reply make 3006. The generated lines begin at index 5, so number 3000
  // stands at index 3004.
  ASSERT_EQ(lines.size(), 1u + 2 + 2 + 3000 + 1);
  EXPECT_EQ(lines[0], "125 Sending report.");
  EXPECT_EQ(lines[1], "226-MLXOS 4.20 build 1187 (simulated)");
  EXPECT_EQ(lines[2], "CPU AT91R40008 -32MHz Desktop \x93Rack\x94") << "the raw bytes 0x93/0x94 arrive unchanged";
  EXPECT_EQ(lines[3], "SSD 32 GB") << "the trailing blank of a line stays";
  EXPECT_EQ(lines[4], "CD-RW");
  EXPECT_EQ(lines[3004], "Report line 03000: status ok, counters 0 0 0");
  EXPECT_EQ(lines.back(), "226 Report complete.");
  EXPECT_EQ(client->LastResponse(), "226 Report complete.");
  EXPECT_TRUE(client->Connected());
}

TEST_P(FtpClientTest, FailedReportRaisesItsLinesAndKeepsTheConnection) {
  SimDevice device({"--report-lines", "10", "--fail-report-after", "6"});
  auto client = ConnectedClient(device);
  recorder_.Responses.clear();
  client->LocalFileName = "TEST REPORT2";
  EXPECT_FALSE(client->Quote());
  // The preliminary reply, the six lines sent before the failure and the closing 550 make eight.
  // The lines that did arrive are still raised although the command fails.
  EXPECT_EQ(recorder_.Responses.size(), 1u + 6 + 1);
  EXPECT_EQ(recorder_.Responses.back(), "550 Report failed.");
  EXPECT_TRUE(Contains(client->ErrorMessage(), "550")) << client->ErrorMessage();

  // If a part of the failed report were still unread, this command would take an old line for its
  // reply.
  client->LocalFileName = "NOOP";
  EXPECT_TRUE(client->Quote()) << "the connection is still in step: " << client->ErrorMessage();
}

TEST_P(FtpClientTest, QuoteRefusesALineBreakInTheCommand) {
  SimDevice device;
  auto client = ConnectedClient(device);
  client->LocalFileName = "NOOP\r\nDELE boot";
  EXPECT_FALSE(client->Quote());
  EXPECT_FALSE(client->ErrorMessage().empty());
  EXPECT_TRUE(fs::exists(device.PathOf("boot")));
  // The command is refused as a whole: the harmless part ahead of the line break must not go out
  // either.
  for (const auto& event : device.Events("command")) EXPECT_NE(event["line"].substr(0, 4), "NOOP");
}

TEST_P(FtpClientTest, OperationsNeedAConnection) {
  SimDevice device;
  // MakeClient leaves out the connect, so each call below has to notice by itself that there is no
  // session.
  auto client = MakeClient(device);
  client->LocalFileName = "NOOP";
  EXPECT_FALSE(client->Quote());
  EXPECT_TRUE(Contains(client->ErrorMessage(), "Not connected")) << client->ErrorMessage();
  client->HostFileName = "boot";
  client->LocalFileName = local_ / "boot.tmp";
  EXPECT_FALSE(client->Get());
  // Get must check for the connection before it creates the local file.
  EXPECT_FALSE(fs::exists(local_ / "boot.tmp"));
  EXPECT_FALSE(client->Quit());
}

// --- downloads

TEST_P(FtpClientTest, GetStoresTheDeviceFile) {
  SimDevice device({"--model", "SIMREC 2000", "--app-version", "5.12a"});
  // The size is 17 bytes more than a multiple of the buffer, so the last piece is a short one.
  std::string big = test::RandomBytes(3 * 1024 * 1024 + 17, 1);
  test::WriteFile(device.PathOf("big.bin"), big);
  auto client = ConnectedClient(device);

  client->HostFileName = "boot";
  client->LocalFileName = local_ / "boot.tmp";
  ASSERT_TRUE(client->Get()) << client->ErrorMessage();
  // The literal is split because a B right after \x7f would be read as another hexadecimal digit
  // of the escape.
  EXPECT_EQ(test::ReadFile(local_ / "boot.tmp"), std::string("\x7f"
                                                             "BOOT\x01SIMREC 2000 5.12a\n"));

  recorder_.Progress.clear();
  client->HostFileName = "big.bin";
  client->LocalFileName = local_ / "big.bin";
  ASSERT_TRUE(client->Get()) << client->ErrorMessage();
  // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of random bytes.
  EXPECT_TRUE(test::ReadFile(local_ / "big.bin") == big) << "downloaded bytes differ";
  ASSERT_FALSE(recorder_.Progress.empty());
  EXPECT_EQ(recorder_.Progress.back(), big.size());
  // The two files are boot.tmp and big.bin; a third entry would be something the client used while
  // downloading and did not remove.
  EXPECT_EQ(std::distance(fs::directory_iterator(local_.Path()), fs::directory_iterator()), 2)
      << "no working file is left beside the downloads";
}

TEST_P(FtpClientTest, GetOfAMissingFileFailsAndKeepsTheLocalFile) {
  SimDevice device;
  auto client = ConnectedClient(device);
  // A file with the target's name exists already. A client that emptied it before asking the
  // device would lose it when the 550 arrives.
  test::WriteFile(local_ / "b.19", "from an earlier job");
  client->HostFileName = "B.19";
  client->LocalFileName = local_ / "b.19";
  EXPECT_FALSE(client->Get());
  EXPECT_EQ(client->LastResponse().substr(0, 4), "550 ");
  EXPECT_TRUE(Contains(client->ErrorMessage(), "550")) << client->ErrorMessage();
  EXPECT_EQ(test::ReadFile(local_ / "b.19"), "from an earlier job");
  EXPECT_EQ(std::distance(fs::directory_iterator(local_.Path()), fs::directory_iterator()), 1);

  // The same failure without an earlier local file: no empty one may appear in its place.
  client->HostFileName = "I.COPY";
  client->LocalFileName = local_ / "I.COPY";
  EXPECT_FALSE(client->Get());
  EXPECT_FALSE(fs::exists(local_ / "I.COPY"));

  client->HostFileName = "boot";
  client->LocalFileName = local_ / "boot.tmp";
  EXPECT_TRUE(client->Get()) << "the connection survives a missing file: " << client->ErrorMessage();
}

TEST_P(FtpClientTest, GetCutOffByTheDeviceLeavesNoFile) {
  SimDevice device({"--drop-mid-transfer"});
  test::WriteFile(device.PathOf("big.bin"), test::RandomBytes(2 * 1024 * 1024, 2));
  auto client = ConnectedClient(device);
  client->HostFileName = "big.bin";
  client->LocalFileName = local_ / "big.bin";
  EXPECT_FALSE(client->Get());
  EXPECT_FALSE(client->ErrorMessage().empty());
  // The device broke off in the middle of an exchange, so the control connection goes as well,
  // unlike after the 550 for a missing file.
  EXPECT_FALSE(client->Connected());
  EXPECT_TRUE(fs::is_empty(local_.Path())) << "a cut-off download must not look complete";
}

TEST_P(FtpClientTest, GetIntoAFolderThatDoesNotExistFailsClearly) {
  SimDevice device;
  auto client = ConnectedClient(device);
  client->HostFileName = "boot";
  // The fault is on the local side here. The message has to name the local path, and the session
  // with the device stays usable.
  client->LocalFileName = local_ / "missing/boot.tmp";
  EXPECT_FALSE(client->Get());
  EXPECT_TRUE(Contains(client->ErrorMessage(), "missing/boot.tmp")) << client->ErrorMessage();
  EXPECT_TRUE(client->Connected());
}

// --- uploads

TEST_P(FtpClientTest, PutStoresTheBytesWithProgressToTheEnd) {
  // The first size is 1572987 bytes, that is 3072 full buffers of 512 and a rest of 123. The empty
  // file has no bytes to report, yet one progress event with 0 is still expected.
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {
      {"a size that is no multiple of the buffer", 1536 * 1024 + 123},
      {"an empty file", 0},
  };
  SimDevice device;
  auto client = ConnectedClient(device);
  for (const auto& c : cases) {
    std::string content = test::RandomBytes(c.size, 3);
    // The size is part of the name, so the second upload does not overwrite the first.
    std::string name = std::string("member-") + std::to_string(c.size) + ".bin";
    test::WriteFile(local_ / name, content);
    recorder_.Progress.clear();
    client->LocalFileName = local_ / name;
    client->HostFileName = name;
    ASSERT_TRUE(client->Put()) << c.name << ": " << client->ErrorMessage();
    EXPECT_TRUE(test::ReadFile(device.PathOf(name)) == content) << c.name << ": bytes on the device differ";
    ASSERT_FALSE(recorder_.Progress.empty()) << c.name;
    EXPECT_EQ(recorder_.Progress.back(), c.size) << c.name;
    // Sorted means that the count never steps back; equal values in a row are allowed.
    EXPECT_TRUE(std::is_sorted(recorder_.Progress.begin(), recorder_.Progress.end())) << c.name;
  }
  auto uploads = device.Events("upload");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["size"], std::to_string(cases[0].size));
}

TEST_P(FtpClientTest, PutOfAMissingLocalFileSendsNothing) {
  SimDevice device;
  auto client = ConnectedClient(device);
  client->LocalFileName = local_ / "not-there.zip";
  client->HostFileName = "not-there.zip";
  EXPECT_FALSE(client->Put());
  EXPECT_TRUE(Contains(client->ErrorMessage(), "not-there.zip")) << client->ErrorMessage();
  // The local file has to be opened before STOR is sent. Otherwise the device would already be
  // preparing to receive a file that does not come.
  for (const auto& event : device.Events("command")) EXPECT_NE(event["line"].substr(0, 4), "STOR");
  EXPECT_TRUE(client->Connected());
}

TEST_P(FtpClientTest, PutCutOffByTheDeviceFails) {
  SimDevice device({"--drop-mid-transfer"});
  test::WriteFile(local_ / "member.bin", test::RandomBytes(4 * 1024 * 1024, 4));
  auto client = ConnectedClient(device);
  client->LocalFileName = local_ / "member.bin";
  client->HostFileName = "member.bin";
  EXPECT_FALSE(client->Put());
  EXPECT_FALSE(client->ErrorMessage().empty());
  EXPECT_FALSE(client->Connected());
  // The device logs this event for complete uploads, so a cut-off one must not appear under it.
  EXPECT_TRUE(device.Events("upload").empty());
}

// --- listing and activation

TEST_P(FtpClientTest, DirAsyncReturnsAtOnceAndCompletesWhenPolled) {
  SimDevice device;
  auto client = ConnectedClient(device);
  client->HostFileName = "[K]2059300262";
  client->LocalFileName = local_ / "tmp.dir";
  client->DirAsync();
  auto deadline = std::chrono::steady_clock::now() + 30s;  // a guard against a hang, not a speed limit
  // Waits for both ends, the device's record of the activation and the client's local file,
  // because either can come first. Poll has to be called in the loop for the listing to move on.
  while (device.Events("activation").empty() || !fs::exists(local_ / "tmp.dir")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the listing never completed";
    client->Poll();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(device.Events("activation")[0]["key"], "[K]2059300262");
  EXPECT_TRUE(Contains(test::ReadFile(local_ / "tmp.dir"), "[K]2059300262"));
  EXPECT_TRUE(recorder_.BgErrors.empty());
}

TEST_P(FtpClientTest, SynchronousOperationFinishesTheListingFirst) {
  SimDevice device;
  test::WriteFile(device.PathOf("present.bin"), "x");
  auto client = ConnectedClient(device);
  client->HostFileName = "";
  client->LocalFileName = local_ / "listing.txt";
  client->DirAsync();
  // No Poll comes between the two calls, so the listing is still pending when Quit starts. Quit
  // has to complete it first; closing the connection at once would lose the listing or report a
  // background error.
  EXPECT_TRUE(client->Quit()) << client->ErrorMessage();
  EXPECT_TRUE(Contains(test::ReadFile(local_ / "listing.txt"), "present.bin"));
  EXPECT_TRUE(recorder_.BgErrors.empty());
}

TEST_P(FtpClientTest, DirAsyncErrorsGoToTheBackgroundHandler) {
  SimDevice device({"--stall-after-150"});
  auto client = MakeClient(device);
  client->HostFileName = "[K]20593137";
  client->LocalFileName = local_ / "tmp.dir";
  client->DirAsync();
  // DirAsync returns nothing, so even an error found before anything is sent goes to the
  // background handler, and it is there without a Poll.
  ASSERT_EQ(recorder_.BgErrors.size(), 1u) << "not connected";

  ASSERT_TRUE(client->Connect()) << client->ErrorMessage();
  // Shortened only after the login. The device stops after its 150, so the listing can end only by
  // the time-out, and WaitAsync returns once it has.
  client->Timeout = 300ms;
  client->DirAsync();
  client->WaitAsync();
  ASSERT_EQ(recorder_.BgErrors.size(), 2u);
  EXPECT_TRUE(SaysTimedOut(recorder_.BgErrors[1])) << recorder_.BgErrors[1];
  EXPECT_FALSE(fs::exists(local_ / "tmp.dir"));
}

// --- abort

TEST_P(FtpClientTest, AbortDuringATransferDropsTheConnection) {
  SimDevice device;
  test::WriteFile(local_ / "up.bin", test::RandomBytes(8 * 1024 * 1024, 5));
  test::WriteFile(device.PathOf("down.bin"), test::RandomBytes(8 * 1024 * 1024, 6));
  struct Case {
    const char* name;
    bool upload;
    bool byFlag;  // the abort flag of the progress event, else Abort()
  } cases[] = {
      {"Abort() during Put", true, false},
      {"abort flag during Get", false, true},
      {"Abort() during Get", false, false},
  };
  for (const auto& c : cases) {
    auto client = ConnectedClient(device);
    int events = 0;
    // Takes the place of the recorder's handler. Only the first event asks for the abort; later
    // ones are just counted, so a transfer that goes on shows as a number above 1.
    client->OnProgress64 = [&](uint64_t, bool& abort) {
      if (++events > 1) return;
      if (c.byFlag)
        abort = true;
      else
        client->Abort();
    };
    client->LocalFileName = local_ / (c.upload ? "up.bin" : "down.bin");
    client->HostFileName = c.upload ? "up.bin" : "down.bin";
    EXPECT_FALSE(c.upload ? client->Put() : client->Get()) << c.name;
    EXPECT_EQ(events, 1) << c.name << ": the transfer went on after the abort";
    // Leaves out the first letter, so that both "Abort" and "abort" match.
    EXPECT_TRUE(Contains(client->ErrorMessage(), "bort")) << c.name << ": " << client->ErrorMessage();
    EXPECT_FALSE(client->Connected()) << c.name;
    if (!c.upload) {
      EXPECT_FALSE(fs::exists(local_ / "down.bin")) << c.name;
    }
    // The abort belongs to the operation it ended; if it were kept, this connect would fail too.
    EXPECT_TRUE(client->Connect()) << c.name << ": cannot connect again: " << client->ErrorMessage();
  }
}

TEST_P(FtpClientTest, PumpEndsAStalledWait) {
  struct Case {
    const char* name;
    bool throws;  // else it calls Abort()
    const char* message;
  } cases[] = {
      {"Abort() from the pump", false, "Aborted"},
      {"an error raised in the pump", true, "window went away"},
  };
  SimDevice device({"--stall-after-login"});
  for (const auto& c : cases) {
    auto client = ConnectedClient(device);
    // Set after the login, because the pump runs during waits and would otherwise end the connect.
    // The device no longer answers, so Quote has to wait, and the pump gets its turn.
    client->Pump = [&] {
      if (c.throws) throw std::runtime_error(c.message);
      client->Abort();
    };
    client->LocalFileName = "TEST REPORT2";
    EXPECT_FALSE(client->Quote()) << c.name;
    // The exact text matters: a time-out would also make Quote fail, but with another message.
    EXPECT_EQ(client->ErrorMessage(), c.message) << c.name;
    EXPECT_FALSE(client->Connected()) << c.name;
    // The pump would end the new connect as well, so it is removed first.
    client->Pump = nullptr;
    EXPECT_TRUE(client->Connect()) << c.name << ": the client is stuck: " << client->ErrorMessage();
  }
}

// --- time-outs

TEST_P(FtpClientTest, StalledDeviceEndsInATimeOut) {
  // The three stalls hit different waits: for a reply on the control connection, for bytes on the
  // data connection, and for the closing reply when all bytes have been sent.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* operation;
  } cases[] = {
      {"no reply after login", {"--stall-after-login"}, "quote"},
      {"no data after 150", {"--stall-after-150"}, "get"},
      {"no final reply after the upload", {"--stall-after-150"}, "put"},
  };
  test::WriteFile(local_ / "up.bin", test::RandomBytes(100000, 7));
  for (const auto& c : cases) {
    SimDevice device(c.options);
    auto client = ConnectedClient(device);
    client->Timeout = 400ms;
    recorder_.Pumps = 0;
    std::string op = c.operation;
    // The name serves as command text for Quote, as the target for Get and as the source for Put.
    client->LocalFileName = op == "quote" ? "TEST REPORT2" : op == "get" ? local_ / "boot.tmp" : local_ / "up.bin";
    client->HostFileName = op == "get" ? "boot" : "up.bin";
    auto start = std::chrono::steady_clock::now();
    bool ok = op == "quote" ? client->Quote() : op == "get" ? client->Get() : client->Put();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ok) << c.name;
    EXPECT_TRUE(SaysTimedOut(client->ErrorMessage())) << c.name << ": " << client->ErrorMessage();
    EXPECT_TRUE(Contains(client->ErrorMessage(), device.Address())) << c.name << ": " << client->ErrorMessage();
    // The lower bound catches a wait that gives up early, for instance one that takes any failed
    // read for a time-out.
    EXPECT_GE(waited, client->Timeout) << c.name;
    // Far above the limit, far below the 15 s default: catches a wait that ignores Timeout.
    EXPECT_LT(waited, 10s) << c.name;
    EXPECT_GT(recorder_.Pumps, 0) << c.name << ": the pump never ran while waiting";
    EXPECT_FALSE(client->Connected()) << c.name;
    EXPECT_FALSE(fs::exists(local_ / "boot.tmp")) << c.name;
  }
}

TEST_P(FtpClientTest, SilentServerTimesOutWithoutAReply) {
  SilentListener silent;
  AsioFtpClient client;
  recorder_.Attach(client);
  // The TCP connection succeeds here, so this is a wait for the greeting and not a refused
  // connection. LastResponse stays empty because no line ever came.
  client.HostName = "127.0.0.1:" + std::to_string(silent.Port());
  client.UserName = SimDevice::kUser;
  client.PassWord = SimDevice::kPassword;
  client.Timeout = 300ms;
  EXPECT_FALSE(client.Connect());
  EXPECT_TRUE(SaysTimedOut(client.ErrorMessage())) << client.ErrorMessage();
  EXPECT_TRUE(Contains(client.ErrorMessage(), client.HostName)) << client.ErrorMessage();
  EXPECT_TRUE(client.LastResponse().empty());
}

// --- the connection goes away

TEST_P(FtpClientTest, DroppedConnectionFailsTheNextCommand) {
  SimDevice device({"--drop-after-commands", "4"});  // USER, PASS, TYPE, one more
  // The login uses three of the four commands. The first NOOP is the fourth and is still answered;
  // the second finds the connection closed.
  auto client = ConnectedClient(device);
  client->LocalFileName = "NOOP";
  EXPECT_TRUE(client->Quote()) << client->ErrorMessage();
  EXPECT_FALSE(client->Quote());
  EXPECT_TRUE(Contains(client->ErrorMessage(), "closed")) << client->ErrorMessage();
  EXPECT_FALSE(client->Connected());
}

TEST_P(FtpClientTest, OperationStartedFromAnEventFailsInsteadOfNesting) {
  SimDevice device;
  auto client = ConnectedClient(device);
  // Starts as true, so the test also fails if the handler never runs.
  bool nestedResult = true;
  std::string nestedError;
  client->OnResponse = [&] {
    // The reply to NOOP raises this event while Quote is still running. Quit must refuse at once,
    // and its failure must not spoil the outer Quote, which is expected to succeed.
    nestedResult = client->Quit();
    // Copied at once, because the outer operation may set the message again before it returns.
    nestedError = client->ErrorMessage();
  };
  client->LocalFileName = "NOOP";
  EXPECT_TRUE(client->Quote()) << client->ErrorMessage();
  EXPECT_FALSE(nestedResult);
  EXPECT_TRUE(Contains(nestedError, "still running")) << nestedError;
  EXPECT_TRUE(client->Connected());
}

// --- sizes and verified uploads

TEST_F(FtpClientPassiveTest, SizeTellsAKnownSizeFromEveryOtherReplyAndFromNone) {
  // A caller has to tell a file that is not there from a device that cannot say. The refusals 500,
  // 502 and 504 mean that SIZE is not available, while other unusable replies leave the size open
  // and only silence counts as a failure.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* remote;
    SizeResult expected;
  } cases[] = {
      {"a file the device has", {}, "boot", SizeResult::Known},
      {"no such file", {}, "B.19", SizeResult::Missing},
      {"500: SIZE not understood", {"--size-reply", "500"}, "boot", SizeResult::Unsupported},
      {"502: SIZE not implemented", {"--size-reply", "502"}, "boot", SizeResult::Unsupported},
      {"504: SIZE not implemented for that parameter", {"--size-reply", "504"}, "boot", SizeResult::Unsupported},
      {"any other refusal", {"--size-reply", "451"}, "boot", SizeResult::Unconfirmed},
      {"a positive reply that is no size", {"--size-reply", "202"}, "boot", SizeResult::Unconfirmed},
      {"213 without a number", {"--size-reply", "213"}, "boot", SizeResult::Unconfirmed},
      {"no reply at all", {"--size-reply", "none"}, "boot", SizeResult::Failed},
  };
  for (const auto& c : cases) {
    SimDevice device(c.options);
    auto client = ConnectedClient(device);
    client->Timeout = 500ms;
    // A starting value that is not the file's size shows whether Size wrote to the variable.
    uint64_t size = 12345;
    EXPECT_EQ(client->Size(c.remote, size), c.expected) << c.name << ": " << client->ErrorMessage();
    if (c.expected == SizeResult::Known) {
      EXPECT_EQ(size, fs::file_size(device.PathOf(c.remote))) << c.name;
      EXPECT_TRUE(client->ErrorMessage().empty()) << c.name;
    } else {
      EXPECT_EQ(size, 12345u) << c.name << ": the size is set only when known";
      EXPECT_FALSE(client->ErrorMessage().empty()) << c.name;
    }
    // Only a missing reply leaves the connection out of step.
    EXPECT_EQ(client->Connected(), c.expected != SizeResult::Failed) << c.name;
    // The connection is gone after a missing reply, so the check that follows does not apply.
    if (c.expected == SizeResult::Failed) continue;
    client->LocalFileName = "NOOP";
    EXPECT_TRUE(client->Quote()) << c.name << ": the connection is still in step: " << client->ErrorMessage();
  }
}

TEST_F(FtpClientPassiveTest, SizeNeedsALoginAndOneLine) {
  SimDevice device;
  auto client = MakeClient(device);
  uint64_t size = 0;
  EXPECT_EQ(client->Size("boot", size), SizeResult::Failed);
  EXPECT_TRUE(Contains(client->ErrorMessage(), "Not connected")) << client->ErrorMessage();
  ASSERT_TRUE(client->Connect()) << client->ErrorMessage();
  // The name becomes part of the SIZE command, so a line break in it would let a second command
  // through, as in Quote.
  EXPECT_EQ(client->Size("boot\r\nDELE boot", size), SizeResult::Failed);
  EXPECT_TRUE(fs::exists(device.PathOf("boot")));
}

TEST_F(FtpClientPassiveTest, SizeRevealsAnUploadTheDeviceCutShort) {
  // The device takes all 10000 bytes and answers with success but stores only 4096. Put therefore
  // returns true, and only the size asked for afterwards shows the loss.
  SimDevice device({"--truncate-stores", "4096"});
  std::string content = test::RandomBytes(10000, 8);
  test::WriteFile(local_ / "member.bin", content);
  auto client = ConnectedClient(device);
  client->LocalFileName = local_ / "member.bin";
  client->HostFileName = "member.bin";
  ASSERT_TRUE(client->Put()) << "the device answered 226: " << client->ErrorMessage();
  uint64_t size = 0;
  ASSERT_EQ(client->Size("member.bin", size), SizeResult::Known) << client->ErrorMessage();
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(test::ReadFile(device.PathOf("member.bin")), content.substr(0, 4096));
  auto uploads = device.Events("upload");
  ASSERT_EQ(uploads.size(), 1u);
  // The count received proves that the client sent everything and that the cut happened on the
  // device.
  EXPECT_EQ(uploads[0]["received"], "10000");
}

// --- slow links

TEST_F(FtpClientPassiveTest, PutOverASlowLinkOutlastsAShortTimeout) {
  // About 12 KB/s: the upload takes far longer than Timeout, yet never falls silent.
  SimDevice device({"--throttle-read", "12000"});
  // 204807 bytes at 12000 per second take about 17 s, more than eight times the time-out of 2 s.
  // The upload can pass only if the time-out measures silence and not the whole transfer.
  std::string content = test::RandomBytes(200 * 1024 + 7, 9);
  test::WriteFile(local_ / "member.bin", content);
  auto client = ConnectedClient(device);
  client->Timeout = 2s;
  client->LocalFileName = local_ / "member.bin";
  client->HostFileName = "member.bin";
  ASSERT_TRUE(client->Put()) << client->ErrorMessage();
  EXPECT_TRUE(test::ReadFile(device.PathOf("member.bin")) == content) << "bytes on the device differ";
  const auto& progress = recorder_.Progress;
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), content.size());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Bytes queued in the kernel would arrive as a few large steps; what the
  // device took arrives as it reads.
  EXPECT_GT(std::set<uint64_t>(progress.begin(), progress.end()).size(), 20u);
}

TEST_F(FtpClientPassiveTest, TransferBelowTheFloorRateFails) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool upload;
  } cases[] = {
      {"download from a device sending 4 KB/s", {"--throttle-send", "4000"}, false},
      {"upload to a device reading 4 KB/s", {"--throttle-read", "4000"}, true},
  };
  for (const auto& c : cases) {
    SimDevice device(c.options);
    test::WriteFile(device.PathOf("down.bin"), test::RandomBytes(1024 * 1024, 10));
    test::WriteFile(local_ / "up.bin", test::RandomBytes(4 * 1024 * 1024, 11));
    auto client = ConnectedClient(device);
    // The floor is 65536 bytes per second, so a window of 500 ms needs 32768 bytes, while the
    // device moves about 2000 in that time. Data keeps flowing, so the ordinary time-out would not
    // end this transfer.
    client->MinRateBytesPerSec = 64 * 1024;
    client->MinRateWindow = 500ms;
    client->LocalFileName = local_ / (c.upload ? "up.bin" : "down.bin");
    client->HostFileName = c.upload ? "up.bin" : "down.bin";
    EXPECT_FALSE(c.upload ? client->Put() : client->Get()) << c.name;
    EXPECT_TRUE(Contains(client->ErrorMessage(), "fell below 65536 bytes/s"))
        << c.name << ": " << client->ErrorMessage();
    EXPECT_FALSE(client->Connected()) << c.name;
    if (!c.upload) {
      EXPECT_FALSE(fs::exists(local_ / "down.bin")) << c.name;
    }
    EXPECT_TRUE(device.Events("upload").empty()) << c.name;
  }
}

// --- bounded input

TEST_F(FtpClientPassiveTest, ReplyThatNeverEndsStopsAtItsBound) {
  // The bounds cover lines, bytes and time, as a device can exceed any one of them while it stays
  // under the others. In the first two cases five more lines come on top of the generated ones:
  // 9995 make exactly 10000 and pass, 9996 make 10001 and fail. Lines of 4000 characters reach
  // 1048576 bytes after about 262 lines, hence the looser bound of 300. The trickle is never
  // silent for long, so only the limit for one exchange can end it.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool ok;
    const char* message;  // part of ErrorMessage()
    size_t maxResponses;  // OnResponse ran at most this often
    bool pastLimit;       // LastReplyVolume() tells the caller why
    std::chrono::milliseconds exchangeLimit = 5min;
  } cases[] = {
      {"10000 lines: the most a reply may have", {"--report-lines", "9995"}, true, "", 10000, false},
      {"10001 lines", {"--report-lines", "9996"}, false, "passed 10000 lines", 10000, true},
      {"endless inner lines", {"--endless-report"}, false, "passed 10000 lines", 10000, true},
      {"endless preliminary replies", {"--endless-report", "preliminary"}, false, "passed 10000 lines", 10000, true},
      {"endless wide lines", {"--endless-report", "--report-width", "4000"}, false, "passed 1048576 bytes", 300, true},
      {"a byte at a time",
       {"--endless-report", "trickle", "--trickle-interval", "0.05"},
       false,
       "did not end within 1 s, the limit for one exchange",
       100,
       false,
       1s},
  };
  for (const auto& c : cases) {
    SimDevice device(c.options);
    auto client = ConnectedClient(device);
    // Set after the login, so that the short limit of the last case applies to the report alone.
    client->ExchangeLimit = c.exchangeLimit;
    recorder_.Responses.clear();
    client->LocalFileName = "TEST REPORT2";
    EXPECT_EQ(client->Quote(), c.ok) << c.name << ": " << client->ErrorMessage();
    EXPECT_TRUE(Contains(client->ErrorMessage(), c.message)) << c.name << ": " << client->ErrorMessage();
    EXPECT_LE(recorder_.Responses.size(), c.maxResponses) << c.name;
    EXPECT_EQ(client->Connected(), c.ok) << c.name << ": a connection out of step goes";
    const ReplyVolume volume = client->LastReplyVolume();
    EXPECT_EQ(volume.PastLimit, c.pastLimit) << c.name;
    // The line that goes over the bound is still counted but not raised as a response, which is
    // why 10001 is allowed here and 10000 above.
    EXPECT_TRUE(volume.Lines <= 10001 && volume.Bytes > 0) << c.name << ": " << volume.Lines << " lines";
    if (c.ok) {
      // For the reply that just fits, the upper bound becomes an exact count: no line may be
      // dropped.
      EXPECT_EQ(recorder_.Responses.size(), c.maxResponses) << c.name;
    }
  }
}

TEST_P(FtpClientTest, GetBeyondTheByteLimitFailsAndLeavesNoFile) {
  SimDevice device;
  const uint64_t bootSize = fs::file_size(device.PathOf("boot"));
  test::WriteFile(device.PathOf("big.bin"), test::RandomBytes(2 * 1024 * 1024, 12));
  // A limit of 0 switches the check off. The two cases around the size of boot fix the border: a
  // file as large as the limit passes, and one byte more fails.
  struct Case {
    const char* name;
    const char* remote;
    uint64_t limit;
    bool ok;
  } cases[] = {
      {"no limit", "big.bin", 0, true},
      {"a file of exactly the limit", "boot", bootSize, true},
      {"one byte over the limit", "boot", bootSize - 1, false},
      {"a large file over a small limit", "big.bin", 1024 * 1024, false},
  };
  auto client = ConnectedClient(device);
  for (const auto& c : cases) {
    // Removes the result of the case before, so that the file's existence below speaks for this
    // case only.
    fs::remove(local_ / "file.tmp");
    client->MaxDownloadBytes = c.limit;
    client->HostFileName = c.remote;
    client->LocalFileName = local_ / "file.tmp";
    EXPECT_EQ(client->Get(), c.ok) << c.name << ": " << client->ErrorMessage();
    EXPECT_EQ(fs::exists(local_ / "file.tmp"), c.ok) << c.name;
    if (!c.ok) {
      std::string expected = std::string(c.remote) + " is larger than " + std::to_string(c.limit) + " bytes";
      EXPECT_EQ(client->ErrorMessage(), expected) << c.name;
      EXPECT_EQ(std::distance(fs::directory_iterator(local_.Path()), fs::directory_iterator()), 0) << c.name;
    }
    // A download stopped by the limit is not a broken session. The client is shared by all the
    // cases, so the next one also depends on this.
    EXPECT_TRUE(client->Connected()) << c.name << ": the control connection stays in step";
  }
}

TEST_F(FtpClientPassiveTest, ErrorRaisedInTheProgressEventEndsTheTransfer) {
  SimDevice device;
  test::WriteFile(local_ / "up.bin", test::RandomBytes(1024 * 1024, 14));
  test::WriteFile(device.PathOf("down.bin"), test::RandomBytes(1024 * 1024, 15));
  for (bool upload : {true, false}) {
    auto client = ConnectedClient(device);
    // The exception must not leave Put or Get. It ends the transfer like any other failure, and
    // its text becomes the error message.
    client->OnProgress64 = [](uint64_t, bool&) { throw std::runtime_error("progress view went away"); };
    client->LocalFileName = local_ / (upload ? "up.bin" : "down.bin");
    client->HostFileName = upload ? "up.bin" : "down.bin";
    EXPECT_FALSE(upload ? client->Put() : client->Get()) << upload;
    EXPECT_EQ(client->ErrorMessage(), "progress view went away") << upload;
    EXPECT_FALSE(client->Connected()) << upload;
    // Removed before the new connect, so that the handler cannot throw again.
    client->OnProgress64 = nullptr;
    EXPECT_TRUE(client->Connect()) << upload << ": the client is stuck: " << client->ErrorMessage();
  }
  EXPECT_FALSE(fs::exists(local_ / "down.bin"));
  EXPECT_TRUE(device.Events("upload").empty());
}

// --- abort from a signal or another thread

AsioFtpClient* signalledClient = nullptr;

// Does nothing but forward the request, since little is permitted inside a signal handler.
// RequestAbort must keep to the same restriction. The null check covers a signal that arrives
// while no client is set.
extern "C" void RequestAbortOnSignal(int) {
  if (signalledClient) signalledClient->RequestAbort();
}

TEST_F(FtpClientPassiveTest, RequestAbortEndsAPutAsAnIncompleteUpload) {
  struct Case {
    const char* name;
    bool bySignal;  // else another thread calls RequestAbort()
  } cases[] = {
      {"from another thread", false},
      {"from a signal handler", true},
  };
  test::WriteFile(local_ / "up.bin", test::RandomBytes(8 * 1024 * 1024, 13));
  struct sigaction action {
  }, previous{};
  // The flags stay zero, so SA_RESTART is not set and a system call interrupted by the signal may
  // return early instead of being restarted.
  action.sa_handler = RequestAbortOnSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  for (const auto& c : cases) {
    // At 50000 bytes per second the 8 MiB would take over two minutes, so the abort falls well
    // inside the transfer.
    SimDevice device({"--throttle-read", "50000"});
    auto client = ConnectedClient(device);
    client->Timeout = 60s;  // a time-out must not pass for the abort
    signalledClient = client.get();
    // Written by the thread that runs Put and read by the aborting thread, hence atomic.
    std::atomic<bool> moving{false};
    client->OnProgress64 = [&](uint64_t, bool&) { moving = true; };
    // Taken outside the new thread, so that the signal goes to the thread inside Put; pthread_self
    // within the lambda would name the aborting thread.
    pthread_t mainThread = pthread_self();
    std::thread aborter([&] {
      auto deadline = std::chrono::steady_clock::now() + 30s;
      // Once the device writes the file, it is inside the transfer: a reset before it has taken
      // the STOR would end the data connection without any upload to call incomplete.
      const auto receiving = [&] {
        // The file may not exist yet. file_size then returns the largest possible value, which is
        // above 0, so the error code has to be checked as well.
        std::error_code ec;
        return moving && fs::file_size(device.PathOf("up.bin"), ec) > 0 && !ec;
      };
      while (!receiving() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      // Also reached when the deadline has passed, so that Put is ended and the join below
      // returns.
      if (c.bySignal)
        pthread_kill(mainThread, SIGUSR1);
      else
        client->RequestAbort();
    });
    client->LocalFileName = local_ / "up.bin";
    client->HostFileName = "up.bin";
    bool ok = client->Put();
    // Must come before signalledClient is cleared and the client goes away, since the thread and
    // the handler use them.
    aborter.join();
    signalledClient = nullptr;
    EXPECT_FALSE(ok) << c.name;
    // RequestAbort has its own text, different from the "Aborted" of Abort(), so the message tells
    // which of the two ended the operation.
    EXPECT_EQ(client->ErrorMessage(), "Interrupted") << c.name;
    EXPECT_FALSE(client->Connected()) << c.name;
    // The device notices the broken transfer in its own time, so its log is waited for and not
    // read at once.
    EXPECT_TRUE(AwaitEvent(device, "upload_incomplete")) << c.name << ": the device saw no aborted transfer";
    EXPECT_TRUE(device.Events("upload").empty()) << c.name << ": the device took the cut-off upload as complete";
    EXPECT_TRUE(client->Connect()) << c.name << ": the request was used up: " << client->ErrorMessage();
  }
  // Puts the earlier handling of the signal back, so that later tests do not run with this
  // handler.
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(FtpClientPassiveTest, RequestAbortBetweenOperationsEndsTheNextOne) {
  SimDevice device;
  auto client = ConnectedClient(device);
  // No operation is running, so the request has to be remembered. The next one takes it and fails,
  // and the connect after that succeeds because the request has been used up.
  client->RequestAbort();
  client->LocalFileName = "NOOP";
  EXPECT_FALSE(client->Quote());
  EXPECT_EQ(client->ErrorMessage(), "Interrupted");
  EXPECT_FALSE(client->Connected());
  EXPECT_TRUE(client->Connect()) << client->ErrorMessage();
  EXPECT_TRUE(client->Quote()) << client->ErrorMessage();
  auto commands = device.Events("command");
  // Two NOOPs were asked for but only the one after the new connect may be in the log.
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const auto& event) { return event["line"] == "NOOP"; }),
            1)
      << "the interrupted Quote sent nothing";
}

// Passive only: over IPv4 PASV alone, which also an older server without EPSV knows.
TEST(FtpClientPassive, AsksPasvOnlyOverIPv4) {
  SimDevice device({"--no-epsv"});
  TempDir local;
  AsioFtpClient client;
  device.Configure(client);
  client.Passive = true;
  std::vector<std::string> trace;
  client.OnTrace = [&](const std::string& line) { trace.push_back(line); };
  ASSERT_TRUE(client.Connect()) << client.ErrorMessage();
  // Two downloads on one connection: a PASV is expected for each, as a data connection serves a
  // single transfer.
  for (const char* name : {"first", "second"}) {
    client.HostFileName = "boot";
    client.LocalFileName = local / name;
    EXPECT_TRUE(client.Get()) << client.ErrorMessage();
  }
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "> EPSV"), 0) << "EPSV is for IPv6 only";
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "> PASV"), 2);
}

}  // namespace
}  // namespace devlift
