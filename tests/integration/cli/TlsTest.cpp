// Encrypted device sessions through devlift-cli: the TLS modes, the pinned
// certificate, and that the password never crosses in the clear where TLS
// was required or pinned.
#include <sys/stat.h>

#include <algorithm>

#include "CliFixture.h"
#include "support/TestCertificates.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift::test {
namespace {

// Runs are judged from both ends: by what the CLI prints and stores, and by the commands and
// logins the simulated device recorded.
class TlsTest : public CliTest {
 protected:
  // Runs the check command against the local source, which each test fills first. Options in extra
  // come last, and env can point the run at another certificate store.
  RunResult Check(const SimDevice& device, std::vector<std::string> extra = {},
                  const std::map<std::string, std::string>& env = {}) const {
    auto args = Login(device);
    args.insert(args.begin(), "check");
    args.insert(args.end(), {"--source", source_->Local(), "--cd-drive", "no"});
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args, env);
  }
  std::string PinFile() const { return SettingsDir() + "known-devices"; }
  // Stands in for an earlier encrypted contact by writing the line such a contact would leave:
  // address, fingerprint and time. The fingerprint is passed without its SHA256: prefix, which is
  // added here.
  void WritePin(const SimDevice& device, const std::string& fingerprint) const {
    // No run of the CLI may have created the settings folder yet.
    std::filesystem::create_directories(SettingsDir());
    WriteFile(PinFile(), device.Address() + " SHA256:" + fingerprint + " 2026-01-01T00:00:00Z\n");
  }
  // The commands the device received in the clear.
  static std::vector<std::string> ClearCommands(const SimDevice& device) {
    // The device's events give tls as the text true, not as a boolean, unlike the JSON of the
    // history command. A command without that mark counts as sent in the clear.
    std::vector<std::string> lines;
    for (const auto& event : device.Events("command"))
      if (event["tls"] != "true") lines.push_back(event["line"]);
    return lines;
  }
  // Either command counts as a login, because a user name sent in the clear is already too much
  // where TLS was demanded.
  static bool SentLogin(const std::vector<std::string>& commands) {
    return std::any_of(commands.begin(), commands.end(), [](const std::string& line) {
      // rfind with position 0 can only match at the start of the line, so this is a test for a
      // prefix.
      return line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0;
    });
  }

  TempDir certificates_;
};

// The full wording is kept in one place because it is counted both in the error output and in the
// job log.
std::string Warning(const SimDevice& device) {
  return device.Address() + " offers no TLS: its password and files cross the network unencrypted";
}

// The search resumes one character after each hit, so overlapping hits count as well: aa is found
// twice in aaa, at 0 and at 1.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One device without TLS meets each mode. The modes differ in three visible things: whether AUTH
// TLS was tried, whether a login followed, and whether the user was warned.
TEST_F(TlsTest, ADeviceWithoutTlsUnderEachMode) {
  source_->Add(kCallvaultOs);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int exitCode;
    bool warned;
    // AUTH TLS is the request that starts encryption, so it crosses in the clear itself and can be
    // found among the clear commands. Under required it is sent and refused, and no USER follows.
    bool sentAuth;
    bool loggedIn;
  } cases[] = {
      {"auto (the default) serves it in the clear and warns once", {}, 0, true, true, true},
      {"required refuses it before USER", {"--tls", "required"}, 1, false, true, false},
      {"off is plain FTP, no AUTH, no warning", {"--tls", "off"}, 0, false, false, true},
  };
  for (const auto& c : cases) {
    // A new device for each mode, since its recorded commands would otherwise add up and an AUTH
    // from one mode would be found under the next.
    auto device = StartSimDevice();
    TempDir logs;
    auto options = c.options;
    options.insert(options.end(), {"--log", logs.Path()});
    const auto result = Check(*device, options);
    EXPECT_EQ(result.ExitCode, c.exitCode) << c.name << ": " << result.Err;
    // The count has to be exactly one, so a warning repeated for each connection would fail as
    // surely as a missing one.
    EXPECT_EQ(Count(result.Err, Warning(*device)), c.warned ? 1u : 0u) << c.name << ": " << result.Err;
    const auto commands = ClearCommands(*device);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AUTH TLS") > 0, c.sentAuth) << c.name;
    EXPECT_EQ(SentLogin(commands), c.loggedIn) << c.name;
    if (c.exitCode == 0) {
      const auto history = ParseJson(Cli({"history", "--json"}).Out);
      ASSERT_FALSE(history.empty());
      EXPECT_EQ(history[0]["tls"], false) << c.name;
    }
    if (c.exitCode != 0) EXPECT_TRUE(Contains(result.Err, "refused TLS")) << c.name << ": " << result.Err;
    std::string log;
    // The log files are joined before counting, so the warning must appear once in all of them
    // together.
    for (const auto& entry : std::filesystem::directory_iterator(logs.Path())) log += ReadFile(entry.path());
    EXPECT_EQ(Count(log, Warning(*device)), c.warned ? 1u : 0u) << c.name << ": the job log: " << log;
  }
}

