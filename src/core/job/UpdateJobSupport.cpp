/*
 * Small helpers for the update job: two file operations that report no error, a progress caption
 * joined to one line, and the question asked before activation.
 */
#include "job/UpdateJobSupport.h"

#include <filesystem>

#include "devicemodel/DeviceModelTable.h"
#include "text/TextRoutines.h"

namespace fs = std::filesystem;

namespace devlift::jobsupport {

bool FileExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw for a path that cannot be examined; the answer is then
  // false.
  return fs::is_regular_file(path, ec);
}

void DeleteIfExists(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::string OneLine(const std::string& caption) {
  std::string text = ReplaceAll(caption, "\n", ": ");
  // A closing line break became ": " as well, so those two characters go: "Updating device\n"
  // gives "Updating device".
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0) text.resize(text.size() - 2);
  return text;
}

std::string ActivationQuestion() {
  return "The update is uploaded. Do you want to activate the update now? This will cause the device to reset, "
         "which causes:\n"
         "For " +
         std::string(CallRecorderFamilyName) +
         ": All active recordings are stopped.\n"
         "For " +
         std::string(FaxServerFamilyName) +
         ": Active fax connections are lost.\n"
         "For " +
         std::string(VoiceServerFamilyName) + ": Active telephone connections might be lost.\n";
}

}  // namespace devlift::jobsupport
