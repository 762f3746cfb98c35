/*
 * Runs one update job without a window by pressing the wizard's buttons in code. RunHeadlessJob
 * builds the job with two helpers: one answers its message boxes from the options or the terminal,
 * the other turns view changes into stage and progress callbacks and a log. It then steps from the
 * check through the offer to upload and activation, stopping at the first step that settles the
 * outcome. A closing step copies the job's state into the result, which ResultJson and ResultText
 * render.
 */
#include "HeadlessJob.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "text/TextRoutines.h"

namespace devlift::cli {

namespace {

// Local time with milliseconds, such as 13:07:09.042. strftime has no field for fractions, so the
// epoch milliseconds modulo 1000 are appended as three digits.
std::string Timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03d", text, static_cast<int>(millis));
  return full;
}

bool AskOnTerminal(const std::string& question, const std::string& choices, char& answer) {
  // With standard input redirected nobody can answer, so no question is printed and the caller
  // falls back to its default.
  if (!isatty(STDIN_FILENO)) return false;
  std::cerr << question << " [" << choices << "] " << std::flush;
  std::string line;
  // End of input or an empty line counts as no answer and leaves answer untouched; otherwise the
  // first character decides, in lower case, so "Yes" and "y" are the same.
  if (!std::getline(std::cin, line) || line.empty()) return false;
  answer = static_cast<char>(std::tolower(static_cast<unsigned char>(line.front())));
  return true;
}

// Answers the job's message boxes from the options, the terminal, or as cancelled.
class HeadlessBoxes : public MessageBoxes {
 public:
  HeadlessBoxes(const HeadlessRun& run, JobResult& result) : run_(run), result_(result) {}

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    // The low four bits of the flags hold the button set and higher ones the icon, so the mask
    // recognises the question whatever its icon.
    if ((flags & 0xF) == MB_YESNOCANCEL) {
      if (run_.Options.CdDrive) return *run_.Options.CdDrive ? IDYES : IDNO;
      char answer = 0;
      if (run_.MayAsk && AskOnTerminal(text, "y/n/c", answer)) {
        if (answer == 'y') return IDYES;
        if (answer == 'n') return IDNO;
      }
      // Another letter, no answer or no permission to ask ends here. The flag lets RunHeadlessJob
      // tell this cancellation from a failure, as both show up as mrCancel in the view.
      questionCancelled = true;
      return IDCANCEL;
    }
    // An error box is not printed: its text is kept for the result, a later one replacing an
    // earlier one.
    if (flags & MB_ICONERROR) result_.Message = text;
    else if (!caption.empty() || !text.empty()) std::cerr << text << "\n";
    return IDOK;
  }

  bool questionCancelled = false;

 private:
  const HeadlessRun& run_;
  JobResult& result_;
};

// Passes stages and progress on, and writes the job log when asked.
class HeadlessObserver : public UpdateJob::Observer {
 public:
  // Runs before the job is made and outside RunHeadlessJob's try block, so a log that cannot be
  // opened throws to the caller before the device is contacted. An existing log of the same name
  // is emptied.
  explicit HeadlessObserver(const HeadlessRun& run) : run_(run) {
    if (!run.Options.LogDirectory.empty()) {
      const std::string path = run.Options.LogDirectory + "/" + LogFileName(run.Options.Address);
      std::error_code ec;
      std::filesystem::create_directories(run.Options.LogDirectory, ec);
      if (!ec) log_.open(path, std::ios::out | std::ios::trunc);
      if (ec || !log_) throw std::runtime_error("Cannot write the job log " + path);
    }
  }

