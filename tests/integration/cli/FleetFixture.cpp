// Fleet tests' devices, fleet files and table.
#include "FleetFixture.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace devlift::test {

std::string WindowFromNow(int fromMinutes, int toMinutes) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int minute = local.tm_hour * 60 + local.tm_min;
  auto at = [&](int offset) {
    // Adding 1440 between the two remainders keeps the result in 0 to 1439 for negative offsets
    // too: 23:50 plus 20 is 1450, so 00:10, and 00:05 minus 10 is -5, so 23:55.
    const int m = ((minute + offset) % 1440 + 1440) % 1440;
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", m / 60, m % 60);
    return std::string(text);
  };
  return at(fromMinutes) + "-" + at(toMinutes);
}

std::vector<Row> ParseTable(const std::string& out) {
  const auto lines = Lines(out);
  if (lines.empty()) return {};
  // Must stay in the order of the printed columns, as a cell ends where the next name starts.
  const std::vector<std::string> names = {"DEVICE", "MODEL", "OS VERSION", "APPLICATION VERSION", "OUTCOME", "ERROR"};
  std::vector<size_t> starts;
  for (const auto& name : names) starts.push_back(lines[0].find(name));
  for (size_t start : starts)
    if (start == std::string::npos) {
      ADD_FAILURE() << "not the table's header: " << lines[0];
      return {};
    }
  std::vector<Row> rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (std::regex_search(lines[i], std::regex("^[0-9]+ devices?: "))) break;  // the summary
    Row row;
    for (size_t c = 0; c < names.size(); ++c) {
      const size_t from = starts[c];
      const size_t to = c + 1 < names.size() ? starts[c + 1] : std::string::npos;
      // substr throws when its start lies past the end, so a line that stops before this column
      // gives an empty cell.
      std::string cell = from < lines[i].size() ? lines[i].substr(from, to == std::string::npos ? to : to - from) : "";
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      row[names[c]] = cell;
    }
    rows.push_back(row);
  }
  return rows;
}

FleetTest::FleetMember FleetTest::Add(DeviceProfile kind, const std::string& csvPassword) {
  // The simulated device and the fleet file get the same password. The profile is a copy, so the
  // shared constants stay as they are.
  if (!csvPassword.empty()) kind.Extra.insert(kind.Extra.end(), {"--password", csvPassword});
  return {StartSimDevice(kind), csvPassword};
}

std::string FleetTest::WriteFleet(const std::vector<const FleetMember*>& members) {
  std::string csv = "address,user,password\n";
  // Fields are written without quotes, so a CsvPassword must hold no comma, quote or line end.
  for (const auto* member : members)
    csv += member->Device->Address() + "," + SimDevice::kUser + "," + member->CsvPassword + "\n";
  return WriteFleetText(csv);
}

std::string FleetTest::WriteFleetText(const std::string& csv) {
  // The path is fixed within a test: a second call replaces the earlier fleet file.
  const std::string path = home_->Path() + "/fleet.csv";
  WriteFile(path, csv);
  return path;
}

RunResult FleetTest::Fleet(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"fleet"};
  all.insert(all.end(), args.begin(), args.end());
  return Cli(all, {{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
}

std::string FleetTest::WorkFolder(const SimDevice& device) const { return JobFolder(device); }

void FleetTest::ServeEveryUpdate(const HttpTestServer& server) {
  for (const auto* update : {&kCallvaultOs, &kCallvaultApp, &kVoxharborOs, &kVoxharborApp})
    source_->Add(*update, server.BaseUrl());
}

}  // namespace devlift::test
