// Seconds the job's unpacking takes on one archive: one member after another
// on one core, and as the job does it (members side by side, the SHA-256
// beside them). Prints "one-core SECONDS" and "job SECONDS"; the update
// bench sets them against `unzip -P` on the same archive.
//
//   unzip_bench ARCHIVE PASSWORD FOLDER
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "archive/UnZipper.h"
#include "job/UnpackArchive.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: unzip_bench ARCHIVE PASSWORD FOLDER\n");
    return 2;
  }
  const std::string archive = argv[1], password = argv[2], folder = argv[3];
  try {
    std::filesystem::remove_all(folder);
    auto start = std::chrono::steady_clock::now();
    {
      devlift::TAbUnZipper unzipper;
      unzipper.SetFileName(archive);
      unzipper.Password = password;
      unzipper.BaseDirectory = folder;
      unzipper.PrepareExtraction();
      for (int i = 0; i < unzipper.Count(); ++i) unzipper.ExtractItem(i);
    }
    std::printf("one-core %.4f\n", Seconds(start));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    start = std::chrono::steady_clock::now();
    devlift::UnpackArchive(devlift::OpenArchiveToRead(archive), archive, password, folder);
    std::printf("job %.4f\n", Seconds(start));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
