#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devicemodel/DeviceModelTable.h"
#include "job/JobQuestionBoxes.h"
#include "job/JobRunner.h"
#include "job/UpdateJob.h"
#include "support/BoxRecorder.h"
#include "support/EnvGuard.h"
#include "support/LocalUpdateSource.h"
#include "support/SimDevice.h"
#include "support/StandardDevice.h"
#include "support/TestSupport.h"

namespace devlift::test {

// Keeps every log line and the highest progress position seen per maximum.
class RecordingObserver : public UpdateJob::Observer {
 public:
  void ProgressChanged(const WizardView::Bar& bar) override { positions.push_back({bar.Position, bar.Max}); }
  void Log(const std::string& line) override { log.push_back(line); }
  std::vector<std::pair<uint32_t, uint32_t>> positions;
  std::vector<std::string> log;
};

// A fresh work folder and per-user folders for each test, a simulated device
// on demand, and a job wired to recorded boxes.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override;

  void StartDevice(const DeviceProfile& profile);
  std::unique_ptr<UpdateJob> MakeJob(const std::string& address);
  // FormShow and the start timer's tick.
  void Start(UpdateJob& job);

  std::unique_ptr<TempDir> home_;
  std::unique_ptr<TempDir> work_;
  std::unique_ptr<SimDevice> device_;
  std::unique_ptr<EnvGuard> env_;
  BoxRecorder boxes_;
  // The job asks as the desktop program does: through its boxes.
  JobQuestionBoxes questions_{boxes_};
  RecordingObserver observer_;
};

// The same with an update source of its own on disk.
class SourcedJobTest : public JobTest {
 protected:
  void SetUp() override;
  // A request for the running device, from the local source, working in work_.
  JobRequest LocalRequest() const;

  std::unique_ptr<TempDir> sourceDir_;
  std::unique_ptr<LocalUpdateSource> source_;
};

}  // namespace devlift::test
