/*
 * Renders the summary of a finished mirror run, either as JSON for scripts or as text for a
 * person. Both forms walk the models in the summary's order, sort descriptors and archives by
 * their state, and name an archive's file through the same helper, so a file reads alike in both.
 * Whether the run failed is taken from the summary itself and not worked out again from the
 * entries. Nothing here touches the disk or keeps state between calls.
 */
#include "MirrorOutput.h"

#include <filesystem>

namespace devlift::cli {

namespace {

// Where the file lies, relative to the folder of the copy.
std::string FileIn(const MirrorSummary& summary, const MirrorArchive& archive) {
  // An archive without a path is named by its target instead.
  if (archive.Path.empty()) return archive.Target;
  // Works on the text of the paths alone, so the file need not exist: "/srv/copy/a/b.zip" in the
  // folder "/srv/copy" gives "a/b.zip".
  return std::filesystem::path(archive.Path).lexically_relative(summary.Folder).string();
}

// The lists start as empty arrays, so a reader finds each key even when nothing falls under it.
// Failed holds objects with the error, the other lists plain names.
nlohmann::ordered_json DescriptorsJson(const MirroredModel& model) {
  nlohmann::ordered_json json = {{"Fetched", nlohmann::json::array()},
                                 {"Unchanged", nlohmann::json::array()},
                                 {"NotPublished", nlohmann::json::array()},
                                 {"Failed", nlohmann::json::array()},
                                 {"Signed", nlohmann::json::array()}};
  for (const auto& d : model.Descriptors) {
    switch (d.State) {
      case DescriptorState::Fetched:
        json["Fetched"].push_back(d.Name);
        break;
      case DescriptorState::Unchanged:
        json["Unchanged"].push_back(d.Name);
        break;
      case DescriptorState::NotPublished:
        json["NotPublished"].push_back(d.Name);
        break;
      case DescriptorState::Failed:
        json["Failed"].push_back({{"Name", d.Name}, {"Error", d.Error}});
        break;
    }
    // Being signed is independent of the state, so a signed descriptor that was fetched appears in
    // both Fetched and Signed.
    if (d.Signed) json["Signed"].push_back(d.Name);
  }
  return json;
}

nlohmann::ordered_json ArchiveJson(const MirrorSummary& summary, const ArchiveOutcome& a) {
  nlohmann::ordered_json json = {
      {"File", FileIn(summary, a.Archive)}, {"Descriptor", a.Archive.Descriptor}, {"Source", a.Archive.Source}};
  // Bytes is given only for an archive that was fetched or found unchanged; for the other states
  // the key is left out rather than shown as 0.
  if (a.State == ArchiveState::Fetched || a.State == ArchiveState::Unchanged) json["Size"] = a.Bytes;
  if (!a.Error.empty()) json["Error"] = a.Error;
  return json;
}

// Groups a model's archives by state. Clashes get a list beside "Archives", not inside it, so a
// reader of the archive groups alone does not see them.
nlohmann::ordered_json ModelJson(const MirrorSummary& summary, const MirroredModel& model) {
  nlohmann::ordered_json archives = {{"Fetched", nlohmann::json::array()},
                                     {"Unchanged", nlohmann::json::array()},
                                     {"Failed", nlohmann::json::array()},
                                     {"PassedOver", nlohmann::json::array()}};
  nlohmann::ordered_json clashes = nlohmann::json::array();
  for (const auto& a : model.Archives) {
    const auto json = ArchiveJson(summary, a);
    switch (a.State) {
      case ArchiveState::Fetched:
        archives["Fetched"].push_back(json);
        break;
      case ArchiveState::Unchanged:
        archives["Unchanged"].push_back(json);
        break;
      case ArchiveState::Failed:
        archives["Failed"].push_back(json);
        break;
      case ArchiveState::PassedOver:
        archives["PassedOver"].push_back(json);
        break;
      case ArchiveState::Clash:
        clashes.push_back(json);
        break;
    }
  }
  // The braces form an object because each inner list is a pair that starts with a string;
  // ordered_json keeps the keys in this order.
  return {{"Model", model.Name},
          {"DeviceModel", model.DeviceModel},
          {"Descriptors", DescriptorsJson(model)},
          {"Archives", archives},
          {"Clashes", clashes}};
}

// The comparison adds 1 or 0. The type of the state picks between this overload for descriptors
// and the next for archives.
size_t Count(const MirroredModel& model, DescriptorState state) {
  size_t n = 0;
  for (const auto& d : model.Descriptors) n += d.State == state;
  return n;
}

size_t Count(const MirroredModel& model, ArchiveState state) {
  size_t n = 0;
  for (const auto& a : model.Archives) n += a.State == state;
  return n;
}

}  // namespace

// With no models the list is [] and not null.
nlohmann::ordered_json MirrorJson(const MirrorSummary& summary) {
  nlohmann::ordered_json models = nlohmann::json::array();
  for (const auto& model : summary.Models) models.push_back(ModelJson(summary, model));
  return {{"Folder", summary.Folder}, {"Models", models}, {"Failed", summary.Failed()}};
}

std::string MirrorText(const MirrorSummary& summary) {
  std::string text;
  for (const auto& model : summary.Models) {
    // The counts leave out failures, clashes and archives passed over; those follow as indented
    // lines, so the numbers need not add up to the model's total.
    text += model.Name + ": descriptors " + std::to_string(Count(model, DescriptorState::Fetched)) + " fetched, " +
            std::to_string(Count(model, DescriptorState::Unchanged)) + " unchanged, " +
            std::to_string(Count(model, DescriptorState::NotPublished)) + " not published; archives " +
            std::to_string(Count(model, ArchiveState::Fetched)) + " fetched, " +
            std::to_string(Count(model, ArchiveState::Unchanged)) + " unchanged\n";
    for (const auto& d : model.Descriptors)
      if (d.State == DescriptorState::Failed) text += "  failed: " + d.Name + ": " + d.Error + "\n";
    for (const auto& a : model.Archives) {
      // The descriptor in brackets shows which list asked for the file, as in "  failed: a/b.zip
      // (os.xml): timeout".
      const std::string file = FileIn(summary, a.Archive) + " (" + a.Archive.Descriptor + ")";
      if (a.State == ArchiveState::Failed) text += "  failed: " + file + ": " + a.Error + "\n";
      if (a.State == ArchiveState::Clash) text += "  clash: " + file + ": " + a.Error + "\n";
      // Names the source address instead of a file, since the address is the reason the archive
      // was passed over.
      if (a.State == ArchiveState::PassedOver) text += "  passed over: " + a.Archive.Source + " (not http)\n";
    }
  }
  // The + binds tighter than the ?:, so each branch is a whole sentence, and exactly one of them
  // is appended.
  text += summary.Failed() ? "The copy in " + summary.Folder + " is incomplete.\n"
                           : "The copy in " + summary.Folder + " is complete.\n";
  return text;
}

}  // namespace devlift::cli
