#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The entry point of every fuzz target (libFuzzer's name).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Stops the run with a message when a property of the code under test does
// not hold: the fuzzer keeps the input that did it.
#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::devlift::fuzz::CheckFailed(#condition, __FILE__, __LINE__))

namespace devlift::fuzz {

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// The input as a file that parsers open by path: a file in memory, reached
// through /proc/self/fd, closed with the object.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A folder of this process for targets that write files, in memory where
// the system offers it (/dev/shm), emptied by Clear().
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name);
  ~ScratchFolder();
  const std::string& Path() const { return path_; }
  void Clear() const;

 private:
  std::string path_;
};

}  // namespace devlift::fuzz
