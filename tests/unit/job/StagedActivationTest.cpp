// What an activation of a staged update decides from values alone: whether
// the device's versions still fit the staged update, and whether a staged
// member is whole by what the device answers about it.
#include <gtest/gtest.h>

#include "job/StagedActivation.h"
#include "job/StagedMembers.h"

namespace devlift {
namespace {

StagedMemberAnswers Answers(SizeResult size, uint64_t bytes = 0, DigestResult digest = DigestResult::NotOffered,
                            uint32_t crc32 = 0) {
  StagedMemberAnswers answers;
  answers.Size = size;
  answers.Bytes = bytes;
  answers.Digest = digest;
  answers.Crc32 = crc32;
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

TEST(StagedMembers, TheDevicesAnswersJudgeEachStagedMember) {
  HistoryMember counted;  // the device told its size when it was staged
  counted.Name = "rootfs.img";
  counted.Size = 4096;
  counted.Crc32 = 0x887E85F0;
  counted.ConfirmedBy = MemberConfirmation::Size;
  HistoryMember uncounted = counted;  // the device did not tell then
  uncounted.ConfirmedBy = MemberConfirmation::None;
  using S = StagedMemberState;
  using C = MemberConfirmation;
  struct Case {
    const char* fault;
    const HistoryMember& member;
    StagedMemberAnswers answers;
    S state;
    C by;
  } cases[] = {
      {"a whole member refused", counted, Answers(SizeResult::Known, 4096), S::Whole, C::Size},
      {"a cut member taken", counted, Answers(SizeResult::Known, 1000), S::OtherSize, C::Size},
      {"a grown member taken", counted, Answers(SizeResult::Known, 5000), S::OtherSize, C::Size},
      {"a deleted member taken", counted, Answers(SizeResult::Missing), S::Missing, C::None},
      {"a silent device taken for a whole member", counted, Answers(SizeResult::Failed), S::NoAnswer, C::None},
      {"a device that stopped counting taken", counted, Answers(SizeResult::Unsupported), S::NoAnswer, C::None},
      {"a device that never counted refused", uncounted, Answers(SizeResult::Unsupported), S::Unchecked, C::None},
      {"a device that moves its files away refused", uncounted, Answers(SizeResult::Missing), S::Unchecked, C::None},
      {"a matching CRC-32 refused", counted, Answers(SizeResult::Known, 4096, DigestResult::Known, 0x887E85F0),
       S::Whole, C::Hash},
      {"changed bytes of the same size taken", counted,
       Answers(SizeResult::Known, 4096, DigestResult::Known, 0x12345678), S::OtherContent, C::Hash},
      {"a CRC-32 settles a device without SIZE", counted,
       Answers(SizeResult::Unsupported, 0, DigestResult::Known, 0x887E85F0), S::Whole, C::Hash},
      {"a digest offered and then refused taken", counted, Answers(SizeResult::Known, 4096, DigestResult::Failed),
       S::NoAnswer, C::None},
      {"a member gone between SIZE and digest taken", counted, Answers(SizeResult::Known, 4096, DigestResult::Missing),
       S::Missing, C::None},
  };
  for (const auto& c : cases) {
    const StagedMemberFinding finding = JudgeStagedMember(c.member, c.answers);
    EXPECT_EQ(finding.State, c.state) << c.fault;
    EXPECT_EQ(finding.ConfirmedBy, c.by) << c.fault;
    EXPECT_EQ(AllowsActivation(finding.State), c.state == S::Whole || c.state == S::Unchecked) << c.fault;
    // Every refusal names the member, so the technician knows which file to look at.
    EXPECT_NE(FindingText(c.member, finding, c.answers).find("rootfs.img"), std::string::npos) << c.fault;
  }
}

}  // namespace
}  // namespace devlift
