// Interrogation: connects to the device, reads its report, boot file and
// marker files, and fills the device's facts; on failure ErrorText says why.
#include "job/UpdateJob.h"

#include <thread>

#include "job/UpdateJobSupport.h"
#include "text/Strings.h"
#include "text/TextRoutines.h"

namespace devlift {

using namespace jobsupport;

namespace {

// Rounds to tenths of a second and drops a zero tenth: 1250 ms gives 13 tenths and "1.3", 30000 ms
// gives 300 and "30".
std::string SecondsText(std::chrono::milliseconds time) {
  const auto tenths = (time.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
}

}  // namespace

void UpdateJob::InterrogationProgress(uint32_t position, const std::string& text) {
  SetProgress(position, kInterrogationPrefix + text, JobStage::Interrogation);
  observer_.ProcessMessages();
}

// The old file goes first, so that a file found at localPath afterwards comes from this fetch;
// InterrogateDevice relies on that for the boot file. The size limit belongs to the shared client,
// so it is set back to 0 for later transfers.
bool UpdateJob::GetSmallFile(const std::string& hostName, const std::string& localPath) {
  DeleteIfExists(localPath);
  FtpClient->MaxDownloadBytes = kSmallFileLimit;
  const bool fetched = FtpClient->Get(hostName, localPath);
  FtpClient->MaxDownloadBytes = 0;
  return fetched;
}

bool UpdateJob::FetchToWork(const std::string& hostName, const std::string& localName) {
  return GetSmallFile(hostName, workDirectory_ + localName);
}

// The client's settings must be in place before OpenSession, which connects with them.
bool UpdateJob::ConnectDevice() {
  FtpClient->HostName = DeviceAddress;
  FtpClient->UserName = UserName;
  FtpClient->PassWord = Password;
  FtpClient->Passive = PassiveMode;
  FtpClient->BufSize = kDataBufSize;
  if (OpenSession()) return true;
  if (!ErrorText.empty()) return false;  // TLS or the certificate: OpenSession said why
  // Without a text from OpenSession the cause is inferred: refused binary mode first, then any
  // reply at all is taken as a refused login, and silence as a failed connection.
  if (FtpClient->Refusal() == FtpRefusal::BinaryMode)
    ErrorText = "The device refused binary mode: " + FtpClient->LastResponse();
  else if (!FtpClient->LastResponse().empty())
    ErrorText = "Password or username wrong \nErrorMessage : " + FtpClient->ErrorMessage();
  else
    ErrorText = "Connecting to " + DeviceAddress + " failed.";
  return false;
}

// While CaptureReport is set, FtpClientResponse appends the reply lines to DeviceReport, so the
// report is complete when Quote returns.
bool UpdateJob::RequestReport() {
  InterrogationProgress(30, "Retrieving device configuration");
  observer_.Debug("Test report2");
  DeviceReport.clear();
  CaptureReport = true;
  const bool reported = FtpClient->Quote("TEST REPORT2");
  CaptureReport = false;
  // The job ends with the text for a device that cannot be upgraded; this says why.
  if (!reported && DeviceReport.empty() && FtpClient->ErrorMessage().find("timed out") != std::string::npos) {
    failureDetail_ = "the device did not answer TEST REPORT2 within " + SecondsText(FtpClient->Timeout) + " s";
    Log(failureDetail_);
  }
  // The client cuts a report off past its limits; that is no late cut to ask again about.
  if (const ReplyVolume seen = FtpClient->LastReplyVolume(); !reported && seen.PastLimit) {
    // Tested before the reconnect below, because an overlong report also has six lines or more and
    // would otherwise be taken for one cut off late.
    ErrorText = "The device's report is longer than " + std::to_string(TFtpClient::kMaxReplyLines) + " lines or " +
                std::to_string(TFtpClient::kMaxReplyBytes) + " bytes: cut off after " + std::to_string(seen.Lines) +
                " lines and " + std::to_string(seen.Bytes) + " bytes";
    FtpClient->Abort();
    return false;
  }
  // A report cut off late: the device is asked again on a new connection.
  if (!reported && DeviceReport.size() >= 6) {
    FtpClient->Quit();
    std::this_thread::sleep_for(ReconnectDelay);
    CaptureReport = true;
    const bool reconnected = OpenSession();
    CaptureReport = false;
    return reconnected;
  }
  // Also reached when the command failed with fewer than six lines; InterrogateDevice then turns
  // away a report of two lines or fewer.
  return true;
}

// Gathers everything over the connection first, closes it, and then works out the facts from the
// report and the local files. A false result usually comes with ErrorText; if the user cancels the
// CD question, the text is empty and state_ is Cancelled instead.
bool UpdateJob::InterrogateDevice() {
  view_.ProgressDescr = kInterrogationPrefix + ("Connecting to " + DeviceAddress);
  view_.ProgressBar.Position = 0;
  view_.ProgressBar.Max = 100;
  ShowUploadProgress = false;
  ShowPage(JobDisplay::Page::Progress);
  Log("stage: Connecting to " + DeviceAddress);
  Changed();
  observer_.StageChanged(JobStage::Interrogation, OneLine(view_.ProgressDescr));
  observer_.ProcessMessages();

  // Assigning through the base resets just the DeviceFacts part of the job, so nothing learned in
  // an earlier run survives.
  static_cast<DeviceFacts&>(*this) = DeviceFacts{};
  OsDescriptor.clear();

  if (!ConnectDevice() || !RequestReport()) return false;
  AppVersion.clear();

  const std::string bootPath = workDirectory_ + "boot.tmp";
  InterrogationProgress(50, "Retrieving boot file");
  // The result is not looked at here; the FileExists test after the connection is closed decides.
  GetSmallFile("boot", bootPath);

  if (DeviceReport.size() <= 2) {
    ErrorText = kCannotUpgradeText;
    return false;
  }
  // The length test above guarantees that there is a first line.
  const ReportHead head = ParseReportHead(DeviceReport.front());
  const int cpuLine = FindCpuLine(DeviceReport);
  // Must come before the cast below, which would turn a negative result into a huge index.
  if (cpuLine < 0) {
    ErrorText = ModelName + " version " + head.OsVersion + "\n" + kCannotUpgradeText;
    return false;
  }
  ApplyCpuMarkers(DeviceReport[static_cast<size_t>(cpuLine)], *this);

  // Zero means the CPU line did not settle it, so a file on the device does: 2 if B.19 can be
  // fetched, 1 if the fetch fails for whatever reason.
  if (Enclosure == 0) {
    InterrogationProgress(70, "Checking for 19 inch");
    Enclosure = FetchToWork("B.19", "b.19") ? 2 : 1;
  }
  InterrogationProgress(80, "Checking for CD-files");
  const bool cdFilesPresent = FetchToWork("I.COPY", "I.COPY");
  InterrogationProgress(90, "Closing connection");
  // Nothing below needs the device, so no connection is held while the user is asked;
  // UploadUpdates opens a new session.
  FtpClient->Quit();
  InterrogationProgress(100, "Processing");

  if (!FileExists(bootPath)) {
    ErrorText = kCannotUpgradeText;
    return false;
  }
  ReadBootFile(bootPath, *this);
  RecognizeModel(head.OsName, *this);
  ApplyReportMarkers(DeviceReport, *this);
  // I.COPY can only add a drive, never rule one out; for these two kinds the user is asked if none
  // is known by now.
  if ((DeviceKind == 6 || DeviceKind == 7) && cdFilesPresent) HasCdDrive = true;
  if ((DeviceKind == 6 || DeviceKind == 7) && !HasCdDrive) {
    const std::optional<bool> answer =
        questions_.CdDrive("Could not automatically determine if a CD drive is present.\nDoes the device at " +
                           DeviceAddress + " has a CD drive?\nWhen unsure, press Cancel.");
    ErrorText.clear();
    // No value means Cancel, which differs from the answer "no" and must be handled before answer
    // is read.
    if (!answer) {
      state_ = JobState::Cancelled;
      return false;
    }
    HasCdDrive = *answer;
  }
  OsVersion = head.OsVersion;
  OsName = head.OsName;
  return true;
}

void UpdateJob::FtpClientResponse() {
  if (!CaptureReport) return;
  // The client bounds the lines and bytes of one command's replies, so the report is bounded too.
  const std::string& line = FtpClient->LastResponse();
  // These are FTP status lines around the transfer; kept, they would count towards the report's
  // length and could stand as its first line.
  if (StartsWith(line, "125 ") || StartsWith(line, "226 ")) return;
  DeviceReport.push_back(line);
}

}  // namespace devlift
