// An archive as an update server may send it: listing it never fails but with
// ArchiveError, and extracting it writes nothing outside its folder and no
// more than its limit, whatever names and sizes its headers claim.
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "archive/UnZipper.h"

using namespace devlift;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchFolder scratch("archive");
  const fuzz::MemoryFile file(data, size);
  TAbUnZipper unzipper;
  try {
    unzipper.SetFileName(file.Path());
  } catch (const ArchiveError&) {
    return 0;
  }

  const std::string base = scratch.Path() + "/Data";
  unzipper.Password = "marsh_lotuskeys";
  unzipper.BaseDirectory = base;
  unzipper.MaxExtractBytes = kLimit;
  try {
    unzipper.ExtractFiles("*.*");
  } catch (const ArchiveError&) {
  }
  // Nothing beside the folder, nothing through a link, and no more than the limit.
  uint64_t written = 0;
  for (const auto& entry : fs::directory_iterator(scratch.Path())) FUZZ_CHECK(entry.path() == fs::path(base));
  if (fs::exists(base)) {
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      FUZZ_CHECK(!entry.is_symlink());
      FUZZ_CHECK(entry.path().filename().string().rfind(".devlift-part-", 0) != 0);
      if (entry.is_regular_file()) written += entry.file_size();
    }
  }
  FUZZ_CHECK(written <= kLimit);
  scratch.Clear();
  return 0;
}
