// The one check of a member on the device that resume, the last check before
// an activation and `activate` share, against the simulated device with each
// kind of digest it can offer.
#include "job/MemberCheck.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ftp/AsioFtpClient.h"
#include "support/SimDevice.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

using test::SimDevice;
using test::TempDir;
using test::WriteFile;
using namespace std::chrono_literals;

// The inner call with a null buffer yields zlib's starting value, and the outer one runs over the
// bytes. The length is narrowed to uInt, so the input must fit in that type.
uint32_t Crc32Of(const std::string& bytes) {
  return static_cast<uint32_t>(
      ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Counts the read backs over the whole life of the device, by the RETR commands it logged. A test
// that expects 0 or 1 therefore needs a device of its own for each check.
size_t Retrievals(const SimDevice& device) {
  size_t count = 0;
  for (const auto& command : device.Events("command"))
    if (command["line"].rfind("RETR ", 0) == 0) ++count;
  return count;
}

TEST(MemberCheckOnDevice, EachDigestTheDeviceOffersTellsAChangedMemberFromAWholeOne) {
  const std::string bytes = std::string(40000, 'a') + std::string(30000, 'b');
  std::string sameSize = bytes;
  // Index 50000 lies in the run of 'b' (40000 to 69999), so flipping the lowest bit turns one 'b'
  // into 'c'. The size stays 70000, and only a look at the content can tell the difference.
  sameSize[50000] ^= 0x01;
  using S = MemberState;
  using C = MemberConfirmation;
  struct Device {
    const char* name;
    std::vector<std::string> options;
    C confirmedBy;  // of a whole member whose bytes are at hand
    bool readsBack;
  } devices[] = {
      {"a device without digests", {}, C::ReadBack, true},
      {"a device with XCRC", {"--xcrc"}, C::Hash, false},
      {"a device with HASH SHA-256", {"--hash"}, C::Hash, false},
      {"a device with HASH CRC32", {"--hash", "--hash-crc32"}, C::Hash, false},
  };
  struct Fault {
    const char* name;
    // Runs after the whole member was written and before the check, and changes the stored file
    // directly, without an FTP command that the device would log.
    std::function<void(SimDevice&)> spoil;
    S state;
  } faults[] = {
      {"a whole member", [](SimDevice&) {}, S::Whole},
      {"a deleted member", [](SimDevice& d) { std::filesystem::remove(d.PathOf("rootfs.img")); }, S::Missing},
      {"a cut member", [](SimDevice& d) { std::filesystem::resize_file(d.PathOf("rootfs.img"), 1000); }, S::OtherSize},
      {"same-size other bytes", [&](SimDevice& d) { WriteFile(d.PathOf("rootfs.img"), sameSize); }, S::OtherContent},
  };
  TempDir local;
  const std::string localPath = local.Path() + "/rootfs.img";
  WriteFile(localPath, bytes);
  // Size, CRC-32 and local path all describe the whole member, whatever the fault does to the
  // device's copy. The path is what puts the bytes at hand for a comparison other than by CRC-32.
  const MemberToCheck member{"rootfs.img", bytes.size(), Crc32Of(bytes), localPath, false};
  for (const auto& d : devices) {
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(d.name) + ", " + f.name);
      // Four devices times four faults make 16 runs, each with a new device, so neither a spoiled
      // file nor an earlier RETR carries over.
      SimDevice device(d.options);
      WriteFile(device.PathOf("rootfs.img"), bytes);
      f.spoil(device);
      AsioFtpClient client;
      device.Configure(client);
      client.Timeout = 10s;
      ASSERT_TRUE(client.Connect()) << client.ErrorMessage();
      const MemberFinding finding = CheckMemberOnDevice(client, member);
      EXPECT_EQ(finding.State, f.state) << finding.Text;
      EXPECT_FALSE(finding.Text.empty());
      // How a member was confirmed is compared only for a whole one; the other states confirm
      // nothing.
      if (f.state == S::Whole) EXPECT_EQ(finding.ConfirmedBy, d.confirmedBy) << finding.Text;
      // A digest spares the read back; only a right size is worth either.
      EXPECT_EQ(Retrievals(device), d.readsBack && f.state != S::Missing && f.state != S::OtherSize ? 1u : 0u);
      EXPECT_TRUE(client.Connected()) << "a finding lost the connection";
    }
  }
}

// The member is passed with an empty local path, so its size and CRC-32 are all there is to
// compare. A SHA-256 from the device has no counterpart then, and a matching size alone must not
// pass as Whole: both end as NoAnswer.
TEST(MemberCheckOnDevice, WithoutItsBytesAMemberNeedsTheDevicesCrc32) {
  const std::string bytes(5000, 'z');
  struct Case {
    const char* fault;
    std::vector<std::string> options;
    MemberState state;
  } cases[] = {
      {"a CRC-32 by XCRC not taken", {"--xcrc"}, MemberState::Whole},
      {"a CRC-32 by HASH not taken", {"--hash", "--hash-crc32"}, MemberState::Whole},
      {"a SHA-256 it cannot compare taken", {"--hash"}, MemberState::NoAnswer},
      {"the size alone taken", {}, MemberState::NoAnswer},
  };
  for (const auto& c : cases) {
    SimDevice device(c.options);
    WriteFile(device.PathOf("app.tar"), bytes);
    AsioFtpClient client;
    device.Configure(client);
    client.Timeout = 10s;
    ASSERT_TRUE(client.Connect()) << c.fault << ": " << client.ErrorMessage();
    const MemberFinding finding = CheckMemberOnDevice(client, {"app.tar", bytes.size(), Crc32Of(bytes), {}, false});
    EXPECT_EQ(finding.State, c.state) << c.fault << ": " << finding.Text;
    // Holds in the NoAnswer rows too: without local bytes, the check does not fall back on reading
    // the member from the device.
    EXPECT_EQ(Retrievals(device), 0u) << c.fault;
  }
}

}  // namespace
}  // namespace devlift
