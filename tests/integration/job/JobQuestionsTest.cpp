// The runner answers the job's questions from its request and asks what the
// request leaves open through JobQuestions, with the texts the user sees.
#include <optional>

#include "JobFixture.h"
#include "job/JobRunner.h"
#include "support/LocalUpdateSource.h"

namespace devlift::test {
namespace {

// Answers as told and keeps every question asked.
class ScriptedQuestions : public JobQuestions {
 public:
  // The question is recorded before the answer goes back, so a cancelled one (nullopt) still
  // counts as asked.
  std::optional<bool> CdDrive(const std::string& question) override {
    cdDriveAsked.push_back(question);
    return cdDrive;
  }
  std::optional<bool> Activate(const std::string& question) override {
    activateAsked.push_back(question);
    return activate;
  }
  std::optional<bool> cdDrive, activate;
  std::vector<std::string> cdDriveAsked, activateAsked;
};

class JobQuestionsTest : public SourcedJobTest {
 protected:
  // Needs a started device, because LocalRequest dereferences device_ for the address.
  JobRequest Request(bool install) {
    JobRequest request = LocalRequest();
    request.Install = install;
    return request;
  }
};

// In the last row the request says yes while the scripted answer is a cancel. If the runner asked
// anyway, the outcome would turn to Cancelled and the recorded count to 1, so both checks guard
// the same rule.
TEST_F(JobQuestionsTest, TheCdDriveQuestionIsAskedOnlyWhenTheRequestLeavesItOpen) {
  struct Case {
    const char* name;
    std::optional<bool> given;     // the request's answer
    std::optional<bool> answered;  // the questions' answer
    bool asked;
    JobOutcome outcome;
  } cases[] = {
      {"asked: yes", std::nullopt, true, true, JobOutcome::Offer},
      {"asked: no", std::nullopt, false, true, JobOutcome::Offer},
      {"asked: cancelled", std::nullopt, std::nullopt, true, JobOutcome::Cancelled},
      {"given: not asked", true, std::nullopt, false, JobOutcome::Offer},
  };
  // One device serves all four rows: Install is false in each, so the runs end at the offer and
  // leave no uploaded members for the next row.
  StartDevice({.OsName = "FHB-OS", .Model = "Faxhaven 20"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that the counts of asked questions start at zero. It has to
    // outlive RunJob, since the request only holds a pointer to it.
    ScriptedQuestions questions;
    questions.cdDrive = c.answered;
    JobRequest request = Request(false);
    request.CdDrive = c.given;
    request.Questions = &questions;
    const JobResult result = RunJob(request);
    EXPECT_EQ(result.Outcome, c.outcome) << result.FailureReason;
    EXPECT_EQ(result.FailureReason, "") << "a cancelled question is no failure";
    // Fatal on purpose: the text check below indexes element 0, which must exist.
    ASSERT_EQ(questions.cdDriveAsked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(questions.cdDriveAsked[0],
                "Could not automatically determine if a CD drive is present.\nDoes the "
                "device at " +
                    device_->Address() + " has a CD drive?\nWhen unsure, press Cancel.");
    }
    EXPECT_TRUE(questions.activateAsked.empty());
    EXPECT_TRUE(boxes_.Shown.empty()) << "the runner shows no box";
  }
}

// The last row gives No in the request and Yes in the script, so an activation there would show
// that the script had been consulted. No answer at all counts like No: the update stays staged and
// the run still ends as Updated.
TEST_F(JobQuestionsTest, TheActivationIsAskedOnceEveryMemberIsOnTheDevice) {
  struct Case {
    const char* name;
    std::optional<bool> given;
    std::optional<bool> answered;  // nothing: no answer, as without a terminal
    bool asked;
    bool activated;
  } cases[] = {
      {"asked: yes", std::nullopt, true, true, true},
      {"asked: no", std::nullopt, false, true, false},
      {"asked: no answer", std::nullopt, std::nullopt, true, false},
      {"given: not asked", false, true, false, false},
  };
  source_->Add(kCallvaultApp);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row installs and may activate, so it gets a device of its own. The activation events
    // counted below then belong to this row alone.
    StartDevice({});
    ScriptedQuestions questions;
    questions.activate = c.answered;
    JobRequest request = Request(true);
    request.Activate = c.given;
    request.Questions = &questions;
    const JobResult result = RunJob(request);
    ASSERT_EQ(result.Outcome, JobOutcome::Updated) << result.FailureReason;
    ASSERT_EQ(questions.activateAsked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      // rfind with position 0 tests for a prefix: it can only match at the very start. The rest of
      // the question is left open.
      EXPECT_EQ(questions.activateAsked[0].rfind("The update is uploaded. Do you want to activate the update now?", 0),
                0u);
    }
    EXPECT_EQ(result.Activated, c.activated);
    EXPECT_EQ(IsStaged(result), !c.activated);
    EXPECT_EQ(device_->Events("activation").size(), c.activated ? 1u : 0u);
    // Checked in every row, since the upload must be complete whatever the answer to the
    // activation is.
    EXPECT_EQ(ReadFile(device_->PathOf("recorder.bin")), kCallvaultApp.Members[0].Content);
  }
}

TEST_F(JobQuestionsTest, AnInterrogationThatFailsWithoutATextIsAFailureNotACancelledQuestion) {
  // The report is cut off late, and the device refuses the new login the job
  // then asks again on: the interrogation fails with no text of its own.
  for (const bool activateStaged : {false, true}) {
    SCOPED_TRACE(activateStaged ? "activate what is staged" : "check");
    StartDevice({.ReportLines = {"Hard Disk", "a", "b", "c", "d", "e"},
                 .Extra = {"--fail-report-after", "7", "--refuse-login-after", "1"}});
    ScriptedQuestions questions;
    JobRequest request = Request(false);
    request.Questions = &questions;
    request.ActivateStaged = activateStaged;
    request.HistoryFile = work_->Path() + "/history.sqlite3";
    // RunJob takes only the request, so the short reconnect delay that MakeJob sets directly has
    // to reach the job through this callback.
    request.Configure = [](UpdateJob& job) { job.ReconnectDelay = std::chrono::milliseconds(10); };
    const JobResult result = RunJob(request);
    EXPECT_EQ(result.Outcome, JobOutcome::Failed);
    // The runner has to supply a reason itself here; an empty one would look like the cancelled
    // question in the first test.
    EXPECT_EQ(result.FailureReason, "The device could not be interrogated.");
    EXPECT_TRUE(questions.cdDriveAsked.empty());
  }
}

}  // namespace
}  // namespace devlift::test
