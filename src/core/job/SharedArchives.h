#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/UnZipper.h"

namespace devlift {

// Archives that many jobs of one run need (a fleet): each is fetched and
// unpacked once, by the first job that asks for it; the others wait for that
// one and upload from the same read-only copy. A failure reaches exactly the
// jobs that asked for the same archive.
class SharedArchives {
 public:
  struct Unpacked {
    std::string Folder;               // the members, read-only
    std::vector<TAbZipItem> Members;  // in archive order
    std::string ArchiveName;          // the archive's file name
    std::string ArchiveSha256;        // of the archive bytes that were unpacked
  };
  // Fetches and unpacks into.Folder; fills in the rest.
  using Unpack = std::function<void(Unpacked& into)>;

  // folder: where the unpacked copies go, one sub-folder each; removed with the object.
  explicit SharedArchives(std::string folder);
  ~SharedArchives();
  SharedArchives(const SharedArchives&) = delete;
  SharedArchives& operator=(const SharedArchives&) = delete;

  // The archive known as key (its address, or its path in a local folder).
  // Raises what unpack raised, for every caller of that key.
  std::shared_ptr<const Unpacked> Get(const std::string& key, const Unpack& unpack);

 private:
  std::string folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_future<std::shared_ptr<const Unpacked>>> archives_;
};

}  // namespace devlift
