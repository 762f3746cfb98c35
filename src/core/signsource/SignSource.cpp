#include "signsource/SignSource.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

#include "files/Files.h"
#include "ini/IniFile.h"
#include "signing/Sha256.h"
#include "signing/SignedDescriptor.h"
#include "text/Strings.h"
#include "updater/ConfinedTarget.h"

namespace devlift {

namespace fs = std::filesystem;

namespace {

// The reader reads no numbered key from 10000 on; neither does the signer.
constexpr int32_t kMaxIndex = 10000;

// The names a numbered key list of section holds, up to its count.
std::vector<std::string> NumberedValues(const IniFile& ini, const std::string& section, const std::string& countKey,
                                        const std::string& prefix) {
  const int32_t count =
      std::min({ini.ReadInteger(section, countKey, 0), ini.HighestNumberedKey(section, prefix) + 1, kMaxIndex});
  std::vector<std::string> values;
  for (int32_t i = 0; i < count; ++i)
    if (auto value = ini.ReadString(section, prefix + std::to_string(i), ""); !value.empty())
      values.push_back(std::move(value));
  return values;
}

// Every file section of every version section, each once.
std::vector<std::string> FileSections(const IniFile& ini) {
  std::vector<std::string> sections;
  std::set<std::string> seen;
  for (const auto& version : NumberedValues(ini, "General", "VersionCount", "VersionSection"))
    for (auto& file : NumberedValues(ini, version, "FileCount", "FileSection"))
      if (seen.insert(ToLowerAscii(file)).second) sections.push_back(std::move(file));
  return sections;
}

bool IsSymlink(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

// The first symbolic link on the way from folder down to path (which lies
// inside it); empty when there is none. Signing follows no link: a link
// would hash and sign whatever it points to, inside the folder or not.
std::string LinkOnTheWay(const std::string& folder, const std::string& path) {
  fs::path walked(folder);
  for (const auto& piece : fs::path(path).lexically_relative(folder)) {
    walked /= piece;
    if (IsSymlink(walked)) return walked.string();
  }
  return {};
}

SignedDescriptorReport SignOne(const std::string& folder, const fs::path& path, const MinisignSecretKey& key) {
  SignedDescriptorReport report{.Name = path.filename().string(), .Hashed = {}, .Error = {}};
  const std::string signature = path.string() + kSignatureSuffix;
  if (IsSymlink(signature)) {
    report.Error = signature + " is a symbolic link; remove it, the signature is written in its place";
    return report;
  }
  IniFile ini(path.string());
  ini.BeginUpdate();
  for (const auto& section : FileSections(ini)) {
    const std::string target = ini.ReadString(section, "Target", "");
    const auto archive = ConfinedTarget(target, folder, "");
    if (!archive) {
      report.Error = "[" + section + "] Target " + target + " lies outside " + folder;
      return report;
    }
    if (const auto link = LinkOnTheWay(folder, *archive); !link.empty()) {
      report.Error = "[" + section + "] names " + *archive + ", but " + link +
                     " is a symbolic link; put the file itself in the folder";
      return report;
    }
    std::error_code error;
    if (!fs::is_regular_file(*archive, error)) {
      report.Error = "[" + section + "] names " + *archive + ", which is not in the folder";
      return report;
    }
    ini.WriteString(section, "Sha256", Sha256OfPath(*archive));
    report.Hashed.push_back(*archive);
  }
  ini.EndUpdate();
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string comment = "timestamp:" + std::to_string(now.count()) + "\tfile:" + report.Name;
  const auto descriptor = ReadWholeFile(path.string());
  if (!descriptor) throw std::runtime_error("Cannot read " + path.string());
  // Through a piece beside it: a reader never sees half a signature.
  StoreIfChanged(signature, SignMinisign(key, *descriptor, comment));
  return report;
}

bool NamedAsDescriptor(const std::string& name) {
  return name.size() > 4 && ToLowerAscii(name.substr(name.size() - 4)) == ".ini";
}

// Why a "*.ini" entry of the folder is not signed although it may be meant
// as a descriptor; empty when it is signed (or is no descriptor at all).
// A link is refused without being read: where it points is not ours to write.
std::optional<std::string> Refusal(const fs::directory_entry& entry) {
  std::error_code error;
  if (entry.is_symlink(error)) return "it is a symbolic link; put the descriptor itself in the folder";
  if (!entry.is_regular_file(error) || !IniFile(entry.path().string()).SectionExists("General")) return std::nullopt;
  if (HasControlCharacter(entry.path().filename().string()))
    return "its name holds a control character, which would end up in its signature; rename it";
  return std::string();
}

}  // namespace

std::vector<SignedDescriptorReport> SignSource(const std::string& folder, const MinisignSecretKey& key,
                                               const std::function<void(const std::string& name)>& onDescriptor) {
  std::error_code error;
  std::vector<std::pair<fs::path, std::string>> descriptors;  // with why each is refused, if it is
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (NamedAsDescriptor(it->path().filename().string()))
      if (auto refusal = Refusal(*it)) descriptors.emplace_back(it->path(), std::move(*refusal));
  if (error) throw std::runtime_error("Cannot read the folder " + folder + ": " + error.message());
  std::sort(descriptors.begin(), descriptors.end());
  std::vector<SignedDescriptorReport> reports;
  for (const auto& [path, refusal] : descriptors) {
    const std::string shownName = ShowingControlCharacters(path.filename().string());
    if (onDescriptor) onDescriptor(shownName);
    if (!refusal.empty()) {
      reports.push_back({.Name = shownName, .Hashed = {}, .Error = refusal});
      continue;
    }
    try {
      reports.push_back(SignOne(folder, path, key));
    } catch (const std::exception& failure) {
      reports.push_back({.Name = shownName, .Hashed = {}, .Error = failure.what()});
    }
  }
  return reports;
}

}  // namespace devlift
