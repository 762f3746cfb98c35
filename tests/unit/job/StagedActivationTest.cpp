// What an activation decides from values alone: whether the device's
// versions still fit the staged update, and whether a member is whole by
// what the device answers about it.
#include <gtest/gtest.h>

#include "job/MemberCheck.h"
#include "job/StagedActivation.h"

namespace devlift {
namespace {

// The defaults describe a device that answered nothing beyond SIZE. A row adds a comparison only
// when its case has one.
MemberAnswers Answers(SizeResult size, uint64_t bytes = 0,
                      MemberAnswers::Compared by = MemberAnswers::Compared::Nothing,
                      DigestResult digest = DigestResult::NotOffered, bool same = false) {
  MemberAnswers answers;
  answers.Size = size;
  answers.Bytes = bytes;
  answers.By = by;
  answers.Digest = digest;
  answers.Same = same;
  // The first value is the CRC-32 that the members in the table below expect, the second one
  // differs from it. A size-only answer leaves same false and so carries the differing CRC, yet a
  // member this job sent whole must pass with it: the value counts only when a comparison was
  // made.
  answers.Crc32 = same ? 0x887E85F0 : 0x12345678;
  return answers;
}

TEST(StagedActivation, TheDevicesVersionsDecideWhetherTheActivationIsDue) {
  HistoryJob staged;
  staged.OsVersion = "4.1.0.0";
  staged.OsLatestVersion = "4.2.0.0";
  staged.AppVersion = "6.0.0.0";
  staged.AppLatestVersion = "6.1.0.0";
  HistoryJob osOnly = staged;  // the application had nothing newer on offer
  osOnly.AppLatestVersion = "6.0.0.0";
  HistoryJob noAppOffered = staged;  // no application descriptor answered
  // An empty offer equals the empty version of a device that reports no application. Plain
  // equality would call that pair activated; the row expects Other.
  noAppOffered.AppLatestVersion = "";
  struct Case {
    const char* fault;
    const HistoryJob& job;
    std::string os, app;
    StagedVersions expected;
  } cases[] = {
      {"the versions it ran when staged not activated", staged, "4.1.0.0", "6.0.0.0", StagedVersions::AsStaged},
      {"an activated device activated again", staged, "4.2.0.0", "6.1.0.0", StagedVersions::Activated},
      {"a device that kept its application taken for another", osOnly, "4.2.0.0", "6.0.0.0", StagedVersions::Activated},
      {"an OS downgraded since activated over", staged, "4.0.0.0", "6.0.0.0", StagedVersions::Other},
      {"an application updated elsewhere since activated over", staged, "4.1.0.0", "6.5.0.0", StagedVersions::Other},
      {"a newer OS than staged taken for the staged one", staged, "4.3.0.0", "6.1.0.0", StagedVersions::Other},
      {"an empty offer taken for a version", noAppOffered, "4.2.0.0", "", StagedVersions::Other},
      {"a device with no application found taken as staged", staged, "4.1.0.0", "", StagedVersions::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareWithStaged(c.job, c.os, c.app), c.expected) << c.fault;
}

TEST(MemberCheck, TheDevicesAnswersJudgeEachMember) {
  MemberToCheck staged;  // staged by an earlier job, its bytes at hand
  staged.Name = "rootfs.img";
  staged.Size = 4096;
  staged.Crc32 = 0x887E85F0;
  staged.LocalPath = "/tmp/rootfs.img";
  // SentWhole decides what weak evidence is worth. If SIZE is unsupported or finds no file, a
  // member this job sent whole becomes Unchecked, and a matching size alone makes it Whole. A
  // member staged earlier gets NoAnswer or Missing in those cases. A SIZE that failed or gave
  // another number counts against both.
  MemberToCheck sentWhole = staged;  // this job sent it whole
  sentWhole.SentWhole = true;
  MemberToCheck noBytes = staged;  // its archive is not at hand
  // Without local bytes nothing can be compared by reading back. The CRC-32 recorded for the
  // member still confirms it, but a matching size does not.
  noBytes.LocalPath.clear();
  using S = MemberState;
  using C = MemberConfirmation;
  using By = MemberAnswers::Compared;
  const auto K = SizeResult::Known;
  const auto known = DigestResult::Known;
  struct Case {
    const char* fault;
    const MemberToCheck& member;
    MemberAnswers answers;
    S state;
    C by;
  } cases[] = {
      {"a cut member taken", staged, Answers(K, 1000), S::OtherSize, C::Size},
      {"a grown member taken", sentWhole, Answers(K, 5000), S::OtherSize, C::Size},
      {"a deleted member taken", staged, Answers(SizeResult::Missing), S::Missing, C::None},
      {"a silent device taken for a whole member", sentWhole, Answers(SizeResult::Failed), S::NoAnswer, C::None},
      {"a device without SIZE taken for a member staged earlier", staged, Answers(SizeResult::Unsupported), S::NoAnswer,
       C::None},
      {"a device without SIZE refused for a member this job sent whole", sentWhole, Answers(SizeResult::Unsupported),
       S::Unchecked, C::None},
      {"a device that moves its files away refused for a member this job sent whole", sentWhole,
       Answers(SizeResult::Missing), S::Unchecked, C::None},
      {"a matching CRC-32 refused", noBytes, Answers(K, 4096, By::Crc32, known, true), S::Whole, C::Hash},
      {"changed bytes of the same size taken by CRC-32", staged, Answers(K, 4096, By::Crc32, known, false),
       S::OtherContent, C::None},
      {"changed bytes of the same size taken by SHA-256", staged, Answers(K, 4096, By::Sha256, known, false),
       S::OtherContent, C::None},
      {"a matching SHA-256 refused", staged, Answers(K, 4096, By::Sha256, known, true), S::Whole, C::Hash},
      {"a digest offered and then refused taken", staged, Answers(K, 4096, By::Crc32, DigestResult::Failed),
       S::NoAnswer, C::None},
      {"a member gone between SIZE and digest taken", staged, Answers(K, 4096, By::Crc32, DigestResult::Missing),
       S::Missing, C::None},
      {"bytes read back the same refused", staged, Answers(K, 4096, By::ReadBack, known, true), S::Whole, C::ReadBack},
      {"bytes read back that differ taken", staged, Answers(K, 4096, By::ReadBack, known, false), S::OtherContent,
       C::None},
      {"a failed read back taken", staged, Answers(K, 4096, By::ReadBack, DigestResult::Failed), S::NoAnswer, C::None},
      {"the size alone taken for a member staged earlier", noBytes, Answers(K, 4096), S::NoAnswer, C::None},
      {"the size refused for a member this job sent whole", sentWhole, Answers(K, 4096), S::Whole, C::Size},
  };
  for (const auto& c : cases) {
    const MemberFinding finding = JudgeMember(c.member, c.answers);
    EXPECT_EQ(finding.State, c.state) << c.fault;
    // ConfirmedBy names the evidence behind the state: a wrong size is reported as Size, while
    // differing content and missing answers report None.
    EXPECT_EQ(finding.ConfirmedBy, c.by) << c.fault;
    // Unchecked holds although nothing confirmed the member; all the states besides it and Whole
    // must stop the activation from counting on it.
    EXPECT_EQ(finding.Holds(), c.state == S::Whole || c.state == S::Unchecked) << c.fault;
    // Every finding names the member, so the technician knows which file to look at.
    EXPECT_NE(finding.Text.find("rootfs.img"), std::string::npos) << c.fault;
  }
}

// The result keeps the place of a name's first upload but the data of its last. The second kernel,
// 11 bytes from app/kernel, therefore appears at index 0 ahead of rootfs.img and app.tar. Checking
// against the first upload would expect 10 bytes and report the wrong size.
TEST(MemberCheck, ANameUploadedTwiceIsCheckedAsItsLastUpload) {
  const std::vector<MemberToCheck> uploaded = {{"kernel", 10, 1, "os/kernel", true},
                                               {"rootfs.img", 20, 2, "os/rootfs.img", true},
                                               {"app.tar", 30, 3, "app/app.tar", true},
                                               {"kernel", 11, 4, "app/kernel", false}};
  const auto last = LastOfEachName(uploaded);
  // Ends the test on another length, since the lines below index three elements.
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0].LocalPath, "app/kernel");
  EXPECT_EQ(last[0].Size, 11u);
  EXPECT_EQ(last[1].Name, "rootfs.img");
  EXPECT_EQ(last[2].Name, "app.tar");
}

}  // namespace
}  // namespace devlift
