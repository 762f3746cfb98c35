#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devicemodel/DeviceModelTable.h"
#include "job/UpdateJob.h"
#include "support/SimDevice.h"
#include "support/TestSupport.h"

namespace devlift::test {

// Answers the job's message boxes from a script and remembers every box.
class ScriptedBoxes : public MessageBoxes {
 public:
  struct Box {
    std::string Text, Caption;
    unsigned Flags;
  };
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    shown.push_back({text, caption, flags});
    if (answers.empty()) return IDOK;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<int> answers;
  std::vector<Box> shown;
};

// Keeps every log line and the highest progress position seen per maximum.
class RecordingObserver : public UpdateJob::Observer {
 public:
  void ProgressChanged(const WizardView::Bar& bar) override { positions.push_back({bar.Position, bar.Max}); }
  void Log(const std::string& line) override { log.push_back(line); }
  std::vector<std::pair<uint32_t, uint32_t>> positions;
  std::vector<std::string> log;
};

// What a simulated device reports about itself.
struct DeviceSetup {
  std::string OsName = "CVA-OS";
  std::string OsVersion = "4.1.0.0";
  std::string Model = "Callvault 110";
  std::string AppVersion = "6.0.0.0";
  std::string CpuLine = "CPU AT91R40008 64MHz Desktop";
  std::vector<std::string> ReportLines = {"Hard Disk 40 GB"};
  std::vector<std::string> Extra;  // further options of the simulated device

  std::vector<std::string> Options() const;
};

// A fresh work folder and per-user folders for each test, a simulated device
// on demand, and a job wired to scripted boxes.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void StartDevice(const DeviceSetup& setup);
  std::unique_ptr<UpdateJob> MakeJob(const std::string& address);
  // FormShow and the start timer's tick.
  void Start(UpdateJob& job);

  std::unique_ptr<TempDir> home_;
  std::unique_ptr<TempDir> work_;
  std::unique_ptr<SimDevice> device_;
  ScriptedBoxes boxes_;
  RecordingObserver observer_;
  std::string savedXdg_;
  bool hadXdg_ = false;
};

}  // namespace devlift::test
