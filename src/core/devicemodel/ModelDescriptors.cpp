/*
 * Answers which OS families and OS descriptor names belong to a model by running recognition and
 * selection over possible inputs instead of keeping a table of its own. OsKindsOfModel tries the
 * model's names under the families' OS names. The kinds it finds go to AddEveryVariant, which
 * feeds hardware combinations to SelectDescriptorNames and gathers the results. A change in either
 * of those rules therefore shows up here by itself.
 */
#include "devicemodel/ModelDescriptors.h"

#include <algorithm>

#include "devicemodel/DeviceModelTable.h"
#include "text/Strings.h"

namespace devlift {

namespace {

// Relies on the rows standing in model order from 1, so model 1 is at index 0; a number outside
// the table gives nullptr.
const DeviceModelRow* ModelRow(int deviceModel) {
  const auto& models = DeviceModels();
  if (deviceModel < 1 || deviceModel > static_cast<int>(models.size())) return nullptr;
  return &models[static_cast<size_t>(deviceModel - 1)];
}

void AddOnce(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Every value a field of the facts can take, so that selection itself
// decides which combinations give a name.
void AddEveryVariant(DeviceFacts facts, std::vector<std::string>& names) {
  // The fields of the by-value copy serve as loop counters, so the caller's facts stay unchanged.
  // One call tries 7 * 3 * 3 * 3 * 8 = 1512 combinations.
  for (facts.DiskKind = 0; facts.DiskKind <= 6; ++facts.DiskKind)
    for (facts.CpuType = 0; facts.CpuType <= 2; ++facts.CpuType)
      for (facts.CpuClock = 0; facts.CpuClock <= 2; ++facts.CpuClock)
        for (facts.Enclosure = 0; facts.Enclosure <= 2; ++facts.Enclosure)
          for (const int features : {0, 1, 2, 3, 4, 5, 6, 7}) {
            // Three bits stand for the three features: 5 is 1 + 4, a CD drive and an SD card
            // without a codec.
            facts.HasCdDrive = features & 1;
            facts.HasCodec = features & 2;
            facts.HasSdCard = features & 4;
            std::string app, os;
            if (SelectDescriptorNames(facts, app, os)) AddOnce(names, os);
          }
}

}  // namespace

int FindDeviceModel(const std::string& name) {
  // Rows are searched in order, so the lowest model number wins if two share a name.
  for (const auto& model : DeviceModels())
    for (const auto& modelName : model.ModelNames)
      if (EqualsIgnoringCase(modelName, name)) return model.DeviceModel;
  return 0;
}

std::vector<int> OsKindsOfModel(int deviceModel) {
  const DeviceModelRow* row = ModelRow(deviceModel);
  if (!row) return {};
  for (const auto& family : OsFamilies())
    if (row->AppDescriptor == family.OsDescriptorBase + "cpy.ini") return {family.DeviceKind};
  std::vector<int> kinds;
  for (const auto& family : OsFamilies()) {
    for (const auto& modelName : row->ModelNames) {
      // Fresh facts for each try, so nothing recognised under one name carries over to the next.
      DeviceFacts facts;
      facts.ModelName = modelName;
      RecognizeModel(family.OsName, facts);
      // Both must match, as recognition may settle on another model or family. The break keeps a
      // family from being listed twice when several names of the model match.
      if (facts.DeviceKind == family.DeviceKind && facts.DeviceModel == deviceModel) {
        kinds.push_back(family.DeviceKind);
        break;
      }
    }
  }
  return kinds;
}

std::vector<std::string> OsDescriptorNamesOfModel(int deviceModel) {
  std::vector<std::string> names;
  for (const int kind : OsKindsOfModel(deviceModel)) {
    DeviceFacts facts;
    facts.DeviceKind = kind;
    facts.DeviceModel = deviceModel;
    AddEveryVariant(facts, names);
  }
  return names;
}

std::vector<std::string> OsDescriptorNamesOfKind(int deviceKind) {
  std::vector<std::string> names;
  DeviceFacts facts;
  facts.DeviceKind = deviceKind;
  // Any model will do: the OS descriptor's name does not depend on it.
  facts.DeviceModel = 1;
  AddEveryVariant(facts, names);
  return names;
}

}  // namespace devlift
