#pragma once

#include <string>

#include "mirror/MirrorOptions.h"
#include "mirror/MirrorSummary.h"

namespace devlift {

class HttpClient;

// Brings one archive of the copy up to date: leaves a file in place that the
// server reports unchanged, otherwise downloads it to a piece beside its
// path, tests it with the archive password and the archive check, and only
// then gives it its name (and the server's time). A piece that fails is
// removed; an older file at the path stays as it was.
class ArchiveFetcher {
 public:
  ArchiveFetcher(HttpClient& http, const MirrorOptions& options) : http_(http), options_(options) {}
  // Raises only MirrorInterrupted; every other problem is the outcome's Error.
  ArchiveOutcome Fetch(const MirrorArchive& archive);

 private:
  // The file at the archive's path has the server's size and time (the
  // descriptor's size when the server states none) and passes the check.
  bool IsCurrent(const MirrorArchive& archive);
  // Downloads, tests and names the file; its size. Raises on any failure.
  uint64_t Download(const MirrorArchive& archive);
  void Test(const MirrorArchive& archive, const std::string& piece) const;

  HttpClient& http_;
  const MirrorOptions& options_;
};

}  // namespace devlift
