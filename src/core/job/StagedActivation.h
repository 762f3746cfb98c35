#pragma once

#include <functional>
#include <optional>
#include <string>

#include "history/HistoryRecords.h"

namespace devlift {

// How the versions a device runs now stand to the update staged on it.
enum class StagedVersions {
  AsStaged,   // those it ran when the update was staged: the activation is due
  Activated,  // each part runs the version staged for it (or the one it kept): activated some other way
  Other,      // neither: the staged files no longer fit the device
};
StagedVersions CompareWithStaged(const HistoryJob& staged, const std::string& osVersion, const std::string& appVersion);

// What the activation of a staged update goes by.
struct StagedActivationRules {
  // Where the staged job is looked up; "": there is no place for a history. Unset: none is kept.
  std::optional<std::string> HistoryFile;
  // A device with nothing staged ends nothing-to-do (as in a fleet), not refused.
  bool NothingStagedIsFine = false;
  // The site's window, as text, and whether the time now lies outside it; unset: no window.
  std::string WindowText;
  std::function<bool()> OutsideWindow;
};

// How the activation of a staged update ended.
struct StagedActivationEnd {
  enum class Kind {
    Sent,         // the activation went out as "Yes" sends it
    Deferred,     // everything was ready, but the time lay outside the window: still staged
    NothingToDo,  // nothing is staged, or the device already runs it
    Refused,      // nothing was sent; Reason says why
    NotReached,   // the interrogation failed or was cancelled; the job says how
  };
  Kind Ending = Kind::Refused;
  std::string Reason;
};

}  // namespace devlift
