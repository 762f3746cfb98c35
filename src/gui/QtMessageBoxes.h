#pragma once

#include <functional>
#include <string>

#include "ui/MessageBoxes.h"

class QWidget;

namespace devlift::gui {

// Message boxes shown with QMessageBox, modal to the active window.
class QtMessageBoxes : public MessageBoxes {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
};

// The boxes every window asks. Tests put their own answerer here and get the
// same questions the user would see; nullptr restores the QMessageBox one.
MessageBoxes& AppMessageBoxes();
void SetAppMessageBoxes(MessageBoxes* boxes);

// The standard error box: the message, caption "Devlift", error icon.
void ShowErrorBox(const std::string& message);

// Runs a handler; an error it raises ends it and goes to the standard error
// box, and the program goes on. Returns false when the handler raised.
bool RunHandler(const std::function<void()>& handler);

}  // namespace devlift::gui
