/*
 * Checks the tables of OS families and device models and the two functions that work on them.
 * RecognizeModel turns an OS name and a model name into a kind and a model number, and
 * SelectDescriptorNames turns those numbers, the disk kind and the hardware features into two
 * descriptor file names. Both numbers count from 1 and equal the row position plus one, with 0
 * meaning not recognised, so the row test underpins the others. Expected names are mostly read
 * from the tables through small helpers, while the numbers and suffixes are spelled out in the
 * cases.
 */
#include "devicemodel/DeviceModelTable.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace devlift {
namespace {

bool IsUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// The empty check is needed because std::all_of returns true for an empty range, which would let a
// blank code pass.
bool AllUpperOrDigit(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsUpperOrDigit);
}

// Kinds count from 1, so kind 1 reads row 0. Kind 0 would wrap to a huge size_t, and at() then
// throws instead of reading outside the table.
const std::string& Os(int kind) { return OsFamilies().at(static_cast<size_t>(kind - 1)).OsName; }
const std::string& Base(int kind) { return OsFamilies().at(static_cast<size_t>(kind - 1)).OsDescriptorBase; }
// The second argument picks among a model's names. Index 1 exists for models 30 and 31, and at()
// throws for a model with one name.
const std::string& Name(int model, size_t which = 0) {
  return DeviceModels().at(static_cast<size_t>(model - 1)).ModelNames.at(which);
}

TEST(DeviceModelTable, RowsKeepTheirShapes) {
  const auto& families = OsFamilies();
  // An assertion, not an expectation: with another row count the position checks below would mean
  // little, so the test ends here.
  ASSERT_EQ(families.size(), 24u);
  std::set<std::string> osNames;
  int endingInOs = 0;
  for (size_t i = 0; i < families.size(); ++i) {
    const auto& f = families[i];
    SCOPED_TRACE(f.OsName);
    EXPECT_EQ(f.DeviceKind, static_cast<int>(i) + 1);
    std::string code = f.OsName;
    // All dashes go before the character check, so "CVA-OS" is tested as "CVAOS". In the next
    // check an empty code fails first, and front() is then not called on an empty name.
    std::erase(code, '-');
    EXPECT_TRUE(AllUpperOrDigit(code) && f.OsName.front() != '-');
    EXPECT_TRUE(AllUpperOrDigit(f.OsDescriptorBase));
    EXPECT_TRUE(f.OsDescriptorBase.size() >= 3 && f.OsDescriptorBase.size() <= 6);
    EXPECT_TRUE(osNames.insert(f.OsName).second) << "an OS name belongs to one family only";
    // The size check keeps a bare "-OS" from counting and keeps the offset from wrapping for
    // shorter names. The comparison yields 0 or 1, which the counter adds up.
    endingInOs += f.OsName.size() > 3 && f.OsName.compare(f.OsName.size() - 3, 3, "-OS") == 0;
    const int k = f.DeviceKind;
    // The first bound that holds decides. Kind 8 fails the tests for 4 and 7, passes the one for 9
    // and gets 'C'; kinds 18 to 24 fall through to 'G'. A family inserted in the middle shifts
    // these bounds.
    const char group = k <= 4 ? 'A' : k <= 7 ? 'B' : k <= 9 ? 'C' : k <= 13 ? 'D' : k <= 15 ? 'E' : k <= 17 ? 'F' : 'G';
    EXPECT_EQ(f.Group, group);
  }
  EXPECT_EQ(endingInOs, 23);

  const auto& models = DeviceModels();
  ASSERT_EQ(models.size(), 34u);
  std::set<std::string> modelNames, appDescriptors;
  for (size_t i = 0; i < models.size(); ++i) {
    const auto& m = models[i];
    SCOPED_TRACE(m.AppDescriptor);
    EXPECT_EQ(m.DeviceModel, static_cast<int>(i) + 1);
    EXPECT_EQ(m.ModelNames.size(), m.DeviceModel == 30 || m.DeviceModel == 31 ? 2u : 1u);
    for (const auto& name : m.ModelNames) {
      EXPECT_FALSE(name.empty());
      // The set spans the whole table, so insert() reports a name repeated within one row as well
      // as one shared by two models.
      EXPECT_TRUE(modelNames.insert(name).second) << "a model name belongs to one model only: " << name;
    }
    EXPECT_TRUE(appDescriptors.insert(m.AppDescriptor).second);
    // Models 28 to 34 pair one to one with kinds 18 to 24, hence the offset of 10: model 28 takes
    // the base of kind 18 and appends "cpy.ini". The lower-case letters would fail the check used
    // for the other models.
    if (m.DeviceModel >= 28)
      EXPECT_EQ(m.AppDescriptor, Base(m.DeviceModel - 10) + "cpy.ini");
    else
      EXPECT_TRUE(m.AppDescriptor.size() > 4 && m.AppDescriptor.ends_with(".ini") &&
                  AllUpperOrDigit(m.AppDescriptor.substr(0, m.AppDescriptor.size() - 4)));
  }
}

