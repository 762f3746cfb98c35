#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/MessageBoxes.h"

namespace devlift {

// What an update job shows as it goes, as plain values: the page it is on
// and what each page says, as the job's handlers set them. Whoever drives
// the job presents them; the update window through its session's view.
struct JobDisplay {
  enum class Page { None, Info, Description, Progress, Question };
  Page Shown = Page::None;
  Page VisiblePage() const { return Shown; }

  // "Update CallVault 110 at 10.0.0.5" once the device is known; empty before.
  std::string Title;

  // InfoPage
  std::string InfoLabel;
  // A second line under the information text: what went wrong with the activation.
  std::string InfoDetail;
  // DescriptionPage: each part's heading and its descriptor's notes.
  std::string LabelUpdate1;
  std::string LabelUpdate2;
  std::vector<std::string> MemoUpdate1;
  std::vector<std::string> MemoUpdate2;
  bool MemoUpdate1Visible = true;
  bool MemoUpdate2Visible = true;
  bool UpdateOffered = false;  // something is on offer: it may be installed
  bool CancelOffered = false;  // the offer may be turned down
  // ProgressPage
  std::string ProgressDescr;
  struct Bar {
    uint32_t Position = 0;
    uint32_t Max = 100;
    bool Visible = true;
    int Tag = 0;  // 1 = armed: the next download progress event sets the maximum
  } ProgressBar;
  // An error escaped a step: the job waits to be closed.
  bool ErrorEscaped = false;
  // QuestionPage
  std::string QuestionLabel;

  int ModalResult = mrNone;
};

}  // namespace devlift