TEST_F(TlsTest, FirstContactPinsTheCertificateAndLaterContactsRequireIt) {
  source_->Add(kCallvaultOs);
  auto first = MakeSelfSignedCertificate(certificates_, "first");
  // The device is given the path of the PEM file. Rewriting that file further down changes its
  // certificate while its address, under which the pin is kept, stays the same.
  auto device = StartSimDevice(DeviceProfile{.Extra = {"--tls", first.Pem}});
  auto result = Check(*device);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_TRUE(Contains(result.Err, device->Address() + ": certificate SHA256:" + first.Sha256 + " pinned"))
      << result.Err;
  EXPECT_FALSE(Contains(result.Err, "offers no TLS"));
  EXPECT_FALSE(SentLogin(ClearCommands(*device))) << "the login crossed in the clear";
  const std::string pins = ReadFile(PinFile());
  // The time of pinning is not known here, so only the first two digits of its year are compared,
  // as the start of the line's last part.
  EXPECT_EQ(pins.rfind(device->Address() + " SHA256:" + first.Sha256 + " 20", 0), 0u) << pins;
  struct stat info {};
  ASSERT_EQ(::stat(PinFile().c_str(), &info), 0);
  // The mask drops the file type from the mode; what remains must allow reading and writing to the
  // owner and nothing to others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The history tells the encrypted session, with its certificate.
  const auto history = ParseJson(Cli({"history", "--json"}).Out);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["tls"], true);
  EXPECT_EQ(history[0]["tls_fingerprint"], "SHA256:" + first.Sha256);
  EXPECT_TRUE(Contains(Cli({"history"}).Out, device->Address() + " \U0001F512  check")) << Cli({"history"}).Out;

  // The same certificate again: taken, nothing new pinned.
  result = Check(*device);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_FALSE(Contains(result.Err, "pinned")) << result.Err;
  // The whole file is compared, time included, so a second contact may not even renew the date of
  // the pin.
  EXPECT_EQ(ReadFile(PinFile()), pins);

  // A changed certificate is refused before USER, with both fingerprints and the way to trust it.
  auto second = MakeSelfSignedCertificate(certificates_, "second");
  WriteFile(first.Pem, ReadFile(second.Pem));
  // The two accepted runs have logged in already, so the count is taken now and must not have
  // grown after the refusal.
  const size_t logins = device->Events("login").size();
  result = Check(*device);
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "SHA256:" + first.Sha256)) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "SHA256:" + second.Sha256)) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "nothing was sent")) << result.Err;
  // The suggested command has to carry the new fingerprint and not the pinned one, because it is
  // meant to work when copied as it stands.
  EXPECT_TRUE(
      Contains(result.Err, "devlift-cli trust --ip " + device->Address() + " --fingerprint sha256:" + second.Sha256))
      << result.Err;
  EXPECT_EQ(device->Events("login").size(), logins) << "a login went to a device with another certificate";
  const auto commands = device->Events("command");
  // The last command received must begin with AUTH. rfind from position 0 gives 0 for such a line
  // and npos for any other, so a USER sent after the handshake would fail here.
  EXPECT_NE(commands.back()["line"].rfind("AUTH", 0), std::string::npos) << "something followed the handshake";
  EXPECT_EQ(ReadFile(PinFile()), pins) << "the refused certificate changed the pin";
}

