#pragma once

#include "job/JobQuestions.h"
#include "ui/MessageBoxes.h"

namespace devlift {

// The job's questions as the desktop program's message boxes: their texts,
// captions, buttons and icons. The activation is asked on the wizard's own
// question page, not in a box.
class JobQuestionBoxes : public JobQuestions {
 public:
  explicit JobQuestionBoxes(MessageBoxes& boxes) : boxes_(boxes) {}

  std::optional<bool> CdDrive(const std::string& question) override;
  std::optional<bool> Activate(const std::string& question) override;
  void Failed(const std::string& reason, FailedIn where) override;
  void Notice(const std::string& text) override;
  bool TrustDevice(const std::string& device, const std::string& fingerprint) override;

 private:
  MessageBoxes& boxes_;
};

}  // namespace devlift
