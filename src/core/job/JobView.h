#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devlift {

// Modal results of a window.
enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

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

// Message boxes as the job asks them; the GUI shows real ones, tests and the
// command line answer them. Flags and answers use the platform's codes.
class MessageBoxes {
 public:
  enum Flags : unsigned {
    MB_OK = 0x0,
    MB_YESNOCANCEL = 0x3,
    MB_ICONERROR = 0x10,
    MB_ICONWARNING = 0x30,
    MB_DEFBUTTON3 = 0x200,
  };
  enum Answer { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

  virtual ~MessageBoxes() = default;
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
};

}  // namespace devlift
