// The client against the FTP servers of Debian's archive and the simulated
// device: what a verified, continued upload relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ftp/AsioFtpClient.h"
#include "support/RealFtpServer.h"
#include "support/SimDevice.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

using namespace std::chrono_literals;
using test::FtpServerKind;
using test::RealFtpServer;
using test::RealFtpServerOptions;
using test::SimDevice;
using test::TempDir;
namespace fs = std::filesystem;

// Which server a test talks to. The order of the enumerators carries no meaning, but a new one
// also needs a branch in Peer's constructor and a name in NameOf.
enum class PeerKind { SimDevice, Vsftpd, ProFtpd, PureFtpd };

// Peer reads one of the two option fields, chosen by Kind, and ignores the other. The constructor
// is not explicit, so the case tables can write {PeerKind::Vsftpd} or {PeerKind::ProFtpd, {},
// StoreRestartOptions()}.
struct PeerSetup {
  PeerSetup(PeerKind kind, std::vector<std::string> simOptions = {}, RealFtpServerOptions options = {})
      : Kind(kind), SimOptions(std::move(simOptions)), Options(options) {}

  PeerKind Kind;
  std::vector<std::string> SimOptions;  // the simulated device's fault options
  RealFtpServerOptions Options;         // a real server's
};

// The simulated device or a real server, behind one face.
class Peer {
 public:
  // Exactly one of the two pointers is filled here. The other methods test sim_ and otherwise
  // dereference real_, so this must stay true.
  explicit Peer(const PeerSetup& setup) {
    if (setup.Kind == PeerKind::SimDevice) {
      sim_ = std::make_unique<SimDevice>(setup.SimOptions);
    } else {
      // The last branch stands for PureFtpd without testing for it, so a further PeerKind would
      // silently start Pure-FTPd until it gets its own test here.
      auto kind = setup.Kind == PeerKind::Vsftpd    ? FtpServerKind::Vsftpd
                  : setup.Kind == PeerKind::ProFtpd ? FtpServerKind::ProFtpd
                                                    : FtpServerKind::PureFtpd;
      real_ = std::make_unique<RealFtpServer>(kind, setup.Options);
    }
  }
  void Configure(AsioFtpClient& client) const {
    if (sim_)
      sim_->Configure(client);
    else
      real_->Configure(client);
  }
  // Tests read this path straight from disk, which checks an upload without relying on the
  // client's own download.
  std::string PathOf(const std::string& name) const { return sim_ ? sim_->PathOf(name) : real_->PathOf(name); }
  // Puts the file in place without the client, so a test of reading or digests does not depend on
  // Put working.
  void PutFile(const std::string& name, const std::string& content) const {
    if (sim_)
      test::WriteFile(sim_->PathOf(name), content);
    else
      real_->PutFile(name, content);
  }

 private:
  // The tests declare the Peer before the Session, so the client is destroyed while its server
  // object still exists.
  std::unique_ptr<SimDevice> sim_;
  std::unique_ptr<RealFtpServer> real_;
};

