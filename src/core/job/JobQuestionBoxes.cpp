/*
 * Turns a job's typed questions into message boxes and the button pressed back into a typed
 * answer.
 */
#include "job/JobQuestionBoxes.h"

namespace devlift {

std::optional<bool> JobQuestionBoxes::CdDrive(const std::string& question) {
  // Cancel is the default button, so a stray Enter does not claim a drive; an answer other than
  // Yes or No counts as cancelled.
  const int answer =
      boxes_.MessageBox(question, "Device update question",
                        MessageBoxes::MB_YESNOCANCEL | MessageBoxes::MB_ICONWARNING | MessageBoxes::MB_DEFBUTTON3);
  if (answer == MessageBoxes::IDYES) return true;
  if (answer == MessageBoxes::IDNO) return false;
  return std::nullopt;
}

// With no answer from here, JobSession's Questions also returns nothing while it holds these
// boxes.
std::optional<bool> JobQuestionBoxes::Activate(const std::string& /*question*/) { return std::nullopt; }

void JobQuestionBoxes::Failed(const std::string& reason, FailedIn where) {
  boxes_.MessageBox(reason, where == FailedIn::Interrogation ? "Devlift Error" : "Devlift", MessageBoxes::MB_ICONERROR);
}

void JobQuestionBoxes::Notice(const std::string& text) { boxes_.MessageBox(text, "", MessageBoxes::MB_OK); }

bool JobQuestionBoxes::TrustDevice(const std::string& device, const std::string& fingerprint) {
  const std::string text = device + " shows a certificate that no trusted authority signed:\n" + fingerprint +
                           "\n\nCompare it with the one the device shows. Trust this device?";
  // No is the default button, and only an explicit Yes trusts the device.
  return boxes_.MessageBox(text, "Trust this device?",
                           MessageBoxes::MB_YESNO | MessageBoxes::MB_ICONQUESTION | MessageBoxes::MB_DEFBUTTON2) ==
         MessageBoxes::IDYES;
}

}  // namespace devlift
