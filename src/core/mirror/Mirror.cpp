/*
 * Runs a whole mirror in three passes: fetch and store the descriptors, plan the archives they
 * list, then fetch each planned file once. The results are kept in maps by descriptor name and by
 * file path, because several models can share both. The summary is put together only at the end,
 * by looking up each model's descriptors and entries in those maps. The passes must keep this
 * order, since the plan reads what the first one listed and the summary expects the outcomes of
 * both.
 */
#include "mirror/Mirror.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "descriptor/Descriptor.h"
#include "devicemodel/DeviceModelTable.h"
#include "devicemodel/ModelDescriptors.h"
#include "files/Files.h"
#include "http/HttpClient.h"
#include "ini/IniFile.h"
#include "mirror/ArchiveFetcher.h"
#include "mirror/MirrorPlan.h"

namespace devlift {

namespace {

namespace fs = std::filesystem;

// A signature is a few lines; anything longer is not one.
constexpr uint64_t kMaxSignatureBytes = 64 * 1024;

// The descriptors of a model: every OS descriptor it can be given, then its application's.
std::vector<std::string> DescriptorNamesOf(int deviceModel) {
  std::vector<std::string> names = OsDescriptorNamesOfModel(deviceModel);
  // Model numbers start at 1 and the table at 0, so model 3 is read from index 2. RunMirror checks
  // the range before this is reached.
  names.push_back(DeviceModels()[static_cast<size_t>(deviceModel - 1)].AppDescriptor);
  return names;
}

// State of a single run. The maps and the list only grow, so RunMirror builds a new object for
// each call. The options are held by reference and must outlive it.
class MirrorRun {
 public:
  explicit MirrorRun(const MirrorOptions& options) : options_(options), fetcher_(http_, options) {
    http_.ProxyServer = options.ProxyServer;
    http_.ProxyPort = options.ProxyPort;
    http_.IdleTimeoutSeconds = options.IdleTimeoutSeconds;
    http_.Pump = options.Pump;
  }
  MirrorSummary Run();

 private:
  // The body of url, at most limit bytes; nullopt when the server answers 404.
  std::optional<std::string> FetchSmall(const std::string& url, uint64_t limit);
  DescriptorOutcome FetchDescriptor(const std::string& name);
  // Stores the descriptor and its signature; true when a byte changed.
  bool StoreDescriptor(const FetchedDescriptor& fetched, const std::string& path);
  MirroredModel ModelSummary(int deviceModel, const MirrorPlan& plan) const;

