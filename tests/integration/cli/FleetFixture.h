#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/LoopbackServers.h"

namespace devlift::test {

using Row = std::map<std::string, std::string>;

// The table printed at the end, cut at the header's column starts; the
// summary line below it is left out.
std::vector<Row> ParseTable(const std::string& out);

// "HH:MM-HH:MM" from fromMinutes to toMinutes after the local time now, so a
// test never depends on the hour it runs at.
std::string WindowFromNow(int fromMinutes, int toMinutes);

// devlift-cli fleet against simulated devices written into a fleet file.
class FleetTest : public CliTest {
 protected:
  // One device of a fleet file and what it runs.
  struct FleetMember {
    std::unique_ptr<SimDevice> Device;
    std::string CsvPassword;  // empty: DEVLIFT_PASSWORD
  };

  FleetMember Add(DeviceProfile kind, const std::string& csvPassword = {});
  std::string WriteFleet(const std::vector<const FleetMember*>& members);
  std::string WriteFleetText(const std::string& csv);
  RunResult Fleet(const std::vector<std::string>& args);
  std::string WorkFolder(const SimDevice& device) const;
  void ServeEveryUpdate(const HttpTestServer& server);
};

}  // namespace devlift::test