// The pin says the device has spoken TLS before, yet it is started without it. That must not be
// treated like a first contact with a plain device, which is served with a warning, because the
// password would then go out in the clear.
TEST_F(TlsTest, APinnedDeviceBackInTheClearIsRefusedUnlessTlsIsOff) {
  source_->Add(kCallvaultOs);
  auto certificate = MakeSelfSignedCertificate(certificates_, "pinned");
  auto device = StartSimDevice();
  WritePin(*device, certificate.Sha256);
  auto result = Check(*device);
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "was seen with TLS")) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "--tls off")) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "devlift-cli trust --ip " + device->Address() + " --forget")) << result.Err;
  EXPECT_FALSE(SentLogin(ClearCommands(*device))) << "the password went to a pinned device in the clear";
  EXPECT_FALSE(Contains(result.Err, "offers no TLS")) << "a pinned device is no device without TLS";

  result = Check(*device, {"--tls", "off"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // The device keeps the commands of both runs, but the first was just shown to have sent no
  // login, so a login found now belongs to this run.
  EXPECT_TRUE(SentLogin(ClearCommands(*device)));
}

TEST_F(TlsTest, TlsFingerprintRequiresExactlyThatCertificate) {
  source_->Add(kCallvaultOs);
  auto shown = MakeSelfSignedCertificate(certificates_, "shown");
  auto other = MakeSelfSignedCertificate(certificates_, "other");
  auto device = StartSimDevice(DeviceProfile{.Extra = {"--tls", shown.Pem}});
  // Nothing is pinned yet, so a plain first contact would have accepted the certificate shown. The
  // refusal therefore comes from the option alone.
  auto result = Check(*device, {"--tls-fingerprint", "sha256:" + other.Sha256});
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "is not the one required")) << result.Err;
  EXPECT_TRUE(device->Events("login").empty());
  EXPECT_FALSE(std::filesystem::exists(PinFile())) << "a refused certificate was pinned";

  // Lower case without colons names the same certificate.
  std::string bare = shown.Sha256;
  // A fingerprint that begins AB:CD is turned into abcd here, the other spelling a user may paste.
  std::erase(bare, ':');
  // The parameter is an unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(bare.begin(), bare.end(), bare.begin(), [](unsigned char c) { return std::tolower(c); });
  result = Check(*device, {"--tls-fingerprint", "sha256:" + bare});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // Whatever spelling was typed, the pin is stored in the usual form with the SHA256: prefix.
  EXPECT_TRUE(Contains(ReadFile(PinFile()), "SHA256:" + shown.Sha256));
  EXPECT_FALSE(SentLogin(ClearCommands(*device)));

  result = Check(*device, {"--tls-fingerprint", "sha256:12"});
  // A SHA-256 fingerprint has 32 bytes, and 12 is only one. Such input ends with 2 for wrong
  // usage, while a refused device ends with 1.
  EXPECT_EQ(result.ExitCode, 2) << "a fingerprint that is none is wrong usage";
  result = Check(*device, {"--tls", "off", "--tls-fingerprint", "sha256:" + bare});
  // Without TLS there is no certificate to compare, so the two options contradict each other and
  // are rejected as wrong usage.
  EXPECT_EQ(result.ExitCode, 2) << result.Err;
}

TEST_F(TlsTest, ACertificateOfATrustedAuthorityPassesEvenWhenItChanges) {
  source_->Add(kCallvaultOs);
  auto signedOne = MakeCaSignedCertificate(certificates_, "ca1");
  auto device = StartSimDevice(DeviceProfile{.Extra = {"--tls", signedOne.Pem}});
  // SSL_CERT_FILE is the variable from which OpenSSL takes its file of trusted authorities, so the
  // test needs no change to the system's store.
  const std::map<std::string, std::string> trustStore = {{"SSL_CERT_FILE", signedOne.CaPath}};
  auto result = Check(*device, {}, trustStore);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // Another certificate of the same authority, as when it is renewed.
  auto renewed = MakeCaSignedCertificate(certificates_, "ca2");
  // PEM files can be joined end to end, so this store trusts the authorities of both certificates.
  WriteFile(certificates_ / "store.pem", ReadFile(signedOne.CaPath) + ReadFile(renewed.CaPath));
  WriteFile(signedOne.Pem, ReadFile(renewed.Pem));
  result = Check(*device, {}, {{"SSL_CERT_FILE", certificates_ / "store.pem"}});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // Since the authority vouches for the certificate, the pin moves on to the new one without the
  // user being asked.
  EXPECT_TRUE(Contains(ReadFile(PinFile()), "SHA256:" + renewed.Sha256)) << "the new certificate is pinned";
  // Without the authority the changed certificate is a changed certificate.
  WriteFile(signedOne.Pem, ReadFile(MakeSelfSignedCertificate(certificates_, "self").Pem));
  // This run gets no SSL_CERT_FILE and the device shows a self-signed certificate, so the pin
  // alone decides, and it names the renewed one.
  result = Check(*device);
  EXPECT_EQ(result.ExitCode, 1) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "certificate changed")) << result.Err;
}