// Covers how the OS name and the model name share the decision. Kinds such as 1, 8, 9 and 12 stand
// on the OS name even if the model stays 0, while kinds 2, 6, 11 and 17 fall back to 0 when the
// model does not fit. Models 28 to 34 are found by name whatever the OS: model 29 under "ZZZ-OS"
// gives kind 0 and model 29.
TEST(RecognizeModel, FollowsTheRulesInOrder) {
  struct Case {
    const char* name;
    std::string osName, modelName;
    int kind, model;
  } cases[] = {
      {.name = "kind 1 with its model", .osName = Os(1), .modelName = Name(2), .kind = 1, .model = 2},
      {.name = "kind 1 is known from the OS alone", .osName = Os(1), .modelName = "Nobody 1", .kind = 1, .model = 0},
      {.name = "kind 1 with another family's model", .osName = Os(1), .modelName = Name(4), .kind = 1, .model = 0},
      {.name = "kind 2 with a foreign model name", .osName = Os(2), .modelName = Name(1), .kind = 0, .model = 0},
      {.name = "kind 2 with an unknown model name",
       .osName = Os(2),
       .modelName = "Callvault 999",
       .kind = 0,
       .model = 0},
      {.name = "kind 6 with kind 7's model", .osName = Os(6), .modelName = Name(10), .kind = 0, .model = 0},
      {.name = "kind 8 with a voice model", .osName = Os(8), .modelName = Name(13), .kind = 8, .model = 13},
      {.name = "kind 9 with a voice model", .osName = Os(9), .modelName = Name(15), .kind = 9, .model = 15},
      {.name = "kind 9 is known from the OS alone", .osName = Os(9), .modelName = "", .kind = 9, .model = 0},
      {.name = "kind 8 with a model outside 11..15", .osName = Os(8), .modelName = Name(16), .kind = 8, .model = 0},
      {.name = "model 16 under kind 10", .osName = Os(10), .modelName = Name(16), .kind = 10, .model = 16},
      {.name = "model 16 under kind 11", .osName = Os(11), .modelName = Name(16), .kind = 11, .model = 16},
      {.name = "kind 11 with model 17", .osName = Os(11), .modelName = Name(17), .kind = 0, .model = 0},
      {.name = "kind 12 with a model outside 18..21", .osName = Os(12), .modelName = Name(22), .kind = 12, .model = 0},
      {.name = "kind 17 with kind 16's model", .osName = Os(17), .modelName = Name(26), .kind = 0, .model = 0},
      {.name = "kinds 18..24 from the OS alone", .osName = Os(21), .modelName = "", .kind = 21, .model = 0},
      {.name = "the one OS name without -OS", .osName = Os(24), .modelName = Name(34), .kind = 24, .model = 34},
      {.name = "second name of model 30", .osName = Os(20), .modelName = Name(30, 1), .kind = 20, .model = 30},
      {.name = "second name of model 31", .osName = Os(18), .modelName = Name(31, 1), .kind = 18, .model = 31},
      {.name = "models 28..34 under an unknown OS", .osName = "ZZZ-OS", .modelName = Name(29), .kind = 0, .model = 29},
      {.name = "models 28..34 under another family's OS",
       .osName = Os(1),
       .modelName = Name(32),
       .kind = 1,
       .model = 32},
      {.name = "OS names compare case-sensitively", .osName = "cva-os", .modelName = Name(1), .kind = 0, .model = 0},
      {.name = "model names compare whole", .osName = Os(1), .modelName = Name(1) + " ", .kind = 1, .model = 0},
      {.name = "empty names", .osName = "", .modelName = "", .kind = 0, .model = 0},
  };
  for (const auto& c : cases) {
    DeviceFacts facts;
    facts.ModelName = c.modelName;
    // 99 is outside both tables, so a field that RecognizeModel fails to write shows up even in
    // the cases that expect 0.
    facts.DeviceKind = 99;  // leftovers of an earlier device must not survive
    facts.DeviceModel = 99;
    RecognizeModel(c.osName, facts);
    EXPECT_EQ(facts.DeviceKind, c.kind) << c.name;
    EXPECT_EQ(facts.DeviceModel, c.model) << c.name;
  }
}

