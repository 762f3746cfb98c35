#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtTest>

#include "DevliftApplication.h"
#include "job/JobView.h"
#include "support/FaultInjection.h"
#include "support/SimDevice.h"
#include "support/TestSupport.h"
#include "support/UpdateSource.h"

class QAbstractButton;
class QLineEdit;

namespace devlift::test {

// Answers the windows' message boxes through the interface the windows ask,
// recording every box. Without a queued answer: OK, or Cancel for a question.
class ScriptedBoxes : public MessageBoxes {
 public:
  struct Box {
    std::string Text;
    std::string Caption;
    unsigned Flags = 0;
  };

  ScriptedBoxes();  // installs itself for the windows
  ~ScriptedBoxes() override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;

  std::vector<Box> Shown;
  std::deque<int> Answers;
  // Runs inside each box, as a user would act while it is open.
  std::function<void(const Box&)> WhileShown;
};

// A per-test settings folder: XDG_CONFIG_HOME points into a fresh temp folder
// and no update server is set from outside.
class FreshSettings {
 public:
  FreshSettings();
  std::string SettingsDirectory() const { return dir_.Path() + "/Merolux/Devlift/"; }
  std::string SettingsFile() const { return SettingsDirectory() + "settings.ini"; }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  EnvGuard env_;
};

// Steps run from a timer while modal windows are open: each step waits until
// its condition holds, then acts once. Ticks that arrive while an action runs
// (its blocking steps pump events) are skipped.
class Script : public QObject {
  Q_OBJECT

 public:
  Script& Then(const std::string& name, std::function<bool()> ready, std::function<void()> act);
  void Start();
  bool Finished() const { return next_ >= steps_.size(); }
  // The step still waiting, for failure messages.
  std::string Waiting() const;

 private:
  void Tick();

  struct Step {
    std::string Name;
    std::function<bool()> Ready;
    std::function<void()> Act;
  };
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool acting_ = false;
  QTimer timer_;
};

// Typing as the user types: key presses into the focused widget.
void Type(QWidget* widget, const QString& text);
// Select all and delete, as the user empties a field.
void Empty(QLineEdit* edit);
void Click(QAbstractButton* button);

// A device the descriptor tables know (OS family 1, model 1) on a hard disk,
// and the OS and application updates offered for it.
struct KnownDevice {
  std::vector<std::string> SimOptions;  // options of the simulated device
  OfferedUpdate Os;
  OfferedUpdate App;
};
KnownDevice MakeKnownDevice();

}  // namespace devlift::test

// A Qt Test main whose application object is the program's own, so errors
// raised in handlers reach its handler as in the program.
#define DEVLIFT_GUI_TEST_MAIN(TestClass)              \
  int main(int argc, char** argv) {                   \
    devlift::gui::DevliftApplication app(argc, argv); \
    TestClass test;                                   \
    return QTest::qExec(&test, argc, argv);           \
  }
