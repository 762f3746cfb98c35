/*
 * Checks the lookup that starts from a model instead of a device: a typed name gives a model
 * number, the number gives the OS families it can run under, and these give every OS descriptor
 * name the model could need. Since no hardware facts are known here, the names cover all
 * combinations a family allows. The last test runs the same path over the whole model table.
 */
#include "devicemodel/ModelDescriptors.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "devicemodel/DeviceModelTable.h"

namespace devlift {
namespace {

// Case is ignored, but the whole name has to match: "Callvault" alone or a trailing space gives 0,
// the value for no model. Either name of model 30 leads to the same number.
TEST(ModelDescriptors, FindsAModelByAnyOfItsNamesIgnoringCase) {
  struct Case {
    const char* name;
    int model;
  } cases[] = {
      {.name = "Callvault 110", .model = 1},    {.name = "callvault 110", .model = 1},
      {.name = "EDGEBOX 20 PLUS", .model = 30}, {.name = "Edgebox 20", .model = 30},
      {.name = "eb-21", .model = 31},           {.name = "Callvault", .model = 0},
      {.name = "Callvault 110 ", .model = 0},   {.name = "", .model = 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FindDeviceModel(c.name), c.model) << '"' << c.name << '"';
}

// The counts are products of the choices in a group. Group A has three processor states, three
// clock states and two disk endings: 3 x 3 x 2 = 18. Group C has codec, CD drive, three enclosure
// states and the disk ending, 2 x 2 x 3 x 2 = 24 for each family, so two families give 48. A new
// suffix part changes these numbers.
TEST(ModelDescriptors, EachModelGetsEveryOsDescriptorOfItsFamilies) {
  struct Case {
    const char* name;
    int model;
    std::vector<int> kinds;
    size_t count;
    std::vector<std::string> among;
  } cases[] = {
      {.name = "group A: processor, clock, hard disk or SSD",
       .model = 1,
       .kinds = {1},
       .count = 18,
       .among = {"CVAhd.ini", "CVAi64hd.ini", "CVAe32hds.ini", "CVA64hd.ini"}},
      {.name = "a model known under two voice families (group C)",
       .model = 12,
       .kinds = {8, 9},
       .count = 48,
       .among = {"VXAcocdr.ini", "VXBnonod.ini", "VXBnonos.ini", "VXBconors.ini"}},
      {.name = "one model name serving two families (group D)",
       .model = 16,
       .kinds = {10, 11},
       .count = 24,
       .among = {"CVRcd.ini", "CVSnor.ini", "CVSnods.ini"}},
      {.name = "group B: CD drive or not", .model = 8, .kinds = {5}, .count = 4, .among = {"FHAcd.ini", "FHAnos.ini"}},
      {.name = "group E: always rack", .model = 24, .kinds = {14}, .count = 4, .among = {"VXRcdr.ini", "VXRnors.ini"}},
      {.name = "group F: SD card or not", .model = 26, .kinds = {16}, .count = 4, .among = {"CVMsd.ini", "CVMnos.ini"}},
      {.name = "known under any OS, yet of its own family only",
       .model = 28,
       .kinds = {18},
       .count = 2,
       .among = {"EBA18sdrom.ini", "EBA18sdroms.ini"}},
      {.name = "no such model", .model = 35, .kinds = {}, .count = 0, .among = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Vectors compare element by element, so the kinds also have to come in ascending order, as in
    // {8, 9}.
    EXPECT_EQ(OsKindsOfModel(c.model), c.kinds);
    const auto names = OsDescriptorNamesOfModel(c.model);
    EXPECT_EQ(names.size(), c.count);
    // A set drops duplicates, so equal sizes prove that the names are distinct. The count alone
    // would not notice one name doubled and another lacking.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a name comes twice";
    for (const auto& name : c.among) EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

TEST(ModelDescriptors, EveryModelOfTheTableHasAFamilyAndOnlyItsOwnDescriptors) {
  for (const auto& model : DeviceModels()) {
    SCOPED_TRACE(model.ModelNames.front());
    const auto kinds = OsKindsOfModel(model.DeviceModel);
    // Ends the test at the first model without a family; the inner loop might otherwise have no
    // names to check and pass unnoticed.
    ASSERT_FALSE(kinds.empty());
    for (const auto& name : OsDescriptorNamesOfModel(model.DeviceModel)) {
      const bool ofItsFamilies = std::any_of(kinds.begin(), kinds.end(), [&](int kind) {
        // With a start position of 0, rfind can match at the beginning only, which makes this a
        // prefix test: "CVAhd.ini" belongs to the family with base "CVA". The suffix is not looked
        // at here.
        return name.rfind(OsFamilies()[static_cast<size_t>(kind - 1)].OsDescriptorBase, 0) == 0;
      });
      EXPECT_TRUE(ofItsFamilies) << name;
    }
  }
}

}  // namespace
}  // namespace devlift
