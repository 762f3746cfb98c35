#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgressPrinter.h"
#include "job/JobRunner.h"

namespace devlift::cli {

// Asks the job's questions on the terminal; without one, or without an
// answer, the CD question is cancelled and the update not activated.
class TerminalQuestions : public JobQuestions {
 public:
  std::optional<bool> CdDrive(const std::string& question) override;
  std::optional<bool> Activate(const std::string& question) override;
  // Before a question: ends a progress bar, so the question starts a line of its own.
  std::function<void()> BeforeAsking;
};

// Shows a job's stages and transfers on standard error, and its debug lines
// when verbose. An update's upload shows as one whole: "file 2 of 4", the
// bytes of every member known so far, the rate and the time left.
class ProgressObserver : public UpdateJob::Observer {
 public:
  explicit ProgressObserver(bool verbose = false) : verbose_(verbose) {}
  void Debug(const std::string& line) override;
  void StageChanged(JobStage stage, const std::string& text) override;
  void TransferStarted(const Transfer& transfer) override;
  void TransferProgress(const Transfer& transfer, uint64_t position) override;
  void TransferEnded(const Transfer& transfer, bool complete) override;
  void ArchiveOpened(const std::string& archiveName, const std::string& sha256,
                     const std::vector<TAbZipItem>& members) override;
  void MemberResumed(const Transfer& member, MemberSending how, uint64_t continuedFrom) override;
  void Done() { printer_.Done(); }

  // A member whose upload began and did not end whole: the device may hold part of it.
  struct PartlyUploaded {
    std::string Name;
    uint64_t BytesSent = 0;  // by this upload
  };
  const std::vector<PartlyUploaded>& Partly() const { return partly_; }

 private:
  bool verbose_;
  ProgressPrinter printer_;
  // The upload as one whole.
  size_t files_ = 0, file_ = 0;
  uint64_t bytes_ = 0, done_ = 0, moved_ = 0;
  uint64_t resumedAt_ = 0;  // of the running member: where a continued upload began
  std::optional<std::chrono::steady_clock::time_point> uploadStarted_;
  std::optional<PartlyUploaded> sending_;
  std::optional<PartlyUploaded> ended_;  // the upload that ended last, and what it added to done_
  uint64_t endedBytes_ = 0;
  std::vector<PartlyUploaded> partly_;
};

// The exit code for a result's verdict (VerdictOf): 0 done, 1 failed or the
// activation not confirmed, 3 the CD question cancelled.
int ExitCodeOf(const JobResult& result);

// The result's fields by the job record's names, plus Outcome (and, for an
// update, what was uploaded and activated). Never a password.
nlohmann::json ResultJson(const JobResult& result, bool install);
// "PartlyUploaded" for ResultJson's object: the members the device may hold
// part of, [{"Name", "BytesSent"}].
nlohmann::json PartlyUploadedJson(const std::vector<ProgressObserver::PartlyUploaded>& members);
// The description page's labels and memos, or the information text; empty
// for a failure, whose text goes to standard error.
std::string ResultText(const JobResult& result);
// One line for a person: "Callvault 110 at ADDRESS: OS 5.1.0.3 → 5.2.0.0
// offered, application 7.0.2.0 is current", "… nothing on offer", "… updated
// and activated". Empty for failures and a cancelled question.
std::string VerdictLine(const JobResult& result);
// The same for the activation of a staged update: "… staged update activated
// (OS 4.1.0.0 → 4.2.0.0)", "… already runs the staged versions".
std::string ActivationVerdictLine(const JobResult& result);

}  // namespace devlift::cli
