#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "selfupdate/SelfUpdate.h"
#include "updater/UpdateSource.h"

namespace devlift {

// One update of the program by itself, start to end, without a window: the
// check and, when asked for and allowed, the download. A front end prints the
// lines the run reports and draws its progress.

struct SelfUpdateRunOptions {
  // Only name what is on offer; download nothing.
  bool CheckOnly = false;
  // The server, the proxy and the trusted key as given; the rest as
  // ConfiguredSelfUpdateSource adds it.
  UpdateSource Source;
  // The running program's folder (ends with a separator), which decides who
  // replaces it (ProgramOwnerOf); empty: ProgramDirectory().
  std::string ProgramFolder;
};

enum class SelfUpdateLineKind {
  Said,     // the run's account: the version, the offer and what it brings, the outcome
  Error,    // what went wrong, in the words of the error; a front end names itself before it
  Failure,  // the run's own line that the download failed, which goes with the errors
};

class SelfUpdateRunObserver {
 public:
  virtual ~SelfUpdateRunObserver() = default;
  // Lines come in the order a person reads them; a progress line is over once the next one comes.
  virtual void Line(SelfUpdateLineKind kind, const std::string& text) = 0;
  // The download moved: bytes of the file being fetched, and its size (0 when not known).
  virtual void Progress(uint32_t /*position*/, uint32_t /*size*/) {}
};

struct SelfUpdateRunResult {
  // What the server offered; Failed also when the check raised an error or never ran.
  SelfUpdateCheck Check;
  // Only when a download was started; Failed also when it raised an error.
  std::optional<SelfUpdateDownload> Download;
  // Done or nothing to do. False when the check or the download failed, and
  // when an update was asked for a copy the package manager replaces.
  bool Succeeded = false;
};

// Needs the settings folder (refused without it); "uappl.ini" goes into a
// work folder of the run (JobWorkFolder "self-update"), the downloads into
// the updates directory, where FileCopy finds them. The updater's errors
// become a failed check or download, reported as Error lines; an error making
// the settings or work folder passes through.
SelfUpdateRunResult RunSelfUpdate(const SelfUpdateRunOptions& options, SelfUpdateRunObserver& observer);

}  // namespace devlift
