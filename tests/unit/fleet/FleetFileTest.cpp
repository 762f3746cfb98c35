#include "fleet/FleetFile.h"

#include <gtest/gtest.h>

namespace devlift {
namespace {

TEST(FleetFile, ReadsDevicesInFileOrder) {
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
  EXPECT_EQ(devices[2].Password, "pa\"ss");
}

TEST(FleetFile, ColumnsMayComeInAnyOrderAndPasswordIsOptional) {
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
    std::vector<std::string> problems;
  } cases[] = {
      {"empty file", "", {"line 1: the file is empty; it needs a header: address,user[,password]"}},
      {"header without user",
       "address,password\n1.2.3.4,x\n",
       {"line 1: the header must name the columns address and user (and optionally password)"}},
      {"unknown column", "address,user,port\n", {"line 1: unknown column 'port'"}},
      {"too few fields", "address,user\n10.0.0.1\n10.0.0.2,admin\n", {"line 2: expected 2 fields, found 1"}},
      {"unclosed quote", "address,user\n\"10.0.0.1,admin\n", {"line 2: a quoted field is not closed"}},
      {"empty address and user", "address,user\n,\n", {"line 2: the address is empty", "line 2: the user is empty"}},
      {"device listed twice", "address,user\nRec1,a\nrec1,b\n", {"line 3: device rec1 is already listed on line 2"}},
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

}  // namespace
}  // namespace devlift
