// devlift-cli models, run as a program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devicemodel/DeviceModelTable.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

test::RunResult RunModels(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {test::BinDir() + "/devlift-cli", "models"};
  argv.insert(argv.end(), options.begin(), options.end());
  return test::RunProgram(argv);
}

TEST(ModelsCommand, JsonHoldsBothTablesInOrder) {
  const auto result = RunModels({"--json"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const auto json = nlohmann::json::parse(result.Out);
  ASSERT_EQ(json.size(), 2u);

  const auto& families = json.at("families");
  ASSERT_EQ(families.size(), OsFamilies().size());
  for (size_t i = 0; i < families.size(); ++i) {
    const auto& row = OsFamilies()[i];
    EXPECT_EQ(families[i], nlohmann::json({{"DeviceKind", row.DeviceKind},
                                           {"OsName", row.OsName},
                                           {"OsDescriptorBase", row.OsDescriptorBase},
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
  EXPECT_LT(result.Out.find("\"OsName\""), result.Out.find("\"OsDescriptorBase\""));
  EXPECT_LT(result.Out.find("\"ModelNames\""), result.Out.find("\"AppDescriptor\""));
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
    for (const auto& name : model.ModelNames) EXPECT_NE(result.Out.find("\"" + name + "\""), std::string::npos) << name;
  }
}

TEST(ModelsCommand, UnknownOptionIsWrongUsage) {
  const auto result = RunModels({"--xml"});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Out, "");
  EXPECT_NE(result.Err.find("unknown option '--xml'"), std::string::npos) << result.Err;
}

}  // namespace
}  // namespace devlift