// These names become part of gtest's test names, which may hold only letters, digits and
// underscores, hence no hyphen in "PureFtpd".
const char* NameOf(PeerKind kind) {
  switch (kind) {
    case PeerKind::SimDevice:
      return "SimDevice";
    case PeerKind::Vsftpd:
      return "Vsftpd";
    case PeerKind::ProFtpd:
      return "ProFtpd";
    case PeerKind::PureFtpd:
      return "PureFtpd";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

RealFtpServerOptions Ipv6Options() {
  RealFtpServerOptions options;
  options.Ipv6 = true;
  return options;
}

RealFtpServerOptions StoreRestartOptions() {
  RealFtpServerOptions options;
  options.AllowStoreRestart = true;
  return options;
}

// A plain substring test, so callers can look for the fixed part of a message that also holds
// sizes or names.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// rfind with position 0 can match at index 0 only, which makes it a starts-with test. A prefix
// also counts longer lines: "> REST" counts a restart at any offset, and "> REST 7" would count ">
// REST 70001" too.
size_t CountLines(const std::vector<std::string>& trace, const std::string& prefix) {
  return std::count_if(trace.begin(), trace.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// Waits until a server's file stops growing: a server notices a reset data
// connection a moment after the client sent it. The deadline guards against a
// hang, it is no speed limit.
uint64_t SettledSize(const std::string& path) {
  // No real file has this size, so the first size read starts the count at 0 instead of passing
  // for a repeat.
  uint64_t last = UINT64_MAX;
  int steady = 0;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Four repeats of the same size end the wait. Sizes 100, 300, 300, 300, 300, 300 give steady 0,
  // 0, 1, 2, 3, 4, so even a file that is already complete takes five readings, about 250 ms.
  while (steady < 4 && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // A file that does not exist counts as size 0, so an upload that left nothing settles at 0
    // instead of waiting for the deadline. The error_code overloads report failure without
    // throwing.
    uint64_t size = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
    steady = size == last ? steady + 1 : 0;
    last = size;
    std::this_thread::sleep_for(50ms);
  }
  // After the deadline this is merely the last size seen, and the file may still be growing.
  return last;
}

// A client together with a record of what it did. The callbacks hold this object's address, so a
// Session must stay where it was built: a moved one would keep writing to the old object.
struct Session {
  std::unique_ptr<AsioFtpClient> Client = std::make_unique<AsioFtpClient>();
  // Commands the client sent appear with "> " in front, which is what the tests count. The list is
  // not cleared on a reconnect, so counts run over the whole life of the Session.
  std::vector<std::string> Trace;
  // Counts from successive transfers follow one another here. Tests look at the last entry, and
  // clear the list first where an earlier transfer could be mistaken for the one under test.
  std::vector<uint64_t> Progress;

  Session(const Peer& peer, bool passive) {
    // Configure comes first so that the values set below win over anything it sets.
    peer.Configure(*Client);
    Client->Passive = passive;
    Client->Timeout = 15s;
    Client->BufSize = 512;
    Client->OnTrace = [this](const std::string& line) { Trace.push_back(line); };
    // The abort flag is left untouched, so transfers run to their end. Tests that cut an upload
    // replace this callback, and their Progress then stays empty.
    Client->OnProgress64 = [this](uint64_t count, bool&) { Progress.push_back(count); };
  }
  // session->X reaches the client, while session.X reaches the record kept beside it.
  AsioFtpClient* operator->() { return Client.get(); }
  // FTP matches replies to commands by order alone, so a reply left unread after a transfer or a
  // refusal would shift each later answer. A NOOP probes for that without changing anything on the
  // server.
  bool InStep() { return Client->Quote("NOOP"); }
  // The exchange so far, for a failure's message.
  std::string Transcript() const {
    std::string text;
    for (const auto& line : Trace) text += "\n  " + line;
    return text;
  }
};

// --- every server, both directions of the data connection

struct PeerAndMode {
  PeerKind Kind;
  bool Passive;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of PeerAndMode.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const PeerAndMode& param, std::ostream* out) {
  *out << NameOf(param.Kind) << (param.Passive ? " passive" : " active");
}

// gtest builds a new fixture for each test and parameter, so local_ starts empty each time. The
// server is started in the test body, not here.
class RealServerTest : public ::testing::TestWithParam<PeerAndMode> {
 protected:
  TempDir local_;
};

// Four kinds times two modes give eight runs of each test in the suite.
std::vector<PeerAndMode> AllPeersBothModes() {
  std::vector<PeerAndMode> all;
  for (auto kind : {PeerKind::SimDevice, PeerKind::Vsftpd, PeerKind::ProFtpd, PeerKind::PureFtpd})
    for (bool passive : {true, false}) all.push_back({kind, passive});
  return all;
}

// The suffix must be unique and free of spaces, so it is "VsftpdPassive" where PrintTo writes
// "Vsftpd passive".
INSTANTIATE_TEST_SUITE_P(Servers, RealServerTest, ::testing::ValuesIn(AllPeersBothModes()), [](const auto& info) {
  return std::string(NameOf(info.param.Kind)) + (info.param.Passive ? "Passive" : "Active");
});

// The upload is checked on the server's disk before anything is downloaded, so a later mismatch
// points at the download and not at Put.
TEST_P(RealServerTest, StoresSizesAndReadsBackAFile) {
  Peer peer(PeerSetup(GetParam().Kind));
  Session session(peer, GetParam().Passive);
  ASSERT_TRUE(session->Connect()) << session->ErrorMessage();
  // 307207 bytes are 600 times the BufSize of 512 and 7 more, so the size is no whole multiple of
  // the buffer.
  std::string content = test::RandomBytes(300 * 1024 + 7, 1);
  test::WriteFile(local_ / "member.bin", content);
  ASSERT_TRUE(session->Put(local_ / "member.bin", "member.bin")) << session->ErrorMessage();
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary strings, some 300 KB
  // each, on a failure.
  EXPECT_TRUE(test::ReadFile(peer.PathOf("member.bin")) == content) << "bytes on the server differ";
  ASSERT_FALSE(session.Progress.empty());
  EXPECT_EQ(session.Progress.back(), content.size());

  uint64_t size = 0;
  ASSERT_EQ(session->Size("member.bin", size), SizeResult::Known) << session->ErrorMessage();
  EXPECT_EQ(size, content.size());
  // A missing file has its own result, apart from an error, so a caller can tell "nothing there
  // yet" from a failed query.
  EXPECT_EQ(session->Size("not-there.bin", size), SizeResult::Missing) << session->ErrorMessage();

  ASSERT_TRUE(session->Get("member.bin", local_ / "back.bin")) << session->ErrorMessage();
  EXPECT_TRUE(test::ReadFile(local_ / "back.bin") == content) << "downloaded bytes differ";

  std::string read;
  // The limit equals the file's size exactly and must still pass. The next test sets it one byte
  // lower and expects the read to fail.
  ASSERT_TRUE(session->Read("member.bin", content.size(), [&](std::string_view bytes) {
    read.append(bytes);
    return true;
  })) << session->ErrorMessage();
  EXPECT_TRUE(read == content) << "bytes read back differ";
  EXPECT_TRUE(session.InStep()) << session->ErrorMessage();
  EXPECT_TRUE(session->Quit()) << session->ErrorMessage();
}

// Both cases run on one Session, so the second also relies on the first having left the control
// connection usable.
TEST_P(RealServerTest, ReadThatIsCutOffKeepsTheConnectionInStep) {
  Peer peer(PeerSetup(GetParam().Kind));
  std::string content = test::RandomBytes(2 * 1024 * 1024 + 3, 2);
  peer.PutFile("big.bin", content);
  Session session(peer, GetParam().Passive);
  ASSERT_TRUE(session->Connect()) << session->ErrorMessage();
  struct Case {
    const char* name;
    // A limit of 0 means no limit: the second case must fail because of the callback and not
    // because of the size, and the TLS test reads a whole file with 0.
    uint64_t maxBytes;
    bool stopAtOnce;  // the callback answers false at its first block
    const char* message;
  } cases[] = {
      {"one byte over the limit", content.size() - 1, false, "big.bin is larger than"},
      {"the caller found a difference", 0, true, "Reading big.bin was stopped"},
  };
  for (const auto& c : cases) {
    size_t calls = 0;
    // In the first case the callback always asks for more, so a false result can only come from
    // the size limit. In the second it refuses the first block.
    EXPECT_FALSE(session->Read("big.bin", c.maxBytes, [&](std::string_view) {
      ++calls;
      return !c.stopAtOnce;
    })) << c.name;
    // Both cases return false, so only the message shows which of the two reasons ended the read.
    EXPECT_TRUE(Contains(session->ErrorMessage(), c.message)) << c.name << ": " << session->ErrorMessage();
    if (c.stopAtOnce) {
      EXPECT_EQ(calls, 1u) << c.name << ": bytes kept coming after the stop";
    }
    EXPECT_TRUE(session->Connected()) << c.name << session.Transcript();
    EXPECT_TRUE(session.InStep()) << c.name << ": " << session->ErrorMessage();
  }
}

// A cut-off upload is continued from what the server kept, and the file ends whole.
TEST_P(RealServerTest, AbortedUploadContinuesFromTheServersSize) {
  PeerSetup setup{GetParam().Kind};
  // Without this option ProFTPD accepts REST but refuses the STOR that follows, as the refusal
  // table further down shows. A simulated device ignores the field.
  setup.Options.AllowStoreRestart = true;
  Peer peer(setup);
  // The upload is cut after 2 MiB, but bytes already buffered on the way may still arrive. The
  // file is eight times that size so that the server is left with a part and not the whole.
  std::string content = test::RandomBytes(16 * 1024 * 1024 + 5, 3);
  test::WriteFile(local_ / "member.bin", content);
  {
    // The inner scope destroys the cut session before the server's file is measured.
    Session cut(peer, GetParam().Passive);
    ASSERT_TRUE(cut->Connect()) << cut->ErrorMessage();
    // Replaces the recorder of Session. The first report of 2097152 bytes or more sets the flag,
    // and Put then fails.
    cut->OnProgress64 = [](uint64_t count, bool& abort) { abort = count >= 2 * 1024 * 1024; };
    EXPECT_FALSE(cut->Put(local_ / "member.bin", "member.bin"));
    EXPECT_EQ(cut->ErrorMessage(), "Transfer aborted");
    // An abort gives up the control connection as well, which is why the continuation below starts
    // with a new Session.
    EXPECT_FALSE(cut->Connected());
  }
  uint64_t kept = SettledSize(peer.PathOf("member.bin"));
  // The continuation proves something only if the server holds a true part, more than nothing and
  // less than the whole file.
  ASSERT_GT(kept, 0u) << "the server kept nothing of the cut-off upload";
  ASSERT_LT(kept, content.size()) << "the server holds the whole file: the reset did not cut the upload";

  Session session(peer, GetParam().Passive);
  ASSERT_TRUE(session->Connect()) << session->ErrorMessage();
  uint64_t size = 0;
  ASSERT_EQ(session->Size("member.bin", size), SizeResult::Known) << session->ErrorMessage();
  // The offset to continue from comes from the SIZE reply, so it must agree with the size found on
  // disk.
  EXPECT_EQ(size, kept);
  ASSERT_EQ(session->PutFrom(local_ / "member.bin", "member.bin", size), ContinueResult::Sent)
      << session->ErrorMessage();
  EXPECT_TRUE(test::ReadFile(peer.PathOf("member.bin")) == content) << "the continued file is not whole";
  ASSERT_FALSE(session.Progress.empty());
  // If the server kept 3000000 of the 16777221 bytes, the last count must be 13777221, not the
  // full size.
  EXPECT_EQ(session.Progress.back(), content.size() - size) << "progress counts the bytes of this transfer";
  EXPECT_EQ(CountLines(session.Trace, "> REST " + std::to_string(size)), 1u);
}

// --- continuing an upload: what each server does with REST + STOR

TEST(RealServerContinue, RefusalsAreToldApartAndTheWholeFileStillGoes) {
  // Each case first stores the head of a file, then tries to continue it. The expected result also
  // selects the checks that follow: a continued file must be whole, a refused one must be
  // unchanged.
  struct Case {
    const char* name;
    PeerSetup setup;
    ContinueResult expected;
  } cases[] = {
      {"vsftpd continues", {PeerKind::Vsftpd}, ContinueResult::Sent},
      {"Pure-FTPd continues", {PeerKind::PureFtpd}, ContinueResult::Sent},
      {"ProFTPD with AllowStoreRestart continues",
       {PeerKind::ProFtpd, {}, StoreRestartOptions()},
       ContinueResult::Sent},
      {"ProFTPD answers REST with 350, then refuses the STOR with 451",
       {PeerKind::ProFtpd},
       ContinueResult::StoreRefusedAfterRest},
      {"the simulated device continues", {PeerKind::SimDevice}, ContinueResult::Sent},
      {"a device refusing REST", {PeerKind::SimDevice, {"--refuse-rest"}}, ContinueResult::RestRefused},
      {"a device refusing STOR after REST",
       {PeerKind::SimDevice, {"--refuse-stor-after-rest"}},
       ContinueResult::StoreRefusedAfterRest},
  };
  TempDir local;
  std::string content = test::RandomBytes(200 * 1024 + 13, 4);
  // Of 204813 bytes the first 70001 go up first, leaving 134812 for the continuation. The offset
  // is not a multiple of 512, so it falls inside a block.
  const size_t head = 70001;
  test::WriteFile(local / "member.bin", content);
  // The head is a true beginning of the content, so the joined file equals it only if the server
  // wrote the rest at exactly this offset.
  test::WriteFile(local / "head.bin", content.substr(0, head));
  for (const auto& c : cases) {
    Peer peer(c.setup);
    Session session(peer, true);
    ASSERT_TRUE(session->Connect()) << c.name << ": " << session->ErrorMessage();
    ASSERT_TRUE(session->Put(local / "head.bin", "member.bin")) << c.name << ": " << session->ErrorMessage();
    // The upload of the head left its own counts here, and its last one would otherwise stand in
    // for a continuation that reported nothing.
    session.Progress.clear();
    EXPECT_EQ(session->PutFrom(local / "member.bin", "member.bin", head), c.expected)
        << c.name << ": " << session->ErrorMessage();
    if (c.expected == ContinueResult::Sent) {
      EXPECT_TRUE(test::ReadFile(peer.PathOf("member.bin")) == content) << c.name << ": the continued file differs";
      EXPECT_EQ(session.Progress.back(), content.size() - head) << c.name;
      continue;
    }
    EXPECT_FALSE(session->ErrorMessage().empty()) << c.name;
    // Guards against a refusal that has already truncated the file, which would lose the part the
    // server held.
    EXPECT_TRUE(test::ReadFile(peer.PathOf("member.bin")) == content.substr(0, head))
        << c.name << ": a refused continuation changed the file";
    EXPECT_TRUE(session.InStep()) << c.name << ": " << session->ErrorMessage();
    // The restart point is used up: the whole file goes from its first byte.
    ASSERT_TRUE(session->Put(local / "member.bin", "member.bin")) << c.name << ": " << session->ErrorMessage();
    EXPECT_TRUE(test::ReadFile(peer.PathOf("member.bin")) == content) << c.name << ": the whole file differs";
  }
}

TEST(RealServerContinue, OffsetPastTheLocalFileSendsNothing) {
  Peer peer(PeerSetup(PeerKind::SimDevice));
  TempDir local;
  test::WriteFile(local / "member.bin", "0123456789");
  Session session(peer, true);
  ASSERT_TRUE(session->Connect()) << session->ErrorMessage();
  // Offset 11 lies one past the end of a 10-byte file. The client finds this from the local file,
  // so neither REST nor STOR may reach the server and the connection stays usable.
  EXPECT_EQ(session->PutFrom(local / "member.bin", "member.bin", 11), ContinueResult::Failed);
  EXPECT_TRUE(Contains(session->ErrorMessage(), "has only 10 bytes")) << session->ErrorMessage();
  EXPECT_EQ(CountLines(session.Trace, "> REST"), 0u);
  EXPECT_EQ(CountLines(session.Trace, "> STOR"), 0u);
  EXPECT_TRUE(session.InStep()) << session->ErrorMessage();

  EXPECT_EQ(session->PutFrom(local / "member.bin", "member.bin", 0), ContinueResult::Sent) << session->ErrorMessage();
  EXPECT_EQ(CountLines(session.Trace, "> REST"), 0u) << "offset 0 is a plain STOR";
  EXPECT_EQ(test::ReadFile(peer.PathOf("member.bin")), "0123456789");
}

// --- IPv6: EPSV and EPRT

TEST(RealServerIpv6, PassiveAsksEpsvAndActiveSendsEprt) {
  if (!test::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  PeerSetup setups[] = {
      {PeerKind::SimDevice, {"--ipv6"}},
      {PeerKind::Vsftpd, {}, Ipv6Options()},
      {PeerKind::ProFtpd, {}, Ipv6Options()},
      {PeerKind::PureFtpd, {}, Ipv6Options()},
  };
  TempDir local;
  std::string content = test::RandomBytes(100 * 1024 + 1, 5);
  test::WriteFile(local / "member.bin", content);
  for (const auto& setup : setups) {
    Peer peer(setup);
    // Each mode gets its own Session on the same server, so the counts below belong to one mode.
    for (bool passive : {true, false}) {
      std::string name = std::string(NameOf(setup.Kind)) + (passive ? " passive" : " active");
      Session session(peer, passive);
      // Makes sure the client really was given the IPv6 address, since the transfers alone would
      // also succeed over IPv4.
      ASSERT_TRUE(Contains(session->HostName, "[::1]:")) << name;
      ASSERT_TRUE(session->Connect()) << name << ": " << session->ErrorMessage();
      ASSERT_TRUE(session->Put(local / "member.bin", "member.bin")) << name << ": " << session->ErrorMessage();
      ASSERT_TRUE(session->Get("member.bin", local / "back.bin")) << name << ": " << session->ErrorMessage();
      EXPECT_TRUE(test::ReadFile(local / "back.bin") == content) << name;
      // Two, because Put and Get open one data connection each. In EPRT the 2 between the bars is
      // the address family for IPv6.
      EXPECT_EQ(CountLines(session.Trace, passive ? "> EPSV" : "> EPRT |2|::1|"), 2u) << name;
      // PASV and PORT can carry only IPv4 addresses, so the client must not even try them here.
      EXPECT_EQ(CountLines(session.Trace, "> PASV") + CountLines(session.Trace, "> PORT"), 0u) << name;
    }
  }
}

// --- digests

TEST(RealServerDigest, HashAndXcrcWhereTheServerOffersThem) {
  // "hello world" 1000 times: its SHA-256 and CRC-32, computed once elsewhere.
  std::string content;
  // 11000 bytes. The TLS digest test at the end builds the same content and expects the same two
  // digests.
  for (int i = 0; i < 1000; ++i) content += "hello world";
  const std::string sha256 = "34c793c9beb4440cfc3badd697760712152fcbe08905a6a2137b3895fd7719df";
  const uint32_t crc32 = 0x887E85F0;
  struct Case {
    const char* name;
    PeerSetup setup;
    // One flag covers both HASH with SHA-256 and XCRC, so a server offering just one of them would
    // not fit this table.
    bool offered;
  } cases[] = {
      {"ProFTPD with mod_digest: multi-line replies, SHA-1 selected at first", {PeerKind::ProFtpd}, true},
      {"a device with HASH and XCRC", {PeerKind::SimDevice, {"--hash", "--xcrc"}}, true},
      {"a device without them", {PeerKind::SimDevice}, false},
      {"vsftpd", {PeerKind::Vsftpd}, false},
      {"Pure-FTPd", {PeerKind::PureFtpd}, false},
  };
  for (const auto& c : cases) {
    Peer peer(c.setup);
    peer.PutFile("member.bin", content);
    Session session(peer, true);
    ASSERT_TRUE(session->Connect()) << c.name << ": " << session->ErrorMessage();
    FtpFeatures features;
    // This call sends the connection's one FEAT. Hash and Xcrc below must work from the remembered
    // answer.
    ASSERT_TRUE(session->Features(features)) << c.name << ": " << session->ErrorMessage();
    EXPECT_TRUE(features.Answered) << c.name;
    EXPECT_TRUE(features.Offers("SIZE")) << c.name;
    EXPECT_EQ(features.OffersHash("SHA-256"), c.offered) << c.name;
    EXPECT_EQ(features.Xcrc, c.offered) << c.name;

    FtpHash hash;
    uint32_t crc = 0;
    // The second round repeats the same requests to show that neither FEAT nor the choice of
    // algorithm is sent again, which the counts after the loop check.
    for (int round = 0; round < 2; ++round) {
      if (!c.offered) {
        EXPECT_EQ(session->Hash("member.bin", "SHA-256", hash), DigestResult::NotOffered) << c.name;
        EXPECT_EQ(session->Xcrc("member.bin", crc), DigestResult::NotOffered) << c.name;
        continue;
      }
      ASSERT_EQ(session->Hash("member.bin", "SHA-256", hash), DigestResult::Known)
          << c.name << ": " << session->ErrorMessage();
      EXPECT_EQ(hash.Hex, sha256) << c.name;
      EXPECT_EQ(hash.Algorithm, "SHA-256") << c.name;
      // A start of 0 means the digest covers the file from its first byte.
      EXPECT_EQ(hash.Start, 0u) << c.name;
      ASSERT_EQ(session->Xcrc("member.bin", crc), DigestResult::Known) << c.name << ": " << session->ErrorMessage();
      EXPECT_EQ(crc, crc32) << c.name;
    }
    EXPECT_EQ(CountLines(session.Trace, "> FEAT"), 1u) << c.name << ": FEAT is asked once per connection";
    EXPECT_EQ(CountLines(session.Trace, "> OPTS HASH SHA-256"), c.offered ? 1u : 0u) << c.name;
    if (!c.offered) {
      // The refusal must come from the client's own knowledge of the feature list, not from
      // sending the command and getting an error.
      EXPECT_EQ(CountLines(session.Trace, "> HASH") + CountLines(session.Trace, "> XCRC"), 0u)
          << c.name << ": asked for what FEAT did not list";
      continue;
    }
    // HASH itself is offered here but this algorithm is not, so the answer must be NotOffered and
    // not a digest made with the selected SHA-256.
    EXPECT_EQ(session->Hash("member.bin", "SHA-3", hash), DigestResult::NotOffered) << c.name;
    EXPECT_EQ(session->Hash("not-there.bin", "SHA-256", hash), DigestResult::Missing) << c.name;
    EXPECT_EQ(session->Xcrc("not-there.bin", crc), DigestResult::Missing) << c.name;
    // hash still holds the digest from the last round, so a failed call must leave its output
    // argument alone.
    EXPECT_EQ(hash.Hex, sha256) << c.name << ": a failed HASH changed the digest";
    EXPECT_TRUE(session.InStep()) << c.name << ": " << session->ErrorMessage();

    // A new connection asks FEAT again: the server may have changed.
    ASSERT_TRUE(session->Connect()) << c.name << ": " << session->ErrorMessage();
    // Features is not called again after the reconnect, so Hash has to ask FEAT by itself and
    // select SHA-256 once more. Trace kept the first connection's lines, hence totals of 2.
    EXPECT_EQ(session->Hash("member.bin", "SHA-256", hash), DigestResult::Known) << c.name;
    EXPECT_EQ(CountLines(session.Trace, "> FEAT"), 2u) << c.name;
    EXPECT_EQ(CountLines(session.Trace, "> OPTS HASH SHA-256"), 2u) << c.name;
  }
}

// --- inside TLS: every server requires it before login and on every data
// connection, and refuses a data connection that does not resume the control
// connection's session

struct TlsPeer {
  PeerKind Kind;
  bool Tls12;  // the server offers TLS 1.2 at most
  bool Passive;
};

void PrintTo(const TlsPeer& param, std::ostream* out) {
  *out << NameOf(param.Kind) << (param.Tls12 ? " TLS 1.2" : "") << (param.Passive ? " passive" : " active");
}

class TlsServerTest : public ::testing::TestWithParam<TlsPeer> {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so no server is started
  // without its TLS module.
  void SetUp() override {
    if (GetParam().Kind == PeerKind::ProFtpd && !test::HasProFtpdTls())
      GTEST_SKIP() << "ProFTPD's mod_tls is not unpacked: run scripts/install-deps.sh (proftpd-mod-crypto)";
    certificate_ = test::MakeSelfSignedCertificate(local_, "device");
  }
  // The options are taken by value and the TLS fields added, so a caller's AllowStoreRestart
  // survives. For the simulated device they are dropped, and the certificate goes in as command
  // options. Needs the certificate made in SetUp.
  PeerSetup Setup(RealFtpServerOptions options = {}) const {
    PeerSetup setup(GetParam().Kind);
    if (GetParam().Kind == PeerKind::SimDevice) {
      setup.SimOptions = {"--tls", certificate_.Pem, "--tls-max-version", GetParam().Tls12 ? "1.2" : "1.3"};
    } else {
      options.TlsCert = certificate_.CertPath;
      options.TlsKey = certificate_.KeyPath;
      options.TlsUpTo12 = GetParam().Tls12;
      setup.Options = options;
    }
    return setup;
  }
  // A session that takes exactly the server's certificate.
  void Secure(Session& session) const {
    // Must be called before Connect, because AUTH TLS and the certificate check belong to
    // connecting.
    session->Tls = FtpTls::Required;
    // The certificate is accepted by its SHA-256 fingerprint, since a self-signed one has no chain
    // to verify. The reason is filled in even on a match, where the true result decides.
    session->OnCertificate = [this](const FtpPeerCertificate& seen, std::string& why) {
      why = "not the test's certificate: " + seen.Sha256;
      return seen.Sha256 == certificate_.Sha256;
    };
  }

  TempDir local_;
  test::TestCertificate certificate_;
};

// Six pairs of server and TLS limit, each in both modes, give twelve runs. TLS 1.2 runs on its own
// because sessions are resumed differently there than in TLS 1.3.
std::vector<TlsPeer> TlsPeers() {
  std::vector<TlsPeer> all;
  for (auto [kind, tls12] : std::vector<std::pair<PeerKind, bool>>{{PeerKind::SimDevice, false},
                                                                   {PeerKind::SimDevice, true},
                                                                   {PeerKind::Vsftpd, false},
                                                                   {PeerKind::Vsftpd, true},
                                                                   {PeerKind::ProFtpd, false},
                                                                   {PeerKind::PureFtpd, false}})
    for (bool passive : {true, false}) all.push_back({kind, tls12, passive});
  return all;
}

// Without the "Tls12" part, the two vsftpd rows would both be named "VsftpdPassive", and gtest
// rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Servers, TlsServerTest, ::testing::ValuesIn(TlsPeers()), [](const auto& info) {
  return std::string(NameOf(info.param.Kind)) + (info.param.Tls12 ? "Tls12" : "") +
         (info.param.Passive ? "Passive" : "Active");
});

TEST_P(TlsServerTest, StoresSizesAndReadsBackInsideTls) {
  Peer peer(Setup());
  Session session(peer, GetParam().Passive);
  Secure(session);
  ASSERT_TRUE(session->Connect()) << session->ErrorMessage() << session.Transcript();
  EXPECT_TRUE(session->Encrypted());
  EXPECT_EQ(session->PeerCertificate().Sha256, certificate_.Sha256);
  EXPECT_FALSE(session->PeerCertificate().Verified) << "a self-signed certificate chains to nothing";
  ASSERT_GE(session.Trace.size(), 3u);
  auto auth = std::find(session.Trace.begin(), session.Trace.end(), "> AUTH TLS");
  auto user = std::find_if(session.Trace.begin(), session.Trace.end(),
                           [](const std::string& line) { return line.rfind("> USER", 0) == 0; });
  // Both lines must be found before their order is compared: a missing USER would leave user at
  // end(), which lies after any AUTH line and would pass.
  ASSERT_TRUE(auth != session.Trace.end() && user != session.Trace.end()) << session.Transcript();
  EXPECT_LT(auth, user) << "USER went before AUTH TLS";
  // Sent once for the connection and not per transfer. PROT P is what puts the data connections
  // inside TLS.
  EXPECT_EQ(CountLines(session.Trace, "> PBSZ 0"), 1u);
  EXPECT_EQ(CountLines(session.Trace, "> PROT P"), 1u);

  std::string content = test::RandomBytes(700 * 1024 + 3, 11);
  test::WriteFile(local_ / "member.bin", content);
  // Several data connections: each one resumes the session again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(session->Put(local_ / "member.bin", "member.bin")) << session->ErrorMessage() << session.Transcript();
    EXPECT_TRUE(test::ReadFile(peer.PathOf("member.bin")) == content) << "bytes on the server differ";
    EXPECT_EQ(session.Progress.back(), content.size());
  }
  uint64_t size = 0;
  ASSERT_EQ(session->Size("member.bin", size), SizeResult::Known) << session->ErrorMessage();
  EXPECT_EQ(size, content.size());
  ASSERT_TRUE(session->Get("member.bin", local_ / "back.bin")) << session->ErrorMessage() << session.Transcript();
  EXPECT_TRUE(test::ReadFile(local_ / "back.bin") == content) << "downloaded bytes differ";
  std::string read;
  // The limit 0 lets the whole 716803 bytes through.
  ASSERT_TRUE(session->Read("member.bin", 0, [&](std::string_view bytes) {
    read.append(bytes);
    return true;
  })) << session->ErrorMessage();
  EXPECT_TRUE(read == content);
  // Four data connections: two Puts, one Get and one Read. Size and NOOP use the control
  // connection alone.
  EXPECT_EQ(CountLines(session.Trace, GetParam().Passive ? "> PASV" : "> PORT"), 4u);
  EXPECT_TRUE(session.InStep()) << session->ErrorMessage();
  EXPECT_TRUE(session->Quit()) << session->ErrorMessage();
}

TEST_P(TlsServerTest, AbortedUploadContinuesInsideTls) {
  Peer peer(Setup(StoreRestartOptions()));
  std::string content = test::RandomBytes(16 * 1024 * 1024 + 5, 12);
  test::WriteFile(local_ / "member.bin", content);
  {
    Session cut(peer, GetParam().Passive);
    Secure(cut);
    ASSERT_TRUE(cut->Connect()) << cut->ErrorMessage();
    cut->OnProgress64 = [](uint64_t count, bool& abort) { abort = count >= 2 * 1024 * 1024; };
    EXPECT_FALSE(cut->Put(local_ / "member.bin", "member.bin"));
    EXPECT_EQ(cut->ErrorMessage(), "Transfer aborted");
    EXPECT_FALSE(cut->Connected());
  }
  uint64_t kept = SettledSize(peer.PathOf("member.bin"));
  // Unlike the test without TLS, this one does not demand that something was kept. With 0 bytes
  // kept, PutFrom sends the whole file as a plain STOR, and the last check then expects no REST.
  ASSERT_LT(kept, content.size()) << "the server holds the whole file: the reset did not cut the upload";

  Session session(peer, GetParam().Passive);
  Secure(session);
  ASSERT_TRUE(session->Connect()) << session->ErrorMessage();
  uint64_t size = 0;
  ASSERT_EQ(session->Size("member.bin", size), SizeResult::Known) << session->ErrorMessage();
  EXPECT_EQ(size, kept);
  ASSERT_EQ(session->PutFrom(local_ / "member.bin", "member.bin", size), ContinueResult::Sent)
      << session->ErrorMessage() << session.Transcript();
  EXPECT_TRUE(test::ReadFile(peer.PathOf("member.bin")) == content) << "the continued file is not whole";
  EXPECT_EQ(CountLines(session.Trace, "> REST " + std::to_string(size)), size ? 1u : 0u);
}

// Works on the server and the client directly, without Peer and Session, so there is no trace to
// count and the results alone are checked.
TEST(TlsServerDigest, HashAndXcrcInsideTlsOnProFtpd) {
  if (!test::HasProFtpdTls()) GTEST_SKIP() << "ProFTPD's mod_tls is not unpacked (proftpd-mod-crypto)";
  TempDir local;
  auto certificate = test::MakeSelfSignedCertificate(local, "proftpd");
  RealFtpServerOptions options;
  options.TlsCert = certificate.CertPath;
  options.TlsKey = certificate.KeyPath;
  RealFtpServer server(FtpServerKind::ProFtpd, options);
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "hello world";
  server.PutFile("member.bin", content);
  AsioFtpClient client;
  server.Configure(client);
  client.Passive = true;
  client.Tls = FtpTls::Required;
  // The lambda refers to the local certificate, which is declared before the client and so
  // outlives it.
  client.OnCertificate = [&](const FtpPeerCertificate& seen, std::string&) {
    return seen.Sha256 == certificate.Sha256;
  };
  ASSERT_TRUE(client.Connect()) << client.ErrorMessage();
  ASSERT_TRUE(client.Encrypted());
  FtpHash hash;
  // Called without a Features call before it, so Hash must find out for itself what the server
  // offers.
  ASSERT_EQ(client.Hash("member.bin", "SHA-256", hash), DigestResult::Known) << client.ErrorMessage();
  EXPECT_EQ(hash.Hex, "34c793c9beb4440cfc3badd697760712152fcbe08905a6a2137b3895fd7719df");
  uint32_t crc = 0;
  ASSERT_EQ(client.Xcrc("member.bin", crc), DigestResult::Known) << client.ErrorMessage();
  EXPECT_EQ(crc, 0x887E85F0u);
}

}  // namespace
}  // namespace devlift