  void ViewChanged(const WizardView& view) override {
    // Updated on each call because ProgressChanged relies on it, whereas a stage is reported only
    // when its text differs from the last one.
    progressShown_ = view.ProgressPageVisible;
    if (view.ProgressPageVisible && view.ProgressDescr != lastStage_) {
      lastStage_ = view.ProgressDescr;
      // "Updating device\nUploading a.bin" becomes "Updating device: Uploading a.bin"; a line
      // break at the end would leave a loose ": ", which is cut off.
      std::string text = ReplaceAll(view.ProgressDescr, "\n", ": ");
      if (text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0) text.resize(text.size() - 2);
      what_ = text;
      // Matched against the raw text, because the stage constants contain the line break. A
      // download starts as DescriptorFirst, and Log moves it on.
      transfer_ = StartsWith(view.ProgressDescr, kUploadingStage)     ? Transfer::Upload
                  : StartsWith(view.ProgressDescr, kDownloadingStage) ? Transfer::DescriptorFirst
                                                                      : Transfer::None;
      if (run_.OnStage) run_.OnStage(text);
    }
  }

  void ProgressChanged(const WizardView::Bar& bar) override {
    // The activation listing moves the bar too, after the progress page is gone;
    // descriptor fetches move it with the page's 0..100 range. Neither is a transfer.
    if (!run_.OnProgress || !progressShown_ || transfer_ == Transfer::None || transfer_ == Transfer::DescriptorFirst)
      return;
    run_.OnProgress(what_, bar.Position, bar.Max);
  }

  void Log(const std::string& line) override {
    // A download stage fetches the descriptor again before the archive: the
    // archive's data follows the descriptor's request line.
    if (transfer_ == Transfer::DescriptorFirst && StartsWith(line, "GET ")) transfer_ = Transfer::Download;
    // One entry a line: a multi-line message (an error box's text) stays in its entry.
    if (log_) log_ << Timestamp() << "  " << ReplaceAll(ReplaceAll(line, "\r", ""), "\n", " ") << "\n" << std::flush;
  }

 private:
  // DescriptorFirst is a download stage for which no GET line has been logged yet; progress is
  // withheld until one is.
  enum class Transfer { None, DescriptorFirst, Download, Upload };
  static constexpr const char* kDownloadingStage = "Updating device\nDownloading ";
  static constexpr const char* kUploadingStage = "Updating device\nUploading ";

  const HeadlessRun& run_;
  std::string lastStage_;
  std::string what_;
  bool progressShown_ = false;
  Transfer transfer_ = Transfer::None;
  std::ofstream log_;
};

// An empty message keeps the text that an error box may already have put into the result.
void Fail(JobResult& result, const std::string& message) {
  result.Outcome = "failed";
  result.ExitCode = 1;
  if (!message.empty()) result.Message = message;
}

}  // namespace

std::string DeviceFileName(const std::string& address) {
  std::string name;
  // Letters, digits, dots and hyphens stay and the rest becomes an underscore: "host:21" gives
  // "host_21".
  for (char c : address) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  // An empty name would leave a bare ".log", and a leading dot would make a hidden file or, as
  // "..", name the parent folder.
  if (name.empty() || name.front() == '.') name.insert(0, "device");
  return name;
}

std::string LogFileName(const std::string& address) { return DeviceFileName(address) + ".log"; }

