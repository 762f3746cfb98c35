#pragma once

#include <functional>
#include <string>

#include <QDialog>
#include <QObject>

class QLabel;
class QPushButton;

namespace devlift::gui {

// The about dialog: name, version and copyright from the program's own
// version block, the program icon and two links.
class TFormMeroAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TFormMeroAbout(QWidget* owner);

  QLabel* AppNameLabel;
  QLabel* VersionLabel;
  QLabel* CopyrightLabel;
  QLabel* WebLabel;
  QLabel* EmailLabel;
  QLabel* Image1;
  QPushButton* OkButton;

  void WebLabelClick();
  void EmailLabelClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The about box as a component a window holds: Execute shows the dialog.
class TMeroAbout : public QObject {
  Q_OBJECT

 public:
  // AppName starts as the application's name.
  explicit TMeroAbout(QWidget* owner);

  std::string AppName;
  int AppNameSize = 22;
  // Whose version block is read; the running program unless changed.
  std::string ProgramPath;

  // Shows the dialog modally and releases it when it closes.
  void Execute();

 private:
  QWidget* owner_;
};

}  // namespace devlift::gui
