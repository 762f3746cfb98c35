#include "GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>

#include "MessageBoxes.h"
#include "devicemodel/DeviceModelTable.h"

namespace devlift::test {

ScriptedBoxes::ScriptedBoxes() { gui::SetAppMessageBoxes(this); }

ScriptedBoxes::~ScriptedBoxes() { gui::SetAppMessageBoxes(nullptr); }

int ScriptedBoxes::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  Shown.push_back({text, caption, flags});
  if (WhileShown) WhileShown(Shown.back());
  if (!Answers.empty()) {
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  return (flags & 0xF) == MB_YESNOCANCEL ? IDCANCEL : IDOK;
}

FreshSettings::FreshSettings() : env_({{"XDG_CONFIG_HOME", dir_.Path()}, {"DEVLIFT_UPDATE_SERVER", std::nullopt}}) {}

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
  if (acting_ || Finished() || !steps_[next_].Ready()) return;
  acting_ = true;
  Step& step = steps_[next_++];
  step.Act();
  acting_ = false;
  if (Finished()) timer_.stop();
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
  device.SimOptions = {"--os-line",     family.OsName + " 5.1.0.3 (build 17)",
                       "--cpu-line",    "CPU: AT91R40008 64MHz Desktop",
                       "--report-line", "Storage: Hard Disk 80GB",
                       "--model",       model.ModelNames.front(),
                       "--app-version", "7.0.2.0"};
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

}  // namespace devlift::test
