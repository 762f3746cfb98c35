#include "ftp/AsioFtpClient.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/SimDevice.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

using namespace std::chrono_literals;
using test::SimDevice;
using test::TempDir;
namespace fs = std::filesystem;

std::string Bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool SaysTimedOut(const std::string& message) {
  return Contains(message, "timed out") || Contains(message, "time-out") || Contains(message, "Time-out");
}

// Accepts TCP connections (the kernel's backlog does) and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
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
  std::vector<uint64_t> Progress;
  std::vector<std::string> BgErrors;
  int Pumps = 0;

  void Attach(AsioFtpClient& client) {
    client.OnResponse = [this, &client] { Responses.push_back(client.LastResponse()); };
    client.OnTrace = [this](const std::string& line) { Trace.push_back(line); };
    client.OnProgress64 = [this](uint64_t count, bool&) { Progress.push_back(count); };
    client.OnBgException = [this](const std::string& message) { BgErrors.push_back(message); };
    client.Pump = [this] { ++Pumps; };
  }
};

class FtpClientTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<AsioFtpClient> MakeClient(const SimDevice& device) {
    auto client = std::make_unique<AsioFtpClient>();
    device.Configure(*client);
    client->Passive = GetParam();
    client->Timeout = 10s;
    client->BufSize = 512;
    recorder_.Attach(*client);
    return client;
  }
  std::unique_ptr<AsioFtpClient> ConnectedClient(const SimDevice& device) {
    auto client = MakeClient(device);
    EXPECT_TRUE(client->Connect()) << client->ErrorMessage();
    return client;
  }

  void TearDown() override {
    for (const auto& line : recorder_.Trace)
      EXPECT_FALSE(Contains(line, SimDevice::kPassword)) << "password in trace: " << line;
    for (const auto& message : recorder_.BgErrors)
      EXPECT_FALSE(Contains(message, SimDevice::kPassword)) << "password in background error: " << message;
  }

  Recorder recorder_;
  TempDir local_;
};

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

TEST_P(FtpClientTest, NoServerLeavesLastResponseEmpty) {
  AsioFtpClient client;
  recorder_.Attach(client);
  client.HostName = "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort());
  client.UserName = SimDevice::kUser;
  client.PassWord = SimDevice::kPassword;
  client.Passive = GetParam();
  EXPECT_FALSE(client.Connect());
  EXPECT_TRUE(client.LastResponse().empty()) << client.LastResponse();
  EXPECT_TRUE(Contains(client.ErrorMessage(), client.HostName)) << client.ErrorMessage();
  EXPECT_FALSE(client.Connected());
}

TEST_P(FtpClientTest, HostNameFormsReachTheDevice) {
  SimDevice device;
  std::string port = std::to_string(device.Port());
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
  client->HostName = "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort());
  EXPECT_FALSE(client->Connect());
  EXPECT_TRUE(client->LastResponse().empty()) << "a reply of the earlier connection counts as an answer";
  EXPECT_FALSE(client->Connected());
}

TEST_P(FtpClientTest, BadInputFailsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    const char* host;  // nullptr: the device's address
    std::string user, password;
  } cases[] = {
      {"no host", "", SimDevice::kUser, SimDevice::kPassword},
      {"bad port", "127.0.0.1:99999", SimDevice::kUser, SimDevice::kPassword},
      {"no user", nullptr, "", SimDevice::kPassword},
      {"line break in the user name", nullptr, "tech\r\nDELE boot", SimDevice::kPassword},
      {"line break in the password", nullptr, SimDevice::kUser, "pw\nDELE boot"},
  };
  SimDevice device;
  for (const auto& c : cases) {
    auto client = MakeClient(device);
    if (c.host) client->HostName = c.host;
    client->UserName = c.user;
    client->PassWord = c.password;
    EXPECT_FALSE(client->Connect()) << c.name;
    EXPECT_FALSE(client->ErrorMessage().empty()) << c.name;
    EXPECT_TRUE(client->LastResponse().empty()) << c.name;
  }
  EXPECT_TRUE(device.Events("command").empty()) << "nothing reaches the device";
}

// --- the report command

TEST_P(FtpClientTest, QuoteRaisesEveryLineOfTheReport) {
  SimDevice device({"--rack-marker", "--report-line", "SSD 32 GB", "--report-line", "CD-RW", "--report-lines", "3000"});
  auto client = ConnectedClient(device);
  recorder_.Responses.clear();
  client->LocalFileName = "TEST REPORT2";
  ASSERT_TRUE(client->Quote()) << client->ErrorMessage();

  const auto& lines = recorder_.Responses;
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
  EXPECT_EQ(recorder_.Responses.size(), 1u + 6 + 1);
  EXPECT_EQ(recorder_.Responses.back(), "550 Report failed.");
  EXPECT_TRUE(Contains(client->ErrorMessage(), "550")) << client->ErrorMessage();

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
  for (const auto& event : device.Events("command")) EXPECT_NE(event["line"].substr(0, 4), "NOOP");
}

