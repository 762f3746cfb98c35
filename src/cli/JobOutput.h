#pragma once

#include <string>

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
};

// Shows a job's stages and transfers on standard error, and its debug lines
// when verbose.
class ProgressObserver : public UpdateJob::Observer {
 public:
  explicit ProgressObserver(bool verbose = false) : verbose_(verbose) {}
  void Debug(const std::string& line) override;
  void StageChanged(JobStage stage, const std::string& text) override;
  void TransferProgress(const Transfer& transfer, uint64_t position) override;
  void Done() { printer_.Done(); }

 private:
  bool verbose_;
  ProgressPrinter printer_;
};

// The exit code for a result's verdict (VerdictOf): 0 done, 1 failed or the
// activation not confirmed, 3 the CD question cancelled.
int ExitCodeOf(const JobResult& result);

// The result's fields by the job record's names, plus Outcome (and, for an
// update, what was uploaded and activated). Never a password.
nlohmann::json ResultJson(const JobResult& result, bool install);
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
