// devlift-cli models, run as a program.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "devicemodel/DeviceModelTable.h"
#include "devicemodel/ModelDescriptors.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

// Runs the built program as a child process with "models" ahead of the options, so each test
// judges the exit code, standard output and standard error as a caller would get them.
test::RunResult RunModels(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {test::BinDir() + "/devlift-cli", "models"};
  argv.insert(argv.end(), options.begin(), options.end());
  return test::RunProgram(argv);
}

TEST(ModelsCommand, JsonHoldsBothTablesInOrder) {
  const auto result = RunModels({"--json"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const auto json = nlohmann::json::parse(result.Out);
  // Exactly two members, so a further top-level key fails here and not only a missing one.
  ASSERT_EQ(json.size(), 2u);

  const auto& families = json.at("families");
  // Must stop the test on a mismatch: the loop indexes OsFamilies() with the JSON array's index
  // and would otherwise run past its end.
  ASSERT_EQ(families.size(), OsFamilies().size());
  for (size_t i = 0; i < families.size(); ++i) {
    const auto& row = OsFamilies()[i];
    // Whole objects are compared, so a missing, extra or changed key fails. Group goes in as a
    // one-character string because nlohmann::json would store a bare char as a number.
    EXPECT_EQ(families[i], nlohmann::json({{"DeviceKind", row.DeviceKind},
                                           {"OsName", row.OsName},
                                           {"OsDescriptorBase", row.OsDescriptorBase},
                                           {"OsDescriptors", OsDescriptorNamesOfKind(row.DeviceKind)},
                                           {"Group", std::string(1, row.Group)}}));
  }
  const auto& models = json.at("models");
  ASSERT_EQ(models.size(), DeviceModels().size());
  for (size_t i = 0; i < models.size(); ++i) {
    const auto& row = DeviceModels()[i];
    EXPECT_EQ(models[i], nlohmann::json({{"DeviceModel", row.DeviceModel},
                                         {"ModelNames", row.ModelNames},
                                         {"AppDescriptor", row.AppDescriptor}}));
  }
  // The keys in the documented order, for readers that go by position.
  EXPECT_LT(result.Out.find("\"families\""), result.Out.find("\"models\""));
  // Checked in the raw text, since the parsed object keeps its keys sorted and has lost the
  // printed order. find gives the first occurrence, so it is the first row that is looked at.
  EXPECT_LT(result.Out.find("\"OsName\""), result.Out.find("\"OsDescriptorBase\""));
  EXPECT_LT(result.Out.find("\"ModelNames\""), result.Out.find("\"AppDescriptor\""));
}

// The whole file names a folder must hold for a family: one per hardware
// suffix of its group, each with and without the SSD "s".
TEST(ModelsCommand, JsonListsEveryOsDescriptorNameOfEachFamily) {
  const auto result = RunModels({"--json"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // Held by value: at() returns a reference into the parsed temporary, which is gone when this
  // statement ends.
  const auto families = nlohmann::json::parse(result.Out).at("families");
  // Each count is twice the group's number of suffixes: 18 for group A is nine suffixes, each with
  // and without the "s". A group letter that is not listed makes at() throw, which fails the test.
  const std::map<char, size_t> perGroup = {{'A', 18}, {'B', 4}, {'C', 24}, {'D', 12}, {'E', 4}, {'F', 4}, {'G', 2}};
  std::set<std::string> all;
  for (const auto& family : families) {
    const std::string base = family.at("OsDescriptorBase");
    const char group = family.at("Group").get<std::string>()[0];
    SCOPED_TRACE(base);
    const auto names = family.at("OsDescriptors").get<std::vector<std::string>>();
    EXPECT_EQ(names.size(), perGroup.at(group));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "no name twice";
    for (const auto& name : names) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(name.rfind(base, 0), 0u) << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".ini") << name;
      all.insert(name);
    }
  }
  // Spelled out here and not taken from the tables, so that a mistake in the name building shared
  // by program and test still shows.
  for (const char* known : {"CVAi64hd.ini", "CVAi64hds.ini", "CVAehd.ini", "CVAhd.ini"})
    EXPECT_EQ(all.count(known), 1u) << known;
  // Whatever a model's device can be given is on its family's list.
  for (const auto& model : DeviceModels())
    for (const auto& name : OsDescriptorNamesOfModel(model.DeviceModel))
      EXPECT_EQ(all.count(name), 1u) << name << " of model " << model.DeviceModel;
}

TEST(ModelsCommand, TextNamesEveryFamilyAndModel) {
  const auto result = RunModels({});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  for (const auto& family : OsFamilies()) {
    EXPECT_NE(result.Out.find(family.OsName), std::string::npos) << family.OsName;
    EXPECT_NE(result.Out.find(family.OsDescriptorBase), std::string::npos) << family.OsDescriptorBase;
  }
  for (const auto& model : DeviceModels()) {
    EXPECT_NE(result.Out.find(model.AppDescriptor), std::string::npos) << model.AppDescriptor;
    // Searched with its quotes, so a name that is only part of a longer one does not count as
    // found.
    for (const auto& name : model.ModelNames) EXPECT_NE(result.Out.find("\"" + name + "\""), std::string::npos) << name;
  }
}

TEST(ModelsCommand, UnknownOptionIsWrongUsage) {
  const auto result = RunModels({"--xml"});
  // 2 keeps wrong usage apart from the exit code 1 that the fault tests expect of a failed check
  // or update.
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Out, "");
  EXPECT_NE(result.Err.find("unknown option '--xml'"), std::string::npos) << result.Err;
}

}  // namespace
}  // namespace devlift
