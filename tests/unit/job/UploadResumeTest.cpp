// What an update builds on from an earlier job that was cut during its
// upload: only the very same archive against the very same versions.
#include <gtest/gtest.h>

#include <functional>

#include "job/UploadResume.h"

namespace devlift {
namespace {

using Kind = ResumeStep::Kind;

// CutJob copies these same values into its job, so an unchanged earlier job fits a device that
// shows kVersions.
const ResumeVersions kVersions{"Callvault 110", "4.1.0.0", "4.2.0.0", "6.0.0.0", "6.1.0.0"};
const std::vector<TAbZipItem> kMembers = {
    {"one.bin", 100, 0x11}, {"two.bin", 200, 0x22}, {"three.bin", 300, 0x33}, {"four.bin", 400, 0x44}};
const std::string kSha = "ab12";

// An earlier job that confirmed one and two, was cut in three and never reached four.
HistoryJobWithMembers CutJob() {
  HistoryJobWithMembers earlier;
  earlier.Job.Id = 7;
  earlier.Job.Kind = "update";
  earlier.Job.Stage = "upload";
  earlier.Job.ModelName = kVersions.ModelName;
  earlier.Job.OsVersion = kVersions.OsVersion;
  earlier.Job.OsLatestVersion = kVersions.OsLatestVersion;
  earlier.Job.AppVersion = kVersions.AppVersion;
  earlier.Job.AppLatestVersion = kVersions.AppLatestVersion;
  // The rows are taken from kMembers in order, so name, size, CRC-32 and position agree with the
  // archive until a case changes one of them.
  for (size_t i = 0; i < kMembers.size(); ++i) {
    HistoryMember row;
    row.Position = static_cast<int>(i);
    row.ArchiveSha256 = kSha;
    row.Name = kMembers[i].FileName;
    row.Size = kMembers[i].UncompressedSize;
    row.Crc32 = kMembers[i].Crc32;
    earlier.Members.push_back(row);
  }
  // Sent whole, confirmed by the device and confirmed to the full size: these are the members that
  // need no second upload.
  for (int i : {0, 1}) {
    earlier.Members[i].Sending = MemberSending::Whole;
    earlier.Members[i].BytesSent = earlier.Members[i].BytesConfirmed = earlier.Members[i].Size;
    earlier.Members[i].ConfirmedBy = MemberConfirmation::Size;
  }
  // 120 of 300 bytes were sent and none confirmed, so this member is to be continued. The fourth
  // row keeps its initial sending state and has to be sent whole.
  earlier.Members[2].Sending = MemberSending::Whole;
  earlier.Members[2].BytesSent = 120;
  return earlier;
}

// Reduces a plan to its actions, so that it can be compared with an expected list in one step.
std::vector<Kind> Kinds(const std::vector<ResumeStep>& steps) {
  std::vector<Kind> kinds;
  for (const auto& step : steps) kinds.push_back(step.Action);
  return kinds;
}

TEST(UploadResumeTest, OnlyTheSameArchiveAndVersionsAreBuiltOn) {
  const std::vector<Kind> resumed = {Kind::Skip, Kind::Skip, Kind::Continue, Kind::Whole};
  // One difference in digest, name, size, CRC-32, count or order makes the whole plan start
  // afresh, even for members that still match. A difference in one member's sending state changes
  // only that member's step.
  const std::vector<Kind> whole(kMembers.size(), Kind::Whole);
  struct Case {
    const char* fault;
    std::function<void(HistoryJobWithMembers&)> change;
    std::string sha;
    std::vector<Kind> expected;
  } cases[] = {
      {"the cut job is not built on", nullptr, kSha, resumed},
      {"another archive digest is taken for the same", nullptr, "cd34", whole},
      {"an empty digest matches an unhashed history",
       [](auto& e) {
         for (auto& m : e.Members) m.ArchiveSha256 = "";
       },
       "", whole},
      {"a member of another size is built on", [](auto& e) { e.Members[3].Size = 401; }, kSha, whole},
      {"a member of another CRC-32 is built on", [](auto& e) { e.Members[0].Crc32 = 0x99; }, kSha, whole},
      {"a member of another name is built on", [](auto& e) { e.Members[1].Name = "TWO.bin"; }, kSha, whole},
      {"a member fewer is built on", [](auto& e) { e.Members.pop_back(); }, kSha, whole},
      {"members in another order are built on", [](auto& e) { std::swap(e.Members[0], e.Members[1]); }, kSha, whole},
      // All of it was handed to the socket, none of it confirmed: the device's size tells what arrived.
      {"a member sent whole but not confirmed is skipped unchecked or sent from the start",
       [](auto& e) {
         // Clears both signs of confirmation while BytesSent stays at 200, so only the sender
         // claims that the member arrived. That is not enough to skip it.
         e.Members[1].ConfirmedBy = MemberConfirmation::None;
         e.Members[1].BytesConfirmed = 0;
       },
       kSha,
       {Kind::Skip, Kind::Continue, Kind::Continue, Kind::Whole}},
      {"a continued member sent to its end but not confirmed is sent from the start",
       [](auto& e) {
         // Continued from 120 with 180 more bytes sent makes 300, the full size, but without a
         // confirmation it is still a Continue.
         e.Members[2].Sending = MemberSending::Continued;
         e.Members[2].ContinuedFrom = 120;
         e.Members[2].BytesSent = 180;
       },
       kSha, resumed},
      {"a member confirmed with fewer bytes is skipped",
       [](auto& e) { e.Members[0].BytesConfirmed = 99; },
       kSha,
       {Kind::Whole, Kind::Skip, Kind::Continue, Kind::Whole}},
      {"a member never started is continued",
       [](auto& e) { e.Members[2].Sending = MemberSending::Pending; },
       kSha,
       {Kind::Skip, Kind::Skip, Kind::Whole, Kind::Whole}},
      {"a member skipped and confirmed before is not skipped again",
       [](auto& e) {
         // BytesSent is 0 because the earlier job skipped the member itself. The confirmation of
         // all 100 bytes still stands, so the skip must not depend on bytes sent.
         e.Members[0].Sending = MemberSending::Skipped;
         e.Members[0].BytesSent = 0;
       },
       kSha, resumed},
      {"a member continued and cut again is not continued again",
       [](auto& e) {
         // A second cut at 120 + 30 = 150 of 300 bytes leaves the member open to yet another
         // continuation.
         e.Members[2].Sending = MemberSending::Continued;
         e.Members[2].ContinuedFrom = 120;
         e.Members[2].BytesSent = 30;
       },
       kSha, resumed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    HistoryJobWithMembers earlier = CutJob();
    // The first two rows have no change, and calling an empty std::function would throw.
    if (c.change) c.change(earlier);
    const auto resume = UploadResume::From(earlier, kVersions);
    // The cases change only members, so From, which compares versions, must accept each of them.
    // Digest and members are judged later by Steps.
    ASSERT_TRUE(resume);
    EXPECT_EQ(Kinds(resume->Steps(c.sha, kMembers)), c.expected);
  }
}

TEST(UploadResumeTest, AnotherVersionOnTheDeviceOrOnOfferBuildsOnNothing) {
  struct Case {
    const char* fault;
    std::function<void(ResumeVersions&)> change;
  } cases[] = {
      {"another model", [](auto& v) { v.ModelName = "Callvault 120"; }},
      {"another OS on the device", [](auto& v) { v.OsVersion = "4.1.0.1"; }},
      {"another OS offered", [](auto& v) { v.OsLatestVersion = "4.3.0.0"; }},
      {"another application on the device", [](auto& v) { v.AppVersion = "6.0.1.0"; }},
      {"another application offered", [](auto& v) { v.AppLatestVersion = "6.2.0.0"; }},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh copy, so exactly one field differs from the earlier job.
    ResumeVersions now = kVersions;
    c.change(now);
    EXPECT_FALSE(UploadResume::From(CutJob(), now)) << c.fault;
  }
  // The counterpart of the rows above: without it they would also pass if From never accepted a
  // job.
  EXPECT_TRUE(UploadResume::From(CutJob(), kVersions));
}

}  // namespace
}  // namespace devlift