TEST_P(FtpClientTest, OperationsNeedAConnection) {
  SimDevice device;
  auto client = MakeClient(device);
  client->LocalFileName = "NOOP";
  EXPECT_FALSE(client->Quote());
  EXPECT_TRUE(Contains(client->ErrorMessage(), "Not connected")) << client->ErrorMessage();
  client->HostFileName = "boot";
  client->LocalFileName = local_ / "boot.tmp";
  EXPECT_FALSE(client->Get());
  EXPECT_FALSE(fs::exists(local_ / "boot.tmp"));
  EXPECT_FALSE(client->Quit());
}

// --- downloads

TEST_P(FtpClientTest, GetStoresTheDeviceFile) {
  SimDevice device({"--model", "SIMREC 2000", "--app-version", "5.12a"});
  std::string big = Bytes(3 * 1024 * 1024 + 17, 1);
  test::WriteFile(device.PathOf("big.bin"), big);
  auto client = ConnectedClient(device);

  client->HostFileName = "boot";
  client->LocalFileName = local_ / "boot.tmp";
  ASSERT_TRUE(client->Get()) << client->ErrorMessage();
  EXPECT_EQ(test::ReadFile(local_ / "boot.tmp"), std::string("\x7f"
                                                             "BOOT\x01SIMREC 2000 5.12a\n"));

  recorder_.Progress.clear();
  client->HostFileName = "big.bin";
  client->LocalFileName = local_ / "big.bin";
  ASSERT_TRUE(client->Get()) << client->ErrorMessage();
  EXPECT_TRUE(test::ReadFile(local_ / "big.bin") == big) << "downloaded bytes differ";
  ASSERT_FALSE(recorder_.Progress.empty());
  EXPECT_EQ(recorder_.Progress.back(), big.size());
  EXPECT_EQ(std::distance(fs::directory_iterator(local_.Path()), fs::directory_iterator()), 2)
      << "no working file is left beside the downloads";
}

TEST_P(FtpClientTest, GetOfAMissingFileFailsAndKeepsTheLocalFile) {
  SimDevice device;
  auto client = ConnectedClient(device);
  test::WriteFile(local_ / "b.19", "from an earlier job");
  client->HostFileName = "B.19";
  client->LocalFileName = local_ / "b.19";
  EXPECT_FALSE(client->Get());
  EXPECT_EQ(client->LastResponse().substr(0, 4), "550 ");
  EXPECT_TRUE(Contains(client->ErrorMessage(), "550")) << client->ErrorMessage();
  EXPECT_EQ(test::ReadFile(local_ / "b.19"), "from an earlier job");
  EXPECT_EQ(std::distance(fs::directory_iterator(local_.Path()), fs::directory_iterator()), 1);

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
  test::WriteFile(device.PathOf("big.bin"), Bytes(2 * 1024 * 1024, 2));
  auto client = ConnectedClient(device);
  client->HostFileName = "big.bin";
  client->LocalFileName = local_ / "big.bin";
  EXPECT_FALSE(client->Get());
  EXPECT_FALSE(client->ErrorMessage().empty());
  EXPECT_FALSE(client->Connected());
  EXPECT_TRUE(fs::is_empty(local_.Path())) << "a cut-off download must not look complete";
}

TEST_P(FtpClientTest, GetIntoAFolderThatDoesNotExistFailsClearly) {
  SimDevice device;
  auto client = ConnectedClient(device);
  client->HostFileName = "boot";
  client->LocalFileName = local_ / "missing/boot.tmp";
  EXPECT_FALSE(client->Get());
  EXPECT_TRUE(Contains(client->ErrorMessage(), "missing/boot.tmp")) << client->ErrorMessage();
  EXPECT_TRUE(client->Connected());
}

// --- uploads

TEST_P(FtpClientTest, PutStoresTheBytesWithProgressToTheEnd) {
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
    std::string content = Bytes(c.size, 3);
    std::string name = std::string("member-") + std::to_string(c.size) + ".bin";
    test::WriteFile(local_ / name, content);
    recorder_.Progress.clear();
    client->LocalFileName = local_ / name;
    client->HostFileName = name;
    ASSERT_TRUE(client->Put()) << c.name << ": " << client->ErrorMessage();
    EXPECT_TRUE(test::ReadFile(device.PathOf(name)) == content) << c.name << ": bytes on the device differ";
    ASSERT_FALSE(recorder_.Progress.empty()) << c.name;
    EXPECT_EQ(recorder_.Progress.back(), c.size) << c.name;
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
  for (const auto& event : device.Events("command")) EXPECT_NE(event["line"].substr(0, 4), "STOR");
  EXPECT_TRUE(client->Connected());
}