TEST_F(TlsTest, TrustPinsListsAndForgetsCertificates) {
  source_->Add(kCallvaultOs);
  auto certificate = MakeSelfSignedCertificate(certificates_, "trusted");
  auto other = MakeSelfSignedCertificate(certificates_, "other");
  auto device = StartSimDevice(DeviceProfile{.Extra = {"--tls", certificate.Pem}});
  // The wrong certificate is pinned on purpose, so the next check shows that a pin set by hand is
  // enforced just like one from a first contact.
  auto result = Cli({"trust", "--ip", device->Address(), "--fingerprint", "sha256:" + other.Sha256});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, device->Address() + ": certificate SHA256:" + other.Sha256 + " pinned\n");
  result = Check(*device);
  EXPECT_EQ(result.ExitCode, 1) << "the pin names another certificate: " << result.Err;
  // Trusting the device's new certificate, as the refusal says.
  result = Cli({"trust", "--ip", device->Address(), "--fingerprint", "sha256:" + certificate.Sha256});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  result = Check(*device);
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_FALSE(Contains(result.Err, "pinned")) << "it was pinned already: " << result.Err;

  result = Cli({"trust", "--list", "--json"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const auto listed = ParseJson(result.Out);
  // Two fingerprints were pinned for this address, one after the other, and a single entry is
  // left: the second replaced the first.
  ASSERT_EQ(listed.size(), 1u) << result.Out;
  EXPECT_EQ(listed[0]["device"], device->Address());
  EXPECT_EQ(listed[0]["fingerprint"], "SHA256:" + certificate.Sha256);
  // A time such as 2026-01-01T00:00:00Z has 20 characters; the length is compared because the
  // moment itself is not known.
  EXPECT_EQ(listed[0]["pinned"].get<std::string>().size(), 20u) << listed[0]["pinned"];
  result = Cli({"trust", "--list"});
  EXPECT_TRUE(Contains(result.Out, device->Address() + "  SHA256:" + certificate.Sha256 + "  pinned 20")) << result.Out;

  result = Cli({"trust", "--ip", device->Address(), "--forget", "--json"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(ParseJson(result.Out)["forgotten"], true);
  // Forgetting a second time finds nothing and says so in plain words.
  result = Cli({"trust", "--ip", device->Address(), "--forget"});
  EXPECT_EQ(result.Out, device->Address() + " has no pin\n");
  EXPECT_EQ(ParseJson(Cli({"trust", "--list", "--json"}).Out).size(), 0u);

  struct Case {
    const char* name;
    std::vector<std::string> args;
  } wrong[] = {
      {"nothing to do", {"trust"}},
      {"a device and nothing to do with it", {"trust", "--ip", device->Address()}},
      {"a fingerprint without a device", {"trust", "--fingerprint", "sha256:" + certificate.Sha256}},
      {"a fingerprint that is none", {"trust", "--ip", device->Address(), "--fingerprint", "sha256:ABCD"}},
      {"pin and forget at once",
       {"trust", "--ip", device->Address(), "--fingerprint", "sha256:" + certificate.Sha256, "--forget"}},
  };
  // Exit code 2 sets wrong usage apart from a refusal, which ends with 1.
  for (const auto& c : wrong) EXPECT_EQ(Cli(c.args).ExitCode, 2) << c.name;
}

}  // namespace
}  // namespace devlift::test
