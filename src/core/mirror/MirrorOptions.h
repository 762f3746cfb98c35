#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "updater/UpdateSource.h"

namespace devlift {

// A descriptor as the server sent it, before it is stored.
struct FetchedDescriptor {
  std::string Name;                      // e.g. "CV110.ini"
  std::string Bytes;                     // the whole file
  std::optional<std::string> Signature;  // "<Name>.minisig" as sent; nullopt when the server has none
};

// One archive a descriptor lists, and where the copy keeps it.
struct MirrorArchive {
  std::string Descriptor;      // the descriptor's file name
  std::string DescriptorPath;  // its stored copy in the folder
  std::string FileSection;     // the file section that lists the archive
  std::string Source;          // the http address it is fetched from
  std::string Target;          // as the descriptor writes it
  std::string Path;            // where it lies in the folder
  int32_t Size = 0;            // what the descriptor states; 0 when nothing
};

// Where checks of what is fetched plug in: one call per descriptor and one
// per archive. A check refuses by throwing a std::exception, whose message
// is reported; an unset check accepts everything.
struct MirrorChecks {
  // Every descriptor fetched, before it and its signature are stored. A
  // refused descriptor is not stored and none of its archives is fetched.
  std::function<void(const FetchedDescriptor& descriptor)> Descriptor;
  // Every archive that is to stay. After a download: file is the complete
  // piece beside archive.Path, already opened with the archive password;
  // refused, it is removed. For a file in place that the server reports
  // unchanged: file is archive.Path; refused, it is fetched again.
  std::function<void(const MirrorArchive& archive, const std::string& file)> Archive;
};

// What is being transferred, for a progress display.
struct MirrorProgress {
  std::function<void(const std::string& text)> Stage;
  std::function<void(uint64_t position, uint64_t size)> Bytes;  // size 0 when unknown
};

// Raised by Pump to stop the whole run; the piece being written is removed.
class MirrorInterrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server a mirror copies from, and where to. Only UpdateServerBase and
// the proxy are read: a mirror copies from the server, and a trusted key
// works through Checks (SignedSourceChecks).
struct MirrorOptions : UpdateSource {
  std::string Folder;
  std::vector<int> Models;  // DeviceModel numbers, in the order reported
  std::string ArchivePassword;
  long IdleTimeoutSeconds = 30;
  MirrorChecks Checks;
  MirrorProgress Progress;
  std::function<void()> Pump;  // runs while a request waits
};

}  // namespace devlift
