/*
 * Runs unpack for the first caller of a key and hands its result, or its exception, to later
 * callers through a shared future. The mutex covers the map but not the unpacking, so different
 * keys can unpack at the same time. Entries stay in the map, failed ones too, so a key that failed
 * is not tried again.
 */
#include "job/SharedArchives.h"

#include <filesystem>

#include "text/Strings.h"

namespace fs = std::filesystem;

namespace devlift {

namespace {

// Jobs upload from the copy; none may change it for the others.
void MakeReadOnly(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file(ec))
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
}

}  // namespace

SharedArchives::SharedArchives(std::string folder) : folder_(WithTrailingSeparator(std::move(folder))) {}

SharedArchives::~SharedArchives() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::shared_ptr<const SharedArchives::Unpacked> SharedArchives::Get(const std::string& key, const Unpack& unpack) {
  std::promise<std::shared_ptr<const Unpacked>> promise;
  std::shared_future<std::shared_ptr<const Unpacked>> pending;
  std::string folder;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = archives_.find(key); found != archives_.end()) {
      pending = found->second;
    } else {
      // No entry is erased, so the map's size, read under the lock, is an unused number: the first
      // key gets sub-folder 0, the next one 1.
      folder = folder_ + std::to_string(archives_.size());
      archives_.emplace(key, promise.get_future().share());
    }
  }
  // Another job fetches this one: wait for its result, or its error.
  if (pending.valid()) return pending.get();
  try {
    fs::create_directories(folder);
    auto unpacked = std::make_shared<Unpacked>();
    unpacked->Folder = folder;
    unpack(*unpacked);
    // Done before set_value, so that waiting jobs find the files already read-only.
    MakeReadOnly(folder);
    promise.set_value(unpacked);
    return unpacked;
  } catch (...) {
    promise.set_exception(std::current_exception());
    throw;
  }
}

}  // namespace devlift
