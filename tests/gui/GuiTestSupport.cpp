/*
 * Sets up what the window tests share: message boxes answered by script, a private settings
 * folder, timed steps for modal windows, simulated input and a known device with its updates. The
 * guard objects act through their lifetime, so a test creates them before it opens a window and
 * keeps them until the window is gone.
 */
#include "GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>

#include "FormMainUpdate.h"
#include "QtMessageBoxes.h"
#include "devicemodel/DeviceModelTable.h"

namespace devlift::test {

ScriptedBoxes::ScriptedBoxes() {
  // The low four bits of the flags hold the button set; masking them keeps icon bits from
  // disturbing the comparison.
  Default = [](const Box& box) { return (box.Flags & 0xF) == MB_YESNOCANCEL ? IDCANCEL : IDOK; };
  gui::SetAppMessageBoxes(this);
}

ScriptedBoxes::~ScriptedBoxes() { gui::SetAppMessageBoxes(nullptr); }

// dir_ is declared before env_ and is therefore ready when its path is used here.
FreshSettings::FreshSettings()
    : env_({{"XDG_CONFIG_HOME", dir_.Path()},
            {"XDG_STATE_HOME", dir_.Path() + "/state"},
            {"DEVLIFT_UPDATE_SERVER", std::nullopt}}) {}

Script& Script::Then(const std::string& name, std::function<bool()> ready, std::function<void()> act) {
  steps_.push_back({name, std::move(ready), std::move(act)});
  return *this;
}

void Script::Start() {
  timer_.setInterval(20);
  connect(&timer_, &QTimer::timeout, this, &Script::Tick);
  timer_.start();
}

std::string Script::Waiting() const { return Finished() ? std::string("nothing") : steps_[next_].Name; }

void Script::Tick() {
  // While an action runs, the next step cannot start, so an action that blocks in a modal window
  // must not rely on a later step to close it.
  if (acting_ || Finished() || !steps_[next_].Ready()) return;
  acting_ = true;
  // next_ moves on before the action runs, so Finished() is already true during the last action.
  // An action must not call Then(), which could move the steps in memory.
  Step& step = steps_[next_++];
  step.Act();
  acting_ = false;
  if (Finished()) timer_.stop();
}

std::unique_ptr<gui::TFormMainUpdate> OpenMainWindow(const TempDir& programDir,
                                                     const std::vector<std::string>& arguments,
                                                     const std::function<void(gui::TFormMainUpdate&)>& prepare) {
  return OpenMainWindow(programDir.Path() + "/", arguments, prepare);
}

std::unique_ptr<gui::TFormMainUpdate> OpenMainWindow(const std::string& programDirectory,
                                                     const std::vector<std::string>& arguments,
                                                     const std::function<void(gui::TFormMainUpdate&)>& prepare) {
  auto window = std::make_unique<gui::TFormMainUpdate>(arguments, programDirectory);
  if (prepare) prepare(*window);
  window->show();
  window->activateWindow();
  // QVERIFY returns without a value on failure, which only a void function allows; the lambda
  // provides one, and the window is returned either way.
  [&] { QVERIFY(QTest::qWaitForWindowActive(window.get())); }();
  return window;
}

void Type(QWidget* widget, const QString& text) {
  widget->setFocus();
  QTest::keyClicks(widget, text);
}

void Empty(QLineEdit* edit) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Backspace);
}

void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

KnownDevice MakeKnownDevice() {
  const OsFamily& family = OsFamilies().front();
  const DeviceModelRow& model = DeviceModels().front();
  KnownDevice device;
  device.Device = {.OsName = family.OsName,
                   .OsVersion = "5.1.0.3",
                   .OsBuild = "(build 17)",
                   .Model = model.ModelNames.front(),
                   .AppVersion = "7.0.2.0",
                   .CpuLine = "CPU: AT91R40008 64MHz Desktop",
                   .ReportLines = {"Storage: Hard Disk 80GB"}};
  device.Os.Descriptor = family.OsDescriptorBase + "i64hd.ini";
  device.Os.LatestVersion = "5.2.0.0";
  device.Os.ArchiveName = "os520.zip";
  device.Os.Members = {{"kernel.bin", std::string(300000, 'k')}, {"rootfs.img", std::string(200000, 'r')}};
  device.Os.Description = {"Faster boot.", "New network stack."};
  device.App.Descriptor = model.AppDescriptor;
  device.App.LatestVersion = "7.1.0.0";
  device.App.ArchiveName = "app710.zip";
  device.App.Members = {{"recorder.bin", std::string(150000, 'a')}};
  device.App.Description = {"Longer recordings."};
  return device;
}

ServedUpdates::ServedUpdates(const KnownDevice& known)
    : source_(dir_.Path()), server_(source_.Root()), env_({{"DEVLIFT_UPDATE_SERVER", server_.BaseUrl()}}) {
  // The updates are added after the server exists, because they need its base URL.
  source_.Add(known.Os, server_.BaseUrl());
  source_.Add(known.App, server_.BaseUrl());
}

}  // namespace devlift::test
