#pragma once

#include <string>

#include "job/JobDisplay.h"

namespace devlift {

// The update wizard as plain values: what the job shows, and what the
// window makes of it (which page is visible, the captions, the buttons).
// The Qt window only mirrors these.
struct WizardView : JobDisplay {
  std::string Caption = "Update Merolux Device";

  bool InfoPageVisible = false;
  bool DescriptionPageVisible = false;
  bool ProgressPageVisible = false;
  bool QuestionPageVisible = false;

  std::string ButtonUpdateCaption = "Do Update";
  bool ButtonUpdateVisible = false;
  std::string ButtonCancelCaption = "Cancel";
  bool ButtonCancelVisible = false;
  // Set after an error escaped a step: the progress page offers a way out.
  bool CloseAfterErrorVisible = false;

  static WizardView Of(const JobDisplay& display);
};

}  // namespace devlift
