// A fleet of devices that speak TLS: each session encrypted and pinned, the
// fingerprint column required where it is given, and the events file and
// the history telling which sessions were encrypted with which certificate.
#include <fstream>

#include "FleetFixture.h"
#include "support/TestCertificates.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift::test {
namespace {

// One run covers four devices: one pinned by the column, one with the column left empty, one whose
// column names another certificate, and one without TLS. The same run is then checked from each
// side that reports on it: the result table, the commands the devices saw, the events file, the
// stored pins and the history.
TEST_F(FleetTest, AFleetOfTlsDevices) {
  HttpTestServer server(sourceDir_->Path());
  ServeEveryUpdate(server);
  TempDir certificates;
  auto firstCertificate = MakeSelfSignedCertificate(certificates, "first");
  auto secondCertificate = MakeSelfSignedCertificate(certificates, "second");
  auto wrongCertificate = MakeSelfSignedCertificate(certificates, "wrong");
  auto pinnedByColumn = Add({.AppVersion = "6.0.0.0", .Extra = {"--tls", firstCertificate.Pem}});
  auto pinnedOnFirstUse = Add({.AppVersion = "6.0.1.0", .Extra = {"--tls", secondCertificate.Pem}});
  auto otherCertificate = Add({.AppVersion = "6.0.2.0", .Extra = {"--tls", secondCertificate.Pem}});
  auto clear = Add({.AppVersion = "6.0.3.0"});
  // The second and fourth rows leave the fingerprint empty. The third device shows the second
  // certificate while its row names one that no device uses, so it has to fail. The prefix is
  // written once as sha256: and once as SHA256:, and both spellings have to be read.
  const std::string fleet = WriteFleetText(
      "address,user,tls_fingerprint\n" + pinnedByColumn.Device->Address() + "," + SimDevice::kUser +
      ",sha256:" + firstCertificate.Sha256 + "\n" + pinnedOnFirstUse.Device->Address() + "," + SimDevice::kUser +
      ",\n" + otherCertificate.Device->Address() + "," + SimDevice::kUser + ",SHA256:" + wrongCertificate.Sha256 +
      "\n" + clear.Device->Address() + "," + SimDevice::kUser + ",\n");
  TempDir eventsDir;
  const std::string events = eventsDir / "events.jsonl";
  const auto result =
      Fleet({fleet, "--jobs", "4", "--server", server.BaseUrl(), "--activate", "yes", "--events", events});
  EXPECT_EQ(result.ExitCode, 1) << "one device showed the wrong certificate\n" << result.Out << result.Err;

  const auto rows = ParseTable(result.Out);
  ASSERT_EQ(rows.size(), 4u) << result.Out;
  EXPECT_EQ(rows[0].at("OUTCOME"), "updated");
  EXPECT_EQ(rows[1].at("OUTCOME"), "updated");
  EXPECT_EQ(rows[2].at("OUTCOME"), "failed");
  EXPECT_EQ(rows[3].at("OUTCOME"), "updated");

  for (const auto* member : {&pinnedByColumn, &pinnedOnFirstUse, &otherCertificate}) {
    for (const auto& command : member->Device->Events("command")) {
      const std::string line = command["line"];
      // Only USER and PASS must be encrypted; other commands may come in the clear, since a
      // session has to ask for TLS before it has it. A rfind from position 0 that returns 0 means
      // the line starts with that word.
      EXPECT_FALSE(command["tls"] != "true" && (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0))
          << member->Device->Address() << ": " << line << " in the clear";
    }
  }
  EXPECT_TRUE(otherCertificate.Device->Events("login").empty()) << "a login went to the wrong certificate";

  std::map<std::string, nlohmann::json> ended;
  std::ifstream in(events);
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, a line that is not JSON gives a discarded value, which is no
    // object and is passed over.
    auto record = nlohmann::json::parse(line, nullptr, false);
    // Keyed by address, so a second "ended" record for a device would replace the first and four
    // entries mean four different devices.
    if (record.is_object() && record.value("Event", "") == "ended") ended[record.value("Device", "")] = record;
  }
  ASSERT_EQ(ended.size(), 4u) << ReadFile(events);
  EXPECT_EQ(ended[pinnedByColumn.Device->Address()]["Tls"], true);
  EXPECT_EQ(ended[pinnedByColumn.Device->Address()]["TlsFingerprint"], "SHA256:" + firstCertificate.Sha256);
  EXPECT_EQ(ended[pinnedOnFirstUse.Device->Address()]["TlsFingerprint"], "SHA256:" + secondCertificate.Sha256);
  // A session refused over its certificate is reported as not encrypted, the same as the device
  // without TLS.
  EXPECT_EQ(ended[otherCertificate.Device->Address()]["Tls"], false);
  EXPECT_EQ(ended[clear.Device->Address()]["Tls"], false);

  // Both accepted certificates are kept, whether the column gave them or not, and in the
  // upper-case form even where the column said sha256:. The refused device must leave no entry, or
  // a later run could take its certificate as known.
  const std::string pins = ReadFile(SettingsDir() + "known-devices");
  EXPECT_TRUE(Contains(pins, pinnedByColumn.Device->Address() + " SHA256:" + firstCertificate.Sha256)) << pins;
  EXPECT_TRUE(Contains(pins, pinnedOnFirstUse.Device->Address() + " SHA256:" + secondCertificate.Sha256)) << pins;
  EXPECT_FALSE(Contains(pins, otherCertificate.Device->Address())) << pins;

  // Two of the four jobs count: the mismatch and the clear session add nothing.
  size_t encrypted = 0;
  for (const auto& job : ParseJson(Cli({"history", "--json"}).Out)) encrypted += job["tls"] == true ? 1 : 0;
  EXPECT_EQ(encrypted, 2u);
}

TEST_F(FleetTest, AFingerprintColumnThatIsNoFingerprintStopsTheFleetBeforeItRuns) {
  auto device = Add({});
  const std::string fleet = WriteFleetText("address,user,tls_fingerprint\n" + device.Device->Address() + "," +
                                           SimDevice::kUser + ",sha256:1234\n");
  const auto result = Fleet({fleet, "--activate", "no"});
  EXPECT_EQ(result.ExitCode, 2) << result.Err;
  EXPECT_TRUE(Contains(result.Err, "line 2: tls_fingerprint wants sha256:")) << result.Err;
  EXPECT_TRUE(device.Device->Events("command").empty());
}

}  // namespace
}  // namespace devlift::test
