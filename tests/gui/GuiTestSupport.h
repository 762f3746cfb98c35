#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtTest>

#include "DevliftApplication.h"
#include "job/WizardView.h"
#include "support/BoxRecorder.h"
#include "support/EnvGuard.h"
#include "support/LocalUpdateSource.h"
#include "support/LoopbackServers.h"
#include "support/SimDevice.h"
#include "support/StandardDevice.h"
#include "support/TestSupport.h"

class QAbstractButton;
class QLineEdit;

namespace devlift::gui {
class TFormMainUpdate;
}

namespace devlift::test {

// Answers the windows' message boxes while it lives, recording every box.
// Without a queued answer: OK, or Cancel for a question.
class ScriptedBoxes : public BoxRecorder {
 public:
  ScriptedBoxes();  // installs itself for the windows
  ~ScriptedBoxes() override;
  ScriptedBoxes(const ScriptedBoxes&) = delete;
  ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;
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

// The main window of a program in programDir, shown and active. prepare runs
// before the event loop gets a chance to run the window's posted requests.
std::unique_ptr<gui::TFormMainUpdate> OpenMainWindow(const TempDir& programDir,
                                                     const std::vector<std::string>& arguments = {},
                                                     const std::function<void(gui::TFormMainUpdate&)>& prepare = {});
// The same for a program folder given by its path (ending with "/").
std::unique_ptr<gui::TFormMainUpdate> OpenMainWindow(const std::string& programDirectory,
                                                     const std::vector<std::string>& arguments = {},
                                                     const std::function<void(gui::TFormMainUpdate&)>& prepare = {});

// Typing as the user types: key presses into the focused widget.
void Type(QWidget* widget, const QString& text);
// Select all and delete, as the user empties a field.
void Empty(QLineEdit* edit);
void Click(QAbstractButton* button);

// A device the descriptor tables know (OS family 1, model 1) on a hard disk,
// and the OS and application updates offered for it.
struct KnownDevice {
  DeviceProfile Device;  // what the simulated device reports
  OfferedUpdate Os;
  OfferedUpdate App;
};
KnownDevice MakeKnownDevice();

// The known device's updates on an update source served on loopback, which
// the program takes for its update server while the object lives.
class ServedUpdates {
 public:
  explicit ServedUpdates(const KnownDevice& known);
  // The archives side by side, for a local update source.
  std::string Local() const { return source_.Local(); }

 private:
  TempDir dir_;
  LocalUpdateSource source_;
  HttpTestServer server_;
  EnvGuard env_;
};

}  // namespace devlift::test

// A Qt Test main whose application object is the program's own, so errors
// raised in handlers reach its handler as in the program.
#define DEVLIFT_GUI_TEST_MAIN(TestClass)              \
  int main(int argc, char** argv) {                   \
    devlift::gui::DevliftApplication app(argc, argv); \
    TestClass test;                                   \
    return QTest::qExec(&test, argc, argv);           \
  }
