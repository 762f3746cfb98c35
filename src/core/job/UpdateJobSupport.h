#pragma once

// What the update job's stage files share; used by nothing outside the job.

#include <cstddef>
#include <cstdint>
#include <string>

namespace devlift::jobsupport {

inline constexpr char kInterrogationPrefix[] = "Checking current version of device\n";
inline constexpr char kUpdatingPrefix[] = "Updating device\n";
inline constexpr size_t kDataBufSize = 512;
// The device's own files (boot, markers, the activation listing) are a few
// KiB; its report a few dozen lines. Anything far beyond is a faulty peer.
inline constexpr uint64_t kSmallFileLimit = 1 << 20;

bool FileExists(const std::string& path);
void DeleteIfExists(const std::string& path);
// A progress caption on one line: "Updating device\nUploading x" -> "Updating device: Uploading x".
std::string OneLine(const std::string& caption);
// "The update is uploaded. Do you want to activate the update now? …", naming each device family.
std::string ActivationQuestion();

}  // namespace devlift::jobsupport
