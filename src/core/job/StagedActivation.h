#pragma once

#include <string>

#include "history/HistoryRecords.h"
#include "job/JobRunner.h"

namespace devlift {

class JobHistoryRecorder;

// How the versions a device runs now stand to the update staged on it.
enum class StagedVersions {
  AsStaged,   // those it ran when the update was staged: the activation is due
  Activated,  // each part runs the version staged for it (or the one it kept): activated some other way
  Other,      // neither: the staged files no longer fit the device
};
StagedVersions CompareWithStaged(const HistoryJob& staged, const std::string& osVersion, const std::string& appVersion);

// Activates the update staged on the job's device, for RunJob: interrogates
// the device, finds the device's last staged job in the history, requires
// that the device still runs the versions it ran then and holds every staged
// member whole, then sends the activation as "Yes" does (inside the
// request's window, if it has one; outside, the update stays staged).
// Uploads nothing; every refusal sends nothing and says why in
// result.FailureReason. recorder, when there is one, records the job.
void RunStagedActivation(UpdateJob& job, const JobRequest& request, UpdateJob::Observer& observer,
                         JobHistoryRecorder* recorder, JobResult& result);

}  // namespace devlift
