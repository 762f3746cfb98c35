#pragma once

#include <optional>
#include <string>

namespace devlift {

// Where a job failed: a failed interrogation is told apart from a later stage's failure.
enum class FailedIn { Interrogation, Stage };

// What a job asks its user, and what it tells them, as typed values. The
// desktop program turns each into its box (JobQuestionBoxes); the runner
// answers from its request or the terminal.
class JobQuestions {
 public:
  virtual ~JobQuestions() = default;
  // Whether the device has a CD drive; nothing: cancelled.
  virtual std::optional<bool> CdDrive(const std::string& question) = 0;
  // Whether the uploaded update is activated now; nothing: not answered
  // here, the wizard's question page waits for "Yes" or "No".
  virtual std::optional<bool> Activate(const std::string& question) = 0;
  // The job stopped on a failure; reason is the text for the user.
  virtual void Failed(const std::string& /*reason*/, FailedIn /*where*/) {}
  // Something went wrong that does not end the job.
  virtual void Notice(const std::string& /*text*/) {}
  // What the job log also says and a terminal should see, no box: a device
  // served in the clear, a certificate pinned.
  virtual void Warning(const std::string& /*text*/) {}
  // First contact with a device over TLS whose certificate chains to no
  // trusted authority: whether to trust (and pin) it. The fingerprint is
  // "SHA256:AB:CD:...". Trusted on first use unless a front end asks.
  virtual bool TrustDevice(const std::string& /*device*/, const std::string& /*fingerprint*/) { return true; }
};

}  // namespace devlift
