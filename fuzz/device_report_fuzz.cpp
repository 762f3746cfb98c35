// The device's report lines and its boot file, as a device may send them:
// the readers never fail, and what they take stays within its bounds.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "devicemodel/DeviceReport.h"

using namespace devlift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The report: one entry per line.
  std::vector<std::string> report;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    report.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const ReportHead head = ParseReportHead(report.front());
  FUZZ_CHECK(head.OsName.find(' ') == std::string::npos);
  FUZZ_CHECK(head.OsVersion.find(' ') == std::string::npos);
  FUZZ_CHECK(report.front().find(head.OsName + " " + head.OsVersion) != std::string::npos || head.OsName.empty());

  DeviceFacts facts;
  const int cpuLine = FindCpuLine(report);
  FUZZ_CHECK(cpuLine == -1 || (cpuLine >= 1 && report[static_cast<size_t>(cpuLine)].find("CPU") != std::string::npos));
  if (cpuLine > 0) ApplyCpuMarkers(report[static_cast<size_t>(cpuLine)], facts);
  FUZZ_CHECK(facts.CpuType >= 0 && facts.CpuType <= 2);
  FUZZ_CHECK(facts.CpuClock >= 0 && facts.CpuClock <= 2);
  FUZZ_CHECK(facts.Enclosure >= 0 && facts.Enclosure <= 2);
  ApplyReportMarkers(report, facts);
  FUZZ_CHECK(facts.DiskKind >= 0 && facts.DiskKind <= 6);

  // The same bytes as the boot file.
  fuzz::MemoryFile boot(data, size);
  DeviceFacts fromBoot;
  FUZZ_CHECK(ReadBootFile(boot.Path(), fromBoot));
  FUZZ_CHECK(fromBoot.ModelName.size() + fromBoot.AppVersion.size() < 254 || fromBoot.AppVersion == "unknown");
  for (const std::string* text : {&fromBoot.ModelName, &fromBoot.AppVersion}) {
    FUZZ_CHECK(text->find('\n') == std::string::npos);
    FUZZ_CHECK(text->find('\0') == std::string::npos);
  }
  FUZZ_CHECK(fromBoot.AppVersion == "unknown" || fromBoot.AppVersion.find(' ') == std::string::npos);
  return 0;
}