  const MirrorOptions& options_;
  HttpClient http_;
  // Keeps a reference to http_, so it is declared after it: members are destroyed in reverse
  // order, and the client goes last.
  ArchiveFetcher fetcher_;
  std::map<std::string, DescriptorOutcome> descriptors_;
  std::vector<ListedDescriptor> listed_;
  std::map<std::string, ArchiveOutcome> archives_;  // by path
};

std::optional<std::string> MirrorRun::FetchSmall(const std::string& url, uint64_t limit) {
  std::string body;
  try {
    http_.Get(url,
              [&](const char* data, size_t length) {
                // Checked before the append, so the body never exceeds the limit. With a limit of
                // 65536 and 65000 bytes held, a block of 536 still fits and one of 537 ends the
                // fetch.
                if (body.size() + length > limit)
                  throw std::runtime_error(RedactUrl(url) + " is larger than the limit of " + std::to_string(limit) +
                                           " bytes; it was not kept");
                body.append(data, length);
              },
              {});
  } catch (const HttpError& error) {
    if (error.Status() == 404) return std::nullopt;
    throw;
  }
  return body;
}

bool MirrorRun::StoreDescriptor(const FetchedDescriptor& fetched, const std::string& path) {
  bool changed = StoreIfChanged(path, fetched.Bytes);
  const std::string signaturePath = path + ".minisig";
  if (fetched.Signature) {
    // The store stands on the left of || so that it runs even when the descriptor has already
    // changed; the other way round, a new signature would be skipped.
    changed = StoreIfChanged(signaturePath, *fetched.Signature) || changed;
  } else if (StampOf(signaturePath)) {
    // A signature the server no longer has would not match what it sends now.
    if (std::remove(signaturePath.c_str()) != 0) throw std::runtime_error("Cannot remove " + signaturePath);
    changed = true;
  }
  return changed;
}

// Turns each failure into an outcome, so the remaining descriptors are still fetched. Only a
// descriptor that gets through every step enters listed_; the archives of one that failed or is
// not published are not planned.
DescriptorOutcome MirrorRun::FetchDescriptor(const std::string& name) {
  DescriptorOutcome outcome{.Name = name, .State = DescriptorState::Failed, .Signed = false, .Error = ""};
  const std::string url = options_.UpdateServerBase + "softwupd/" + name;
  const std::string path = (fs::path(options_.Folder) / name).string();
  try {
    auto bytes = FetchSmall(url, kMaxDescriptorBytes);
    if (!bytes) {
      outcome.State = DescriptorState::NotPublished;
      return outcome;
    }
    // A 404 for the signature gives nullopt and is no error here; whether a signature is required
    // is left to the check. Any other failure fails the descriptor before something is stored.
    const FetchedDescriptor fetched{name, std::move(*bytes), FetchSmall(url + ".minisig", kMaxSignatureBytes)};
    outcome.Signed = fetched.Signature.has_value();
    if (options_.Checks.Descriptor) options_.Checks.Descriptor(fetched);
    const bool changed = StoreDescriptor(fetched, path);
    outcome.State = changed ? DescriptorState::Fetched : DescriptorState::Unchanged;
    // Read back from the stored file, so this has to follow StoreDescriptor. An error while
    // reading marks the descriptor failed although its file is already in place.
    listed_.push_back({name, path, ReadAllFileEntries(IniFile(path))});
  } catch (const MirrorInterrupted&) {
    throw;
  } catch (const std::exception& error) {
    outcome.State = DescriptorState::Failed;
    outcome.Error = error.what();
  }
  return outcome;
}

MirroredModel MirrorRun::ModelSummary(int deviceModel, const MirrorPlan& plan) const {
  MirroredModel model{deviceModel, DeviceModels()[static_cast<size_t>(deviceModel - 1)].ModelNames.front(), {}, {}};
  for (const auto& name : DescriptorNamesOf(deviceModel)) {
    model.Descriptors.push_back(descriptors_.at(name));
    const auto entries = plan.Entries.find(name);
    // A descriptor that was not listed has no entries in the plan; the model then shows only the
    // descriptor's own outcome.
    if (entries == plan.Entries.end()) continue;
    for (const auto& planned : entries->second) {
      // at() finds the path because PlanArchives leaves an entry unsettled only when its file is
      // in Downloads, and Run has stored an outcome for every download, failed ones included.
      ArchiveOutcome outcome = planned.Settled ? *planned.Settled : archives_.at(planned.Archive.Path);
      // The file's outcome, told for this entry.
      outcome.Archive = planned.Archive;
      model.Archives.push_back(std::move(outcome));
    }
  }
  return model;
}

MirrorSummary MirrorRun::Run() {
  std::error_code ec;
  fs::create_directories(options_.Folder, ec);
  if (ec) throw std::runtime_error("Cannot create the folder " + options_.Folder + ": " + ec.message());
  std::vector<std::string> names;
  // Models can share descriptors, so each name is taken once, in the order first met. ModelSummary
  // later finds the shared outcome for every model that uses it.
  for (const int model : options_.Models)
    for (const auto& name : DescriptorNamesOf(model))
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  if (options_.Progress.Stage) options_.Progress.Stage("Fetching " + std::to_string(names.size()) + " descriptors");
  for (const auto& name : names) descriptors_[name] = FetchDescriptor(name);

  const MirrorPlan plan = PlanArchives(listed_, options_.Folder);
  for (const auto& archive : plan.Downloads) archives_[archive.Path] = fetcher_.Fetch(archive);

  MirrorSummary summary{options_.Folder, {}};
  for (const int model : options_.Models) summary.Models.push_back(ModelSummary(model, plan));
  return summary;
}

}  // namespace

MirrorSummary RunMirror(const MirrorOptions& options) {
  // All numbers are checked before the run starts, so a wrong one raises before a folder is made
  // or a request sent. The table lookups above rely on this range.
  for (const int model : options.Models)
    if (model < 1 || model > static_cast<int>(DeviceModels().size()))
      throw std::invalid_argument("No device model " + std::to_string(model));
  MirrorRun run(options);
  return run.Run();
}

}  // namespace devlift