TEST_P(FtpClientTest, PutCutOffByTheDeviceFails) {
  SimDevice device({"--drop-mid-transfer"});
  test::WriteFile(local_ / "member.bin", Bytes(4 * 1024 * 1024, 4));
  auto client = ConnectedClient(device);
  client->LocalFileName = local_ / "member.bin";
  client->HostFileName = "member.bin";
  EXPECT_FALSE(client->Put());
  EXPECT_FALSE(client->ErrorMessage().empty());
  EXPECT_FALSE(client->Connected());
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
  ASSERT_EQ(recorder_.BgErrors.size(), 1u) << "not connected";

  ASSERT_TRUE(client->Connect()) << client->ErrorMessage();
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
  test::WriteFile(local_ / "up.bin", Bytes(8 * 1024 * 1024, 5));
  test::WriteFile(device.PathOf("down.bin"), Bytes(8 * 1024 * 1024, 6));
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
    EXPECT_TRUE(Contains(client->ErrorMessage(), "bort")) << c.name << ": " << client->ErrorMessage();
    EXPECT_FALSE(client->Connected()) << c.name;
    if (!c.upload) {
      EXPECT_FALSE(fs::exists(local_ / "down.bin")) << c.name;
    }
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
    client->Pump = [&] {
      if (c.throws) throw std::runtime_error(c.message);
      client->Abort();
    };
    client->LocalFileName = "TEST REPORT2";
    EXPECT_FALSE(client->Quote()) << c.name;
    EXPECT_EQ(client->ErrorMessage(), c.message) << c.name;
    EXPECT_FALSE(client->Connected()) << c.name;
    client->Pump = nullptr;
    EXPECT_TRUE(client->Connect()) << c.name << ": the client is stuck: " << client->ErrorMessage();
  }
}

// --- time-outs

TEST_P(FtpClientTest, StalledDeviceEndsInATimeOut) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* operation;
  } cases[] = {
      {"no reply after login", {"--stall-after-login"}, "quote"},
      {"no data after 150", {"--stall-after-150"}, "get"},
      {"no final reply after the upload", {"--stall-after-150"}, "put"},
  };
  test::WriteFile(local_ / "up.bin", Bytes(100000, 7));
  for (const auto& c : cases) {
    SimDevice device(c.options);
    auto client = ConnectedClient(device);
    client->Timeout = 400ms;
    recorder_.Pumps = 0;
    std::string op = c.operation;
    client->LocalFileName = op == "quote" ? "TEST REPORT2" : op == "get" ? local_ / "boot.tmp" : local_ / "up.bin";
    client->HostFileName = op == "get" ? "boot" : "up.bin";
    auto start = std::chrono::steady_clock::now();
    bool ok = op == "quote" ? client->Quote() : op == "get" ? client->Get() : client->Put();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ok) << c.name;
    EXPECT_TRUE(SaysTimedOut(client->ErrorMessage())) << c.name << ": " << client->ErrorMessage();
    EXPECT_TRUE(Contains(client->ErrorMessage(), device.Address())) << c.name << ": " << client->ErrorMessage();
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
  bool nestedResult = true;
  std::string nestedError;
  client->OnResponse = [&] {
    nestedResult = client->Quit();
    nestedError = client->ErrorMessage();
  };
  client->LocalFileName = "NOOP";
  EXPECT_TRUE(client->Quote()) << client->ErrorMessage();
  EXPECT_FALSE(nestedResult);
  EXPECT_TRUE(Contains(nestedError, "still running")) << nestedError;
  EXPECT_TRUE(client->Connected());
}

// Passive only: an older server without EPSV.
TEST(FtpClientPassive, FallsBackToPasvOnce) {
  SimDevice device({"--no-epsv"});
  TempDir local;
  AsioFtpClient client;
  device.Configure(client);
  client.Passive = true;
  std::vector<std::string> trace;
  client.OnTrace = [&](const std::string& line) { trace.push_back(line); };
  ASSERT_TRUE(client.Connect()) << client.ErrorMessage();
  for (const char* name : {"first", "second"}) {
    client.HostFileName = "boot";
    client.LocalFileName = local / name;
    EXPECT_TRUE(client.Get()) << client.ErrorMessage();
  }
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "> EPSV"), 1) << "EPSV is not asked again once refused";
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "> PASV"), 2);
}

}  // namespace
}  // namespace devlift
