/*
 * Checks how a device list in CSV form is read and how clashing entries are found. ParseFleetFile
 * maps columns by the header and returns the devices in file order, or throws one FleetFileError
 * carrying the list of problems. FindDuplicateDevices takes devices already parsed, compares their
 * addresses in a normalized form and returns messages without throwing. Both report the line
 * numbers of the file, which each device carries with it.
 */
#include "fleet/FleetFile.h"

#include <gtest/gtest.h>

// Devices name only the fields a case uses; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {
namespace {

TEST(FleetFile, ReadsDevicesInFileOrder) {
  // One input mixes both line ends, a blank line, a comma inside quotes, a doubled quote and an
  // empty last field.
  const auto devices = ParseFleetFile(
      "address,user,password\r\n"
      "10.0.0.20,admin,secret\r\n"
      "\r\n"
      "\"recorder-7.site\",\"service, night\",\n"
      "[::1]:2121,admin,\"pa\"\"ss\"\n");
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].Address, "10.0.0.20");
  EXPECT_EQ(devices[0].Password, "secret");
  EXPECT_EQ(devices[0].Line, 2);
  EXPECT_EQ(devices[1].User, "service, night");
  EXPECT_FALSE(devices[1].Password.has_value()) << "an empty password falls back to DEVLIFT_PASSWORD";
  EXPECT_EQ(devices[1].Line, 4);
  EXPECT_EQ(devices[2].Address, "[::1]:2121");
  // A doubled quote inside a quoted field stands for one quote character.
  EXPECT_EQ(devices[2].Password, "pa\"ss");
}

TEST(FleetFile, ColumnsMayComeInAnyOrderAndPasswordIsOptional) {
  // The header is matched without regard to case, and values are assigned by column name, not by
  // position.
  const auto devices = ParseFleetFile("User,Address\nadmin,10.0.0.1\n");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].Address, "10.0.0.1");
  EXPECT_EQ(devices[0].User, "admin");
  EXPECT_FALSE(devices[0].Password.has_value());
}

TEST(FleetFile, ReportsEveryMalformedLineWithItsNumber) {
  struct Case {
    const char* name;
    const char* text;
    // The complete list expected. One line may give several problems, as the empty address and
    // user do, and a bad line must not cause follow-on complaints about the good ones after it.
    std::vector<std::string> problems;
  } cases[] = {
      {"empty file", "", {"line 1: the file is empty; it needs a header: address,user[,password]"}},
      {"header without user",
       "address,password\n1.2.3.4,x\n",
       {"line 1: the header must name the columns address and user (and optionally password and name)"}},
      {"unknown column", "address,user,port\n", {"line 1: unknown column 'port'"}},
      {"too few fields", "address,user\n10.0.0.1\n10.0.0.2,admin\n", {"line 2: expected 2 fields, found 1"}},
      {"unclosed quote", "address,user\n\"10.0.0.1,admin\n", {"line 2: a quoted field is not closed"}},
      {"empty address and user", "address,user\n,\n", {"line 2: the address is empty", "line 2: the user is empty"}},
      {"device listed twice", "address,user\nRec1,a\nrec1,b\n", {"line 3: device rec1 is already listed on line 2"}},
      {"device listed twice with its port",
       "address,user\n[::1],a\n10.0.0.1,a\n[0::1]:21,b\n",
       {"line 4: device [0::1]:21 is already listed on line 2"}},
  };
  for (const auto& c : cases) {
    try {
      ParseFleetFile(c.text);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const FleetFileError& error) {
      EXPECT_EQ(error.Problems(), c.problems) << c.name;
    }
  }
}

// Two lines naming one device would run two jobs against it at once; two
// devices must never be refused as one. Rows are named after the mistake.
TEST(FleetFile, FindsTheSameDeviceHoweverItsAddressIsWritten) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    // False rows guard against refusing two real devices as one: another port, another zone id or
    // a longer address is a different device, and localhost is not looked up to match 127.0.0.1.
    bool same;
  } cases[] = {
      {.name = "host name compared with its case", .first = "rec1", .second = "REC1", .same = true},
      {.name = "default port written on one line only", .first = "rec1", .second = "REC1:21", .same = true},
      {.name = "default port on an IPv4 address", .first = "10.0.0.1:21", .second = "10.0.0.1", .same = true},
      {.name = "IPv6 zeros written out", .first = "[::1]", .second = "[0:0::1]", .same = true},
      {.name = "IPv6 with the default port", .first = "[::1]", .second = "[::1]:21", .same = true},
      {.name = "IPv6 without brackets", .first = "::1", .second = "[0:0:0:0:0:0:0:1]:21", .same = true},
      {.name = "IPv6 hex digits compared with their case", .first = "[FE80::A]", .second = "[fe80::a]", .same = true},
      {.name = "IPv4-mapped IPv6 address", .first = "[::ffff:10.0.0.1]", .second = "10.0.0.1", .same = true},
      {.name = "IPv6 other port taken for the default", .first = "[::1]:2121", .second = "[::1]", .same = false},
      {.name = "host other port taken for the default", .first = "rec1:2121", .second = "rec1", .same = false},
      {.name = "address compared as a prefix", .first = "10.0.0.1", .second = "10.0.0.10", .same = false},
      {.name = "IPv6 compared as a prefix", .first = "[::1]", .second = "[::10]", .same = false},
      {.name = "zone id dropped", .first = "[fe80::1%eth0]", .second = "[fe80::1%eth1]", .same = false},
      {.name = "name resolved through DNS", .first = "localhost", .second = "127.0.0.1", .same = false},
  };
  for (const auto& c : cases) {
    const std::vector<FleetDevice> devices = {{.Line = 2, .Address = c.first, .User = "admin", .Password = {}},
                                              {.Line = 5, .Address = c.second, .User = "admin", .Password = {}}};
    // Only the second entry is reported, with its own spelling, and it points back to the line of
    // the first.
    const std::vector<std::string> expected =
        c.same ? std::vector<std::string>{std::string("line 5: device ") + c.second + " is already listed on line 2"}
               : std::vector<std::string>{};
    EXPECT_EQ(FindDuplicateDevices(devices), expected) << c.name << ": " << c.first << " and " << c.second;
  }
}

// These are two different devices, a host with a port and a host whose name has an underscore, yet
// both come to the same folder name. Running both would mix their files and logs, so the pair is
// refused with a message of its own.
TEST(FleetFile, RefusesAddressesThatWouldShareAWorkingFolder) {
  const std::vector<FleetDevice> devices = {{.Line = 2, .Address = "rec1:2121", .User = "a", .Password = {}},
                                            {.Line = 3, .Address = "rec1_2121", .User = "a", .Password = {}}};
  EXPECT_EQ(FindDuplicateDevices(devices),
            std::vector<std::string>{
                "line 3: device rec1_2121 would share its working folder and job log with rec1:2121 on line 2"});
}

}  // namespace
}  // namespace devlift