JobResult RunHeadlessJob(const HeadlessRun& run) {
  JobResult result;
  HeadlessBoxes boxes(run, result);
  HeadlessObserver observer(run);
  UpdateJob job(boxes, observer, run.WorkDirectory);
  job.DeviceAddress = run.Options.Address;
  job.UserName = run.Options.User;
  job.Password = run.Options.Password.value_or("");
  job.PassiveMode = run.Options.Passive;
  job.ForceUpdate = run.Options.Force;
  job.SourceLocation = run.Options.Source;
  job.ProxyServer = run.Options.ProxyServer;
  job.ProxyPort = run.Options.ProxyPort;
  if (run.Options.Server) job.UpdateServerBase = *run.Options.Server;

  // Runs last on each path, after Outcome and Message are set, because its log line reports them.
  auto finish = [&] {
    job.Finish();
    const WizardView& view = job.View();
    result.Record = job;
    // The record brings the job's password along; it is blanked here so that it does not travel
    // with the result.
    result.Record.Password.clear();
    result.InfoText = view.InfoPageVisible ? view.InfoLabel : "";
    result.LabelUpdate1 = view.LabelUpdate1;
    result.LabelUpdate2 = view.LabelUpdate2;
    result.MemoUpdate1 = view.MemoUpdate1;
    result.MemoUpdate2 = view.MemoUpdate2;
    result.Uploaded = job.Uploaded();
    result.Activated = job.Activated();
    observer.Log("outcome: " + result.Outcome + (result.Message.empty() ? "" : " (" + result.Message + ")"));
    return result;
  };

  try {
    job.FormShow();
    job.StartTimerTimer();
    const WizardView& view = job.View();
    if (view.ModalResult == mrCancel) {
      // Exit code 3 sets an unanswered question apart from a failure's 1; the other outcomes keep
      // 0.
      if (boxes.questionCancelled) {
        result.Outcome = "cancelled";
        result.ExitCode = 3;
      } else {
        Fail(result, job.ErrorText.empty() ? "The device could not be interrogated." : job.ErrorText);
      }
      return finish();
    }
    // Tested before Install, so a plain check reports a device that cannot be upgraded in the same
    // way as an update does.
    if (view.InfoPageVisible) {
      result.Outcome = "not-upgradable";
      return finish();
    }
    if (!run.Install) {
      result.Outcome = "offer";
      return finish();
    }
    if (!job.OsUpdateAvailable && !job.AppUpdateAvailable) {
      result.Outcome = "nothing-to-do";
      return finish();
    }
    job.ButtonUpdateClick();
    // A finished upload leads to the question page, so a missing page is a failure too. Passing
    // the result's own message makes Fail keep the text of the error box, if there was one.
    if (view.ModalResult == mrCancel || !view.QuestionPageVisible) {
      Fail(result, result.Message);
      return finish();
    }
    bool activate = false;
    if (run.Options.Activate) {
      activate = *run.Options.Activate;
    } else {
      char answer = 0;
      // Without an answer in the options only a typed y activates; no terminal, an empty line or
      // another letter means no.
      activate = run.MayAsk && AskOnTerminal(job.View().QuestionLabel, "y/n", answer) && answer == 'y';
    }
    if (activate) job.AnswerBtn1Click();
    else job.AnswerBtn2Click();
    result.Outcome = "updated";
    return finish();
  } catch (const std::exception& error) {
    observer.Log(std::string("error: ") + error.what());
    Fail(result, error.what());
    return finish();
  }
}

// The password is not among the fields. ErrorText falls back to the result's message, so a failure
// known only from an error box still shows up.
nlohmann::json ResultJson(const JobResult& result, bool install) {
  const UpdateJobRecord& r = result.Record;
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
      {"ErrorText", r.ErrorText.empty() ? result.Message : r.ErrorText},
      {"DeviceReport", r.DeviceReport},
      {"Outcome", result.Outcome},
  };
  if (install) {
    // Made an array explicitly, so that an update with no uploaded members prints [] and not null.
    nlohmann::json uploaded = nlohmann::json::array();
    for (const auto& member : result.Uploaded) uploaded.push_back({{"Name", member.Name}, {"Size", member.Size}});
    json["Uploaded"] = uploaded;
    json["Activated"] = result.Activated;
    json["InfoText"] = result.InfoText;
  }
  return json;
}

std::string ResultText(const JobResult& result) {
  // Failures go to standard error alone; a cancelled question has no page to show.
  if (result.Outcome == "failed" || result.Outcome == "cancelled") return "";
  // The information page takes the place of the description page, so its text is printed alone.
  if (!result.InfoText.empty()) return result.InfoText + "\n";
  std::string text = result.LabelUpdate1 + "\n";
  for (const auto& line : result.MemoUpdate1) text += "  " + line + "\n";
  text += "\n" + result.LabelUpdate2 + "\n";
  for (const auto& line : result.MemoUpdate2) text += "  " + line + "\n";
  return text;
}

}  // namespace devlift::cli
