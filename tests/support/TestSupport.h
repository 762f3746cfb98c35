#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace devlift::test {

// A fresh folder under the system temp directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path + "/" + name.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// A child process started from an argument vector; its standard output is a
// pipe the test reads line by line. Killed and reaped with the object.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Next line of standard output without its line end; empty after the time-out or at the end.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the child to end; its exit code, or -1 after the time-out.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool reaped_ = false;
};

// Result of running a program to its end.
struct RunResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};
RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {},
                     const std::string& input = {}, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Environment given by CTest: the source tree, the folder of the built programs, the Python with Debian's modules.
std::string SourceDir();
std::string BinDir();
std::string Python();

// size bytes of a fixed pseudo-random sequence per seed: file content that no
// shifted or cut copy matches.
std::string RandomBytes(size_t size, unsigned seed);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// True when something (file, folder, link) is at the path.
bool Exists(const std::string& path);
// The file's text once a whole line has been written to it (it ends with
// '\n'); empty after the time-out.
std::string WaitForLine(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace devlift::test
