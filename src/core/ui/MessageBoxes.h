#pragma once

#include <string>

namespace devlift {

// Modal results of a window.
enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// Message boxes as the core asks them; the GUI shows real ones, tests and the
// command line answer them. Flags and answers use the platform's codes.
class MessageBoxes {
 public:
  enum Flags : unsigned {
    MB_OK = 0x0,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
  };
  enum Answer { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

  virtual ~MessageBoxes() = default;
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
};

}  // namespace devlift
