#include "job/JobLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "files/DeviceFileName.h"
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
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (!ec) file_.open(path, std::ios::out | std::ios::trunc);
  if (ec || !file_) throw std::runtime_error("Cannot write the job log " + path);
}

void JobLogFile::Write(const std::string& line) {
  file_ << Timestamp() << "  " << ReplaceAll(ReplaceAll(line, "\r", ""), "\n", " ") << "\n" << std::flush;
}

}  // namespace devlift
