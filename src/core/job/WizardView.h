#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/MessageBoxes.h"

namespace devlift {

// The update wizard as plain values: what each page shows, which page is
// visible, and how the window ended. The Qt window only mirrors these.
struct WizardView {
  std::string Caption = "Update Merolux Device";

  bool InfoPageVisible = false;
  bool DescriptionPageVisible = false;
  bool ProgressPageVisible = false;
  bool QuestionPageVisible = false;

  // InfoPage
  std::string InfoLabel;
  // A second line under the information text: what went wrong with the activation.
  std::string InfoDetail;
  // DescriptionPage
  std::string LabelUpdate1;
  std::string LabelUpdate2;
  std::vector<std::string> MemoUpdate1;
  std::vector<std::string> MemoUpdate2;
  bool MemoUpdate1Visible = true;
  bool MemoUpdate2Visible = true;
  std::string ButtonUpdateCaption = "Do Update";
  bool ButtonUpdateVisible = false;
  std::string ButtonCancelCaption = "Cancel";
  bool ButtonCancelVisible = false;
  // ProgressPage
  std::string ProgressDescr;
  struct Bar {
    uint32_t Position = 0;
    uint32_t Max = 100;
    bool Visible = true;
    int Tag = 0;  // 1 = armed: the next download progress event sets the maximum
  } ProgressBar;
  // Set after an error escaped a stage: the progress page offers a way out.
  bool CloseAfterErrorVisible = false;
  // QuestionPage
  std::string QuestionLabel;

  int ModalResult = mrNone;

  enum class Page { None, Info, Description, Progress, Question };
  Page VisiblePage() const;
};

}  // namespace devlift
