#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/JobQuestionBoxes.h"
#include "job/UpdateJob.h"
#include "support/BoxRecorder.h"
#include "support/EnvGuard.h"
#include "support/LocalUpdateSource.h"
#include "support/SimDevice.h"
#include "support/StandardDevice.h"
#include "support/TestSupport.h"

namespace devlift::test {

// An OS update for the standard device (DeviceProfile{}) whose first member is large enough to be cut
// off in the middle.
OfferedUpdate StandardOsUpdate();

class LogObserver : public UpdateJob::Observer {
 public:
  void Log(const std::string& line) override { log.push_back(line); }
  std::vector<std::string> log;
};

// Per-user folders of its own for each test, and jobs whose time-outs are
// short enough to wait for.
class FaultTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kFtpTimeout{1000};
  static constexpr long kHttpIdleSeconds = 1;

  void SetUp() override;

  std::unique_ptr<UpdateJob> MakeJob(const SimDevice& device);
  // Runs a window handler as the window does: an error that escapes it is
  // shown through HandlerFailed. The error's message, if one escaped.
  std::optional<std::string> Run(UpdateJob& job, const std::function<void()>& handler);
  // The window's show event and the start timer's tick.
  std::optional<std::string> Start(UpdateJob& job);
  // The user goes on from where the job stopped after a failure: an error
  // box was shown, and the window closes with Cancel (after an escaped error,
  // through its Close button, which drops any FTP connection).
  void ExpectClosedAfterError(UpdateJob& job);
  // Every name below the job's work folder, relative to it.
  std::vector<std::string> WorkFiles() const;

  TempDir home_;
  TempDir work_;
  std::unique_ptr<EnvGuard> env_;
  BoxRecorder boxes_;
  // The job asks as the desktop program does: through its boxes.
  JobQuestionBoxes questions_{boxes_};
  LogObserver observer_;
};

// devlift-cli started in the background with per-user folders of its own;
// standard output and error go to files. Several run at once, so tests that
// wait for real time-outs wait for them together.
class CliRun {
 public:
  explicit CliRun(const std::vector<std::string>& args);
  // Waits for the program to end (at most two minutes).
  void Wait();

  int ExitCode = -1;
  std::string Out, Err;
  const std::string& Home() const { return home_.Path(); }
  // The job log the program wrote (it runs with --log).
  std::string LogText() const;

 private:
  TempDir home_;
  TempDir output_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace devlift::test
