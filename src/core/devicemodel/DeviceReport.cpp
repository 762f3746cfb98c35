/*
 * Turns what a device reports about itself into the fields of DeviceFacts, by plain text search.
 * The report's first entry gives the OS name and version, the CPU line gives processor, clock and
 * enclosure, and the joined entries give storage and features. The boot file supplies the model
 * name and application version. These parsers share no state beyond the DeviceFacts passed in, and
 * a marker that is absent mostly leaves its field as it was.
 */
#include "devicemodel/DeviceReport.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "text/TextRoutines.h"

namespace devlift {

namespace {

constexpr size_t kBootHeaderBytes = 6;
constexpr size_t kBootLineMaxBytes = 254;

bool Contains(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Text before the first space, or empty when there is none.
std::string BeforeSpace(const std::string& text) {
  const size_t space = text.find(' ');
  return space == std::string::npos ? std::string() : text.substr(0, space);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

ReportHead ParseReportHead(const std::string& firstEntry) {
  ReportHead head;
  // CopyFrom counts from 1, so 5 skips four characters. For "220 ABC 1.2 x" the rest is "ABC 1.2
  // x", the name is "ABC", and position 3 + 2 = 5 starts the version "1.2".
  const std::string rest = CopyFrom(firstEntry, 5);
  head.OsName = BeforeSpace(rest);
  head.OsVersion = BeforeSpace(CopyFrom(rest, static_cast<int>(head.OsName.size()) + 2));
  return head;
}

int FindCpuLine(const std::vector<std::string>& report) {
  // Starts at 1 because entry 0 is the head that ParseReportHead reads.
  for (size_t i = 1; i < report.size(); ++i)
    if (Contains(report[i], "CPU")) return static_cast<int>(i);
  return -1;
}

void ApplyCpuMarkers(const std::string& cpuLine, DeviceFacts& facts) {
  facts.CpuType = Contains(cpuLine, "AT91R40008") ? 2 : 1;
  if (Contains(cpuLine, " 32MHz") || Contains(cpuLine, "-32MHz")) facts.CpuClock = 1;
  if (Contains(cpuLine, " 64MHz") || Contains(cpuLine, "-64MHz")) facts.CpuClock = 2;
  if (Contains(cpuLine, "Desktop")) facts.Enclosure = 1;
  // A hex escape runs on through hex digits; it ends here because R is not one.
  if (Contains(cpuLine, "\x93Rack\x94") || Contains(cpuLine, "\xE2\x80\x9CRack\xE2\x80\x9D")) facts.Enclosure = 2;
}

void ApplyReportMarkers(const std::vector<std::string>& report, DeviceFacts& facts) {
  // No marker holds a comma, so a marker is found in the joined text exactly
  // when one entry holds it.
  std::string text;
  for (const auto& entry : report) {
    if (!text.empty()) text += ',';
    text += entry;
  }
  static const struct {
    const char* marker;
    int diskKind;
  } kDiskMarkers[] = {{"Hard Disk", 1},  {"Rom Disk", 2},       {"Disk Disk", 4},
                      {"Flash Disk", 3}, {"Flash Rom-Disk", 6}, {"SSD ", 5}};
  facts.DiskKind = 0;
  // The hyphen keeps "Flash Rom-Disk" from matching "Rom Disk", so such a report gets past the
  // second marker and reaches 6.
  for (const auto& disk : kDiskMarkers) {
    if (Contains(text, disk.marker)) {
      facts.DiskKind = disk.diskKind;
      break;
    }
  }
  if (Contains(text, "CD-RW")) facts.HasCdDrive = true;
  if (Contains(text, "CODEC")) facts.HasCodec = true;
  if (Contains(text, "SD-Card")) facts.HasSdCard = true;
}

bool ReadBootFile(const std::string& path, DeviceFacts& facts) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Seeking past the end of a regular file succeeds, so a file shorter than the header reads as
  // empty text and still returns true, with AppVersion "unknown".
  if (std::fseek(file.get(), static_cast<long>(kBootHeaderBytes), SEEK_SET) != 0) return false;

  char buffer[kBootLineMaxBytes];
  const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
  std::string text(buffer, got);
  // The explicit length 2 keeps the zero byte in the search set; a bare literal would end before
  // it.
  const size_t end = text.find_first_of(std::string("\n\0", 2));
  if (end != std::string::npos) text.resize(end);  // drops the line feed, too
  if (!text.empty() && text.back() == '\r') text.pop_back();

  facts.AppVersion = "unknown";
  // Splitting at the last space lets a model name hold spaces: "Model X 4.10b" gives "Model X" and
  // "4.10".
  const size_t space = text.rfind(' ');
  if (space != std::string::npos) {
    facts.ModelName = text.substr(0, space);
    facts.AppVersion = text.substr(space + 1);
    if (!facts.AppVersion.empty() && IsAsciiLetter(facts.AppVersion.back())) facts.AppVersion.pop_back();
  }
  return true;
}

}  // namespace devlift
