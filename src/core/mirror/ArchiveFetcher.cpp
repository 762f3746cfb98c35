/*
 * Decides for one archive whether the file in place can stay, and replaces it if not. Fetch asks
 * IsCurrent first and calls Download only when the answer is no. Download writes a piece, has Test
 * read it back and then renames it over the old file. Both requests go through one shared HTTP
 * client, so the server's time has to be taken from its last response before another request is
 * made.
 */
#include "mirror/ArchiveFetcher.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "archive/UnZipper.h"
#include "files/DownloadLimits.h"
#include "files/Files.h"
#include "http/HttpClient.h"
#include "text/TextRoutines.h"

namespace devlift {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string FileName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

ArchiveOutcome ArchiveFetcher::Fetch(const MirrorArchive& archive) {
  ArchiveOutcome outcome{.Archive = archive, .State = ArchiveState::Failed, .Bytes = 0, .Error = ""};
  try {
    if (IsCurrent(archive)) {
      outcome.State = ArchiveState::Unchanged;
      outcome.Bytes = StampOf(archive.Path)->Size;
      return outcome;
    }
    outcome.Bytes = Download(archive);
    outcome.State = ArchiveState::Fetched;
  } catch (const MirrorInterrupted&) {
    // MirrorInterrupted is itself a std::exception, so without this earlier handler an
    // interruption would be recorded as one failed archive and the run would go on.
    throw;
  } catch (const std::exception& error) {
    outcome.Error = error.what();
  }
  return outcome;
}

bool ArchiveFetcher::IsCurrent(const MirrorArchive& archive) {
  const auto stamp = StampOf(archive.Path);
  if (!stamp) return false;
  HttpResponseInfo server;
  try {
    server = http_.Head(archive.Source);
  } catch (const HttpError&) {
    // A server that answers no HEAD still answers the GET, which tells what is wrong.
    return false;
  }
  // A stated length wins, even 0; then the descriptor's size, if above 0. With no stated length
  // and a descriptor size of 5000, a local file of 5000 bytes passes this test; with neither
  // known, size is -1 and the archive is downloaded.
  const int64_t size = server.ContentLength >= 0 ? server.ContentLength : archive.Size > 0 ? archive.Size : -1;
  if (size < 0 || static_cast<uint64_t>(size) != stamp->Size) return false;
  // A negative time means there is none to compare, so the size decides alone. Equality works
  // because Download stamps the file with the server's time.
  if (server.LastModified >= 0 && server.LastModified != stamp->Modified) return false;
  if (!options_.Checks.Archive) return true;
  try {
    options_.Checks.Archive(archive, archive.Path);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

uint64_t ArchiveFetcher::Download(const MirrorArchive& archive) {
  if (options_.Progress.Stage) options_.Progress.Stage("Downloading " + FileName(archive.Path));
  std::error_code ec;
  fs::create_directories(fs::path(archive.Path).parent_path(), ec);
  RequireFreeSpace(fs::path(archive.Path).parent_path().string(),
                   archive.Size > 0 ? static_cast<uint64_t>(archive.Size) : 0, FileName(archive.Path));
  const std::string piece = archive.Path + ".part";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(piece.c_str(), "wb"));
  if (!file) throw std::runtime_error("Cannot write " + piece + ": " + std::strerror(errno));
  // Whatever ends the download early, the piece goes with it.
  struct RemoveUnlessKept {
    const std::string& path;
    bool kept = false;
    ~RemoveUnlessKept() {
      if (!kept) std::remove(path.c_str());
    }
  } guard{piece};
  uint64_t received = 0;
  const uint64_t expected = archive.Size > 0 ? static_cast<uint64_t>(archive.Size) : 0;
  // A limit of 0 switches the check in the callback off. The check runs before the write, so the
  // piece never grows past the limit.
  const uint64_t limit = DownloadLimit(archive.Size);
  http_.Get(archive.Source,
            [&](const char* data, size_t length) {
              // A server that sends far more than the descriptor states is not sending that file.
              if (limit && received + length > limit)
                throw std::runtime_error(OversizeMessage(RedactUrl(archive.Source), archive.Size));
              if (std::fwrite(data, 1, length, file.get()) != length)
                throw std::runtime_error("Cannot write " + piece + ": " + std::strerror(errno));
              received += length;
              if (options_.Progress.Bytes) options_.Progress.Bytes(received, expected);
            },
            {});
  // Buffered bytes may be written only at the close, so a full disk can first show here. release()
  // keeps the deleter from closing the file twice, and Test needs the piece complete on disk.
  if (std::fclose(file.release()) != 0) throw std::runtime_error("Cannot write " + piece + ": " + std::strerror(errno));
  Test(archive, piece);
  if (const int64_t modified = http_.LastResponse().LastModified; modified >= 0) SetModified(piece, modified);
  // The piece lies in the same folder as its target, so this is a plain rename that replaces an
  // older file in one step. Until it succeeds the guard still removes the piece.
  if (std::rename(piece.c_str(), archive.Path.c_str()) != 0)
    throw std::runtime_error("Cannot store " + archive.Path + ": " + std::strerror(errno));
  guard.kept = true;
  return received;
}

void ArchiveFetcher::Test(const MirrorArchive& archive, const std::string& piece) const {
  try {
    TAbUnZipper unzipper;
    unzipper.SetFileName(piece);
    unzipper.Password = options_.ArchivePassword;
    unzipper.TestFiles();
  } catch (const ArchiveError& error) {
    // Named as the server offers it: the piece is gone when this is read.
    throw ArchiveError(ReplaceAll(error.what(), piece, archive.Source) + "; not kept");
  }
  // Runs after the archive test, and its exception passes on unaltered. Download then ends before
  // the rename, so the older file stays.
  if (options_.Checks.Archive) options_.Checks.Archive(archive, piece);
}

}  // namespace devlift
