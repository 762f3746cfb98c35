/*
 * Writes a device's job log straight to a file descriptor, which the constructor opens and the
 * destructor closes. Each Write stamps its text with the local time, flattens it to one line and
 * hands it to the system unbuffered, so a killed process leaves the entries it had written.
 */
#include "job/JobLog.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "files/DeviceFileName.h"
#include "files/PrivateFile.h"
#include "text/Strings.h"
#include "text/TextRoutines.h"

namespace devlift {

namespace {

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

}  // namespace

std::string LogFileName(const std::string& address) { return DeviceFileName(address) + ".log"; }

JobLogFile::JobLogFile(const std::string& directory, const std::string& address)
    : path_(WithTrailingSeparator(directory) + LogFileName(address)) {
  const std::string& path = path_;
  const std::string opened = (std::filesystem::path(directory) / LogFileName(address)).string();
  try {
    file_ = OpenPrivateFile(directory, LogFileName(address), PrivateOpen::Truncate);
  } catch (const PrivateFileError& error) {
    throw std::runtime_error("Cannot write the job log " + path + ": " + error.WhyFor(opened));
  }
}

// Does not run when the constructor throws, so file_ holds an opened descriptor here.
JobLogFile::~JobLogFile() { ::close(file_); }

void JobLogFile::Write(const std::string& line) {
  // Carriage returns go and line feeds become spaces: "a\r\nb" is logged as "a b".
  const std::string entry = Timestamp() + "  " + ReplaceAll(ReplaceAll(line, "\r", ""), "\n", " ") + "\n";
  // A full disk loses entries, never the job.
  for (size_t done = 0; done < entry.size();) {
    // The system may take part of an entry: after 30 of 80 bytes the next round sends the other
    // 50.
    const ssize_t written = ::write(file_, entry.data() + done, entry.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

}  // namespace devlift
