/*
 * Turns a job's questions, progress and result into what a person or a script sees: prompts and
 * debug lines on standard error, and the result as JSON, a page of text, one line or an exit code.
 * The observer first adds up the members of opened archives, then follows an upload from its start
 * through its positions to its end, so that one bar covers the whole update. A start clears the
 * resume offset, so a continued member has to be reported after its start and before its first
 * position. The result functions only read the JobResult and keep no state.
 */
#include "JobOutput.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "CliCommand.h"
#include "text/Strings.h"

namespace devlift::cli {

namespace {

// The first letter of the answer, lower case; nothing without a terminal or an answer.
std::optional<char> AskOnTerminal(const std::string& question, const std::string& choices) {
  // Input from a pipe or a file is left unread, so a scripted run neither waits here nor has its
  // data taken for an answer.
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  // Standard error carries the prompt, so a result redirected from standard output stays free of
  // it.
  std::cerr << question << " [" << choices << "] " << std::flush;
  std::string line;
  // End of input and a bare Enter both count as no answer; the caller decides what that means.
  if (!std::getline(std::cin, line) || line.empty()) return std::nullopt;
  return ToLowerAscii(line.front());
}

// "OS 4.1.0.0 → 4.2.0.0 offered", "OS 4.1.0.0 is current", "OS 4.1.0.0, no update found".
std::string PartVerdict(const std::string& part, const std::string& version, const std::string& latest,
                        bool available) {
  if (available) return part + " " + version + " \u2192 " + latest + " offered";
  // Has to come before the last line, which would otherwise call a part current although no
  // version was found to compare it with.
  if (latest.empty()) return part + " " + version + ", no update found";
  return part + " " + version + " is current";
}

// "OS 4.1.0.0 → 4.2.0.0, application 6.0.0.0 → 6.1.0.0" for the parts an update changes.
std::string StagedChanges(const JobResult& r) {
  std::string text;
  if (r.OsUpdateAvailable) text = "OS " + r.OsVersion + " \u2192 " + r.OsLatestVersion;
  if (r.AppUpdateAvailable)
    text += (text.empty() ? "" : ", ") + std::string("application ") + r.AppVersion + " \u2192 " + r.AppLatestVersion;
  // The leading space lets the caller append the text directly; with no change the sentence simply
  // ends.
  return text.empty() ? "" : " (" + text + ")";
}

}  // namespace

// y gives true and n false; c, any other letter and no answer all give nullopt, which cancels.
std::optional<bool> TerminalQuestions::CdDrive(const std::string& question) {
  if (BeforeAsking) BeforeAsking();
  const auto answer = AskOnTerminal(question, "y/n/c");
  if (answer == 'y') return true;
  if (answer == 'n') return false;
  return std::nullopt;
}

// Unlike the CD question this never returns nullopt: an empty optional does not equal 'y', so
// anything but a y gives false.
std::optional<bool> TerminalQuestions::Activate(const std::string& question) {
  if (BeforeAsking) BeforeAsking();
  return AskOnTerminal(question, "y/n") == 'y';
}

void ProgressObserver::Debug(const std::string& line) {
  if (!verbose_) return;
  // Ends a running bar first, or the debug text would land on the bar's line.
  printer_.Done();
  std::cerr << "debug: " << line << "\n" << std::flush;
}

void ProgressObserver::StageChanged(JobStage /*stage*/, const std::string& text) { printer_.Stage(text); }

void ProgressObserver::ArchiveOpened(const std::string& /*archiveName*/, const std::string& /*sha256*/,
                                     const std::vector<TAbZipItem>& members) {
  // Adds to the totals instead of setting them, so a second archive extends the whole: 3 members
  // and then 2 make "of 5".
  files_ += members.size();
  for (const auto& member : members) bytes_ += member.UncompressedSize;
}

void ProgressObserver::TransferStarted(const Transfer& transfer) {
  if (transfer.Direction != Transfer::Kind::Upload) return;
  // Set by the first upload alone, so the elapsed time spans all members, pauses between them
  // included.
  if (!uploadStarted_) uploadStarted_ = std::chrono::steady_clock::now();
  // The same name twice in a row is a retry: file_ stays, and what the earlier attempt added to
  // done_ is taken back. That is 1000 for a member continued at 600 with 400 more bytes, and 0 for
  // an upload that broke off.
  if (ended_ && ended_->Name == transfer.Name) {
    // Its continuation failed or did not match: the same file again, whole.
    done_ -= endedBytes_;
    printer_.Note(transfer.Name + " could not be continued; it is sent whole");
  } else {
    ++file_;
  }
  ended_.reset();
  endedBytes_ = 0;
  resumedAt_ = 0;
  sending_ = PartlyUploaded{transfer.Name, 0};
}

void ProgressObserver::TransferProgress(const Transfer& transfer, uint64_t position) {
  // Downloads, and uploads without an opened archive, have no totals to be measured against and
  // get a plain bar.
  if (transfer.Direction != Transfer::Kind::Upload || !uploadStarted_ || files_ == 0) {
    printer_.Progress(transfer.Name, position, transfer.Size);
    return;
  }
  if (sending_) {
    // Adds only the growth since the last report, and min keeps the unsigned difference from
    // wrapping: 300 to 500 adds 200, a fall back to 100 adds 0. A retry does not take moved_ back,
    // since it counts bytes sent, not the share done.
    moved_ += position - std::min(position, sending_->BytesSent);
    sending_->BytesSent = position;
  }
  // The position counts from the start of this transfer, so a continued member needs its offset:
  // 1000 bytes done, resumed at 600 and 100 sent make 1700.
  const ProgressWhole whole{.Label = "file " + std::to_string(file_) + " of " + std::to_string(files_),
                            .Position = done_ + resumedAt_ + position,
                            .Max = bytes_,
                            .Moved = moved_,
                            .Elapsed = std::chrono::steady_clock::now() - *uploadStarted_};
  printer_.Progress(transfer.Name, position, transfer.Size, whole);
}

void ProgressObserver::TransferEnded(const Transfer& transfer, bool complete) {
  if (transfer.Direction != Transfer::Kind::Upload || !sending_) return;
  // Drops the entry of an earlier attempt, so a name is listed at most once and a later complete
  // upload removes it.
  std::erase_if(partly_, [&](const PartlyUploaded& member) { return member.Name == transfer.Name; });
  if (complete) {
    // The transfer of a continued member covers only the rest: 600 already there and 400 sent make
    // 1000.
    endedBytes_ = resumedAt_ + transfer.Size;
    done_ += endedBytes_;
  } else {
    partly_.push_back(*sending_);
  }
  // Kept after a broken upload too, so that the next start can tell a retry from a new member.
  ended_ = sending_;
  sending_.reset();
  resumedAt_ = 0;
}

void ProgressObserver::MemberResumed(const Transfer& member, MemberSending how, uint64_t continuedFrom) {
  // A skipped member has no transfer to count it, so its file and bytes are added here. moved_
  // stays as it is, or the rate would include bytes that were not sent.
  if (how == MemberSending::Skipped) {
    ++file_;
    done_ += member.Size;
    ended_.reset();
    printer_.Note(member.Name + " already on the device, skipped");
    return;
  }
  resumedAt_ = continuedFrom;
  printer_.Note(member.Name + " continues from byte " + std::to_string(continuedFrom) + " of " +
                std::to_string(member.Size) + ", where an earlier upload stopped");
}

int ExitCodeOf(const JobResult& result) {
  switch (VerdictOf(result)) {
    case JobVerdict::Done:
      return kExitOk;
    case JobVerdict::Failed:
      return kExitFailed;
    case JobVerdict::Cancelled:
      return kExitCancelled;
  }
  // Reached only with a value outside the enum, which counts as a failure.
  return kExitFailed;
}

namespace {

// "Transfer" says how the member got there: "sent" whole, "continued" from
// the device's size "ContinuedFrom", or "skipped" as already there.
nlohmann::json UploadedJson(const UploadedMember& member) {
  nlohmann::json json = {{"Name", member.Name}, {"Size", member.Size}};
  switch (member.Sending) {
    case MemberSending::Continued:
      json["Transfer"] = "continued";
      json["ContinuedFrom"] = member.ContinuedFrom;
      break;
    case MemberSending::Skipped:
      json["Transfer"] = "skipped";
      break;
    // Any other value counts as sent whole and carries no ContinuedFrom.
    default:
      json["Transfer"] = "sent";
  }
  return json;
}

}  // namespace

nlohmann::json ResultJson(const JobResult& r, bool install) {
  nlohmann::json json = {
      {"DeviceAddress", r.DeviceAddress},
      {"UserName", r.UserName},
      {"PassiveMode", r.PassiveMode},
      {"ForceUpdate", r.ForceUpdate},
      {"SourceLocation", r.SourceLocation},
      {"ProxyServer", r.ProxyServer},
      {"ProxyPort", r.ProxyPort},
      {"DeviceKind", r.DeviceKind},
      {"CpuType", r.CpuType},
      {"CpuClock", r.CpuClock},
      {"DiskKind", r.DiskKind},
      {"DeviceModel", r.DeviceModel},
      {"Enclosure", r.Enclosure},
      {"HasCdDrive", r.HasCdDrive},
      {"HasCodec", r.HasCodec},
      {"HasSdCard", r.HasSdCard},
      {"ModelName", r.ModelName},
      {"AppVersion", r.AppVersion},
      {"OsVersion", r.OsVersion},
      {"OsName", r.OsName},
      {"AppDescriptor", r.AppDescriptor},
      {"OsDescriptor", r.OsDescriptor},
      {"OsLatestVersion", r.OsLatestVersion},
      {"AppLatestVersion", r.AppLatestVersion},
      {"OsUpdateAvailable", r.OsUpdateAvailable},
      {"AppUpdateAvailable", r.AppUpdateAvailable},
      {"ErrorText", r.FailureReason},
      {"Detail", r.FailureDetail},
      {"Warnings", r.Warnings},
      {"DeviceReport", r.DeviceReport},
      {"Outcome", OutcomeName(r.Outcome)},
  };
  if (install) {
    // An explicit array makes an update that uploaded nothing give [] instead of null.
    nlohmann::json uploaded = nlohmann::json::array();
    for (const auto& member : r.Uploaded) uploaded.push_back(UploadedJson(member));
    json["Uploaded"] = uploaded;
    json["Activated"] = r.Activated;
    json["ActivationError"] = r.ActivationError;
    json["Staged"] = IsStaged(r);
    json["ActivationDeferred"] = r.ActivationDeferred;
    json["InfoText"] = r.InfoText;
  }
  return json;
}

nlohmann::json PartlyUploadedJson(const std::vector<ProgressObserver::PartlyUploaded>& members) {
  nlohmann::json json = nlohmann::json::array();
  for (const auto& member : members) json.push_back({{"Name", member.Name}, {"BytesSent", member.BytesSent}});
  return json;
}

std::string ResultText(const JobResult& result) {
  // Failures go to standard error alone; a cancelled question has no page to show.
  if (result.Outcome == JobOutcome::Failed || result.Outcome == JobOutcome::Cancelled) return "";
  // The information text replaces the offer page; the two do not appear together.
  if (!result.InfoText.empty()) return result.InfoText + "\n";
  std::string text = result.OsOfferHeading + "\n";
  for (const auto& line : result.OsOfferNotes) text += "  " + line + "\n";
  text += "\n" + result.AppOfferHeading + "\n";
  for (const auto& line : result.AppOfferNotes) text += "  " + line + "\n";
  return text;
}

std::string VerdictLine(const JobResult& r) {
  const std::string device = (r.ModelName.empty() ? "Device" : r.ModelName) + " at " + r.DeviceAddress + ": ";
  switch (r.Outcome) {
    case JobOutcome::Offer:
    case JobOutcome::NothingToDo:
      if (!r.OsUpdateAvailable && !r.AppUpdateAvailable) return device + "nothing on offer";
      return device + PartVerdict("OS", r.OsVersion, r.OsLatestVersion, r.OsUpdateAvailable) + ", " +
             PartVerdict("application", r.AppVersion, r.AppLatestVersion, r.AppUpdateAvailable);
    case JobOutcome::NotUpgradable:
      return device + "cannot be upgraded automatically";
    case JobOutcome::Updated:
      // The order decides: an unconfirmed activation is told before a deferred one, and Activated
      // counts only when both texts are empty.
      if (!r.ActivationError.empty()) return device + "updated, but the device did not confirm the activation";
      if (!r.ActivationDeferred.empty())
        return device + "updated; staged, not activated: outside the window " + r.ActivationDeferred;
      return device + (r.Activated ? "updated and activated" : "updated; staged, not activated");
    case JobOutcome::Failed:
    case JobOutcome::Cancelled:
      return "";
  }
  return "";
}

std::string ActivationVerdictLine(const JobResult& r) {
  const std::string device = (r.ModelName.empty() ? "Device" : r.ModelName) + " at " + r.DeviceAddress + ": ";
  switch (r.Outcome) {
    case JobOutcome::NothingToDo:
      return device + "already runs the staged versions; nothing to activate";
    case JobOutcome::Updated:
      if (!r.ActivationError.empty()) return device + "the device did not confirm the activation";
      if (!r.ActivationDeferred.empty())
        return device + "still staged; not activated outside the window " + r.ActivationDeferred;
      return device + "staged update activated" + StagedChanges(r);
    // An offer, a device that cannot be upgraded, a failure and a cancelled question have no line
    // here.
    default:
      return "";
  }
}

}  // namespace devlift::cli
