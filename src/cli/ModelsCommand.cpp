// devlift-cli models: the OS families and device models the job recognises.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "CliCommand.h"
#include "devicemodel/DeviceModelTable.h"
#include "devicemodel/ModelDescriptors.h"

namespace devlift::cli {

namespace {

// Builds both lists from the same tables that the text form prints. The ordered type keeps the
// keys as written here, where plain nlohmann::json would sort them by name.
nlohmann::ordered_json ModelsJson() {
  nlohmann::ordered_json families = nlohmann::ordered_json::array();
  for (const auto& family : OsFamilies()) {
    // Group is a single character, which the library would store as a number: 'A' would become 65.
    // The one-letter string keeps it readable.
    families.push_back({{"DeviceKind", family.DeviceKind},
                        {"OsName", family.OsName},
                        {"OsDescriptorBase", family.OsDescriptorBase},
                        {"OsDescriptors", OsDescriptorNamesOfKind(family.DeviceKind)},
                        {"Group", std::string(1, family.Group)}});
  }
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const auto& model : DeviceModels()) {
    models.push_back(
        {{"DeviceModel", model.DeviceModel}, {"ModelNames", model.ModelNames}, {"AppDescriptor", model.AppDescriptor}});
  }
  return {{"families", families}, {"models", models}};
}

void PrintModelsText() {
  // The column widths are repeated in the row format below, so the two must change together.
  std::printf("OS families\n%-4s  %-8s  %-15s  %s\n", "Kind", "OS name", "Descriptor base", "Group");
  for (const auto& family : OsFamilies()) {
    std::printf("%4d  %-8s  %-15s  %c\n", family.DeviceKind, family.OsName.c_str(), family.OsDescriptorBase.c_str(),
                family.Group);
  }
  // The width pads but does not cut, so a longer descriptor name pushes only its own row to the
  // right.
  std::printf("\nDevice models\n%-5s  %-22s  %s\n", "Model", "Application descriptor", "Model names");
  for (const auto& model : DeviceModels()) {
    std::string names;
    // Quotes each name and puts a comma before all but the first: two names A and B give "A", "B".
    // Quotes keep names that contain spaces apart.
    for (const auto& name : model.ModelNames) names += (names.empty() ? "\"" : ", \"") + name + "\"";
    std::printf("%5d  %-22s  %s\n", model.DeviceModel, model.AppDescriptor.c_str(), names.c_str());
  }
}

int RunModels(bool json) {
  if (json)
    std::cout << ModelsJson().dump(2) << "\n";
  else
    PrintModelsText();
  return kExitOk;
}

const CliCommand kModels{{.Name = "models",
                          .Summary = "List the OS families and device models with their descriptor names",
                          .Usage = "[--json]",
                          .Description = "Lists the OS families and device models with their descriptor names.\n",
                          .Footer = ""},
                         [](CLI::App& command) -> CliCommand::Action {
                           // The flag is written during the parse and read when the action runs,
                           // both after this lambda has returned, so the action shares its
                           // ownership.
                           auto json = std::make_shared<bool>(false);
                           command
                               .add_flag("--json", *json, "one JSON object with the lists \"families\" and \"models\"")
                               ->disable_flag_override();
                           return [json] { return RunModels(*json); };
                         }};

}  // namespace

}  // namespace devlift::cli
