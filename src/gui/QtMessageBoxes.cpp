/*
 * Turns flag-coded message box requests into Qt boxes and returns the ID of the chosen answer.
 * ShowErrorBox goes through AppMessageBoxes, which prefers an installed replacement over the Qt
 * boxes, and RunHandler uses it to report what a handler throws.
 */
#include "QtMessageBoxes.h"

#include <exception>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "SessionEnd.h"

namespace devlift::gui {

namespace {

MessageBoxes* g_override = nullptr;

// The flags pack separate fields: 0xF masks the buttons, 0xF0 the icon, 0xF00 the default button.
// For example, 0x120 gives 0x20 here, the question icon, and its 0x100 is left for the default
// button.
QMessageBox::Icon IconOf(unsigned flags) {
  switch (flags & 0xF0) {
    case MessageBoxes::MB_ICONERROR:
      return QMessageBox::Critical;
    case MessageBoxes::MB_ICONWARNING:
      return QMessageBox::Warning;
    case 0x20:
      return QMessageBox::Question;
    case 0x40:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

int QtMessageBoxes::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  // Nobody is there to answer while the session ends: the safe answer, unseen.
  if (SessionEnding()) {
    if ((flags & 0xF) == MB_YESNO) return IDNO;
    return (flags & 0xF) == MB_YESNOCANCEL ? IDCANCEL : IDOK;
  }
  // A plain box carries the program's name, as the platform's plain box does.
  const QString title = caption.empty() ? QStringLiteral("Devlift") : QString::fromStdString(caption);
  QMessageBox box(IconOf(flags), title, QString::fromStdString(text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  const bool yesNoCancel = (flags & 0xF) == MB_YESNOCANCEL;
  if (yesNoCancel) {
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    QPushButton* no = box.addButton(QMessageBox::No);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    const unsigned defaultButton = flags & 0xF00;
    box.setDefaultButton(defaultButton == MB_DEFBUTTON3 ? cancel : defaultButton == 0x100 ? no : yes);
    // Escape and the close box now count as Cancel, so dismissing the box never answers Yes or No.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes) return IDYES;
    if (box.clickedButton() == no) return IDNO;
    return IDCANCEL;
  }
  if ((flags & 0xF) == MB_YESNO) {
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    QPushButton* no = box.addButton(QMessageBox::No);
    box.setDefaultButton((flags & 0xF00) == MB_DEFBUTTON2 ? no : yes);
    // With no Cancel to fall back on, dismissing the box means No.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? IDYES : IDNO;
  }
  // Any other button code ends here, with a single OK and IDOK as the only answer.
  box.addButton(QMessageBox::Ok);
  box.exec();
  return IDOK;
}

MessageBoxes& AppMessageBoxes() {
  static QtMessageBoxes standard;
  return g_override ? *g_override : standard;
}

// Takes no ownership: the object must stay alive while installed. Null brings the Qt boxes back.
void SetAppMessageBoxes(MessageBoxes* boxes) { g_override = boxes; }

void ShowErrorBox(const std::string& message) {
  AppMessageBoxes().MessageBox(message, "Devlift", MessageBoxes::MB_ICONERROR);
}

// Returns false once the error box has been closed, so a caller can tell a failed handler from a
// finished one.
bool RunHandler(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
  } catch (...) {
    // Not one of ours: reported with an empty message, as the event loop does.
    ShowErrorBox("");
  }
  return false;
}

}  // namespace devlift::gui
