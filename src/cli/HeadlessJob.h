#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "JobOptions.h"
#include "job/UpdateJob.h"

namespace devlift::cli {

// How one job runs without a window.
struct HeadlessRun {
  JobOptions Options;
  bool Install = false;            // update: install what is on offer
  std::string WorkDirectory;       // empty: the settings directory
  bool MayAsk = true;              // questions without an answer go to the terminal, if any
  // Stage texts and progress, for the caller to show.
  std::function<void(const std::string& text)> OnStage;
  std::function<void(const std::string& what, uint64_t position, uint64_t max)> OnProgress;
};

// What a job ended with.
struct JobResult {
  UpdateJobRecord Record;
  std::string Outcome;  // offer, not-upgradable, nothing-to-do, updated, failed, cancelled
  int ExitCode = 0;
  std::string Message;  // the error box's text, for failures
  std::string InfoText;
  std::string LabelUpdate1, LabelUpdate2;
  std::vector<std::string> MemoUpdate1, MemoUpdate2;
  std::vector<UploadedMember> Uploaded;
  bool Activated = false;
};

JobResult RunHeadlessJob(const HeadlessRun& run);

// The record's fields by their names, plus Outcome (and, for an update, the upload).
nlohmann::json ResultJson(const JobResult& result, bool install);
// The description page's labels and memos, or the information text; empty
// for a failure, whose text goes to standard error.
std::string ResultText(const JobResult& result);

// A file name for a device: the address with unsafe characters replaced.
std::string DeviceFileName(const std::string& address);
// The device's job log: DeviceFileName + ".log".
std::string LogFileName(const std::string& address);

}  // namespace devlift::cli