// Models 28 to 34 are left out because they are recognised under any OS. Models 11 to 15 are
// listed under kind 8 here, although the rules test also finds model 15 under kind 9.
TEST(RecognizeModel, KnowsEveryModelUnderItsOwnFamily) {
  // The kind each of the models 1..27 belongs to (model 16 also under kind 11).
  const int kindOfModel[27] = {1, 1,  1,  2,  2,  3,  4,  5,  6,  7,  8,  8,  8, 8,
                               8, 10, 10, 12, 12, 12, 12, 13, 13, 14, 15, 16, 17};
  // The array counts from 0 and the models from 1: model 16 reads element 15, which is kind 10.
  for (int model = 1; model <= 27; ++model) {
    DeviceFacts facts;
    facts.ModelName = Name(model);
    RecognizeModel(Os(kindOfModel[model - 1]), facts);
    EXPECT_EQ(facts.DeviceKind, kindOfModel[model - 1]) << "model " << model;
    EXPECT_EQ(facts.DeviceModel, model) << "model " << model;
  }
}

// Three plain ints, so swapped arguments still compile: the order is kind, model, disk. Fields not
// set here keep their defaults, and cases below rely on that for an unknown processor, clock or
// enclosure.
DeviceFacts Device(int kind, int model, int disk) {
  DeviceFacts facts;
  facts.DeviceKind = kind;
  facts.DeviceModel = model;
  facts.DiskKind = disk;
  return facts;
}

// A suffix is built from parts in a fixed order, and disk kind 5 appends an "s". Group A joins
// processor, clock and "hd": type 2 and clock 2 give "i" + "64" + "hd". Group C joins codec, CD
// drive and enclosure, so "nocdr" reads no codec, CD, rack. An unknown part adds nothing in these
// two groups.
TEST(SelectDescriptorNames, BuildsTheSuffixesOfEachGroup) {
  struct Case {
    const char* name;
    DeviceFacts facts;
    std::string suffix;
  } cases[] = {
      {"A: AT91R40008 at 64 MHz",
       [] {
         // The lambda runs at once and lets a table entry set fields that Device() does not take.
         auto f = Device(1, 1, 1);
         f.CpuType = 2;
         f.CpuClock = 2;
         return f;
       }(),
       "i64hd"},
      {"A: on an SSD",
       [] {
         auto f = Device(1, 1, 5);
         f.CpuType = 2;
         f.CpuClock = 2;
         return f;
       }(),
       "i64hds"},
      {"A: other CPU, clock unknown",
       [] {
         auto f = Device(2, 4, 1);
         f.CpuType = 1;
         return f;
       }(),
       "ehd"},
      {"A: no CPU line, 32 MHz",
       [] {
         // The processor type stays at its default, so no letter precedes "32". Disk kind 6 is
         // accepted like a hard disk and adds no "s".
         auto f = Device(4, 7, 6);
         f.CpuClock = 1;
         return f;
       }(),
       "32hd"},
      {"B: CD drive",
       [] {
         auto f = Device(6, 9, 1);
         f.HasCdDrive = true;
         return f;
       }(),
       "cd"},
      {"B: no CD drive", Device(5, 8, 1), "no"},
      {"C: no codec, CD, rack",
       [] {
         auto f = Device(8, 11, 1);
         f.HasCdDrive = true;
         f.Enclosure = 2;
         return f;
       }(),
       "nocdr"},
      {"C: enclosure unknown",
       [] {
         auto f = Device(9, 12, 1);
         f.HasCdDrive = true;
         return f;
       }(),
       "nocd"},
      {"C: codec, desktop",
       [] {
         // Reads as "co" for the codec, "no" for the missing CD drive and "d" for desktop.
         auto f = Device(8, 11, 1);
         f.HasCodec = true;
         f.Enclosure = 1;
         return f;
       }(),
       "conod"},
      {"D: CD, desktop",
       [] {
         auto f = Device(12, 18, 1);
         f.HasCdDrive = true;
         f.Enclosure = 1;
         return f;
       }(),
       "cdd"},
      {"D: no CD, rack, SSD",
       [] {
         auto f = Device(10, 16, 5);
         f.Enclosure = 2;
         return f;
       }(),
       "nors"},
      {"E: r whatever the enclosure", Device(14, 24, 1), "nor"},
      {"E: r even for a desktop",
       [] {
         // Enclosure 1 gives "d" in groups C and D; group E ignores the field and writes "r".
         auto f = Device(15, 25, 1);
         f.HasCdDrive = true;
         f.Enclosure = 1;
         return f;
       }(),
       "cdr"},
      {"F: SD card",
       [] {
         auto f = Device(16, 26, 1);
         f.HasSdCard = true;
         return f;
       }(),
       "sd"},
      {"F: no SD card on an SSD", Device(17, 27, 5), "nos"},
      {"G", Device(20, 30, 6), "sdrom"},
      {"G on an SSD", Device(24, 34, 5), "sdroms"},
  };
  for (const auto& c : cases) {
    std::string app, os;
    // Without a result the two names mean nothing, so a refusal ends the test here.
    ASSERT_TRUE(SelectDescriptorNames(c.facts, app, os)) << c.name;
    // The family supplies the front of the name and the hardware the rest: base "CVA" with "i64hd"
    // becomes "CVAi64hd.ini". The application descriptor depends on the model alone.
    EXPECT_EQ(os, Base(c.facts.DeviceKind) + c.suffix + ".ini") << c.name;
    EXPECT_EQ(app, DeviceModels()[c.facts.DeviceModel - 1].AppDescriptor) << c.name;
  }
}

// Disk kinds 0, 2, 3 and 4 are refused, and so is a kind or model that is 0 or one past its table
// (25 and 35). Kind 0 with model 29 is what RecognizeModel yields for a known model under an
// unknown OS.
TEST(SelectDescriptorNames, GivesNoneToDevicesThatCannotBeUpgraded) {
  struct Case {
    const char* name;
    DeviceFacts facts;
  } cases[] = {
      {"no storage marker", Device(1, 1, 0)},
      {"ROM disk", Device(1, 1, 2)},
      {"flash disk", Device(1, 1, 3)},
      {"\"Disk Disk\"", Device(1, 1, 4)},
      {"OS family not recognised", Device(0, 29, 1)},
      {"model not recognised", Device(9, 0, 1)},
      {"model out of range", Device(1, 35, 1)},
      {"kind out of range", Device(25, 1, 1)},
  };
  for (const auto& c : cases) {
    // Both outputs start with a marker text because a refusal must leave the caller's strings as
    // they were, not clear them.
    std::string app = "untouched", os = "untouched";
    EXPECT_FALSE(SelectDescriptorNames(c.facts, app, os)) << c.name;
    EXPECT_EQ(app, "untouched") << c.name;
    EXPECT_EQ(os, "untouched") << c.name;
  }
}

}  // namespace
}  // namespace devlift
