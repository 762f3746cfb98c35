/*
 * Gives the tests temp folders, child processes and small file helpers on top of POSIX calls.
 * ChildProcess keeps a program running and hands out its output line by line through a pipe, while
 * RunProgram runs one to its end with its three standard streams in files. Both put the child in a
 * process group of its own, so that killing the group also reaches processes the child started and
 * left in it.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace devlift::test {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as not set.
  return value && *value ? value : fallback;
}

// The pointers lead into items, which must stay alive and unchanged until execvp; the closing null
// marks the end of the vector for it.
std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

void ApplyEnv(const std::map<std::string, std::string>& extraEnv) {
  for (const auto& [key, value] : extraEnv) {
    // {"-HOME", ""} removes HOME, while {"HOME", ""} sets it to an empty string. Keys must not be
    // empty.
    if (value.empty() && key.front() == '-')
      unsetenv(key.c_str() + 1);
    else
      setenv(key.c_str(), value.c_str(), 1);
  }
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "devlift-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& name) const { return path_ + "/" + name; }

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = argv;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A server outlives no test: a crashed test would leave it holding the
    // output pipe, and the test runner would wait for it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come, so the child checks
    // that it still has the same parent.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    setpgid(0, 0);
    ApplyEnv(extraEnv);
    auto cargs = CStrings(args);
    execvp(cargs[0], cargs.data());
    _exit(127);
  }
  // While the parent held the write end open, read would never report the end of the child's
  // output.
  close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  Kill();
  if (out_ >= 0) close(out_);
}

// Bytes read past a line end wait in buffer_ for the next call: "ab\ncd" returns "ab" and keeps
// "cd". A partial line also stays there on a time-out, but at the end of the output it is returned
// as the last line. An empty result can also be an empty line.
std::string ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return {};
    pollfd pfd{out_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the deadline check at the top.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      std::string rest;
      rest.swap(buffer_);
      return rest;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child was reaped earlier and its exit code is not stored, so a later call gets -1 at once.
  return -1;
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !reaped_) {
    kill(-pid_, SIGKILL);
    // The child may not have reached setpgid yet, in which case the group does not exist and only
    // this call hits it.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Once reaped, the pid can be given to another process, so it must not be signalled again.
    reaped_ = true;
  }
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                     const std::string& input, std::chrono::milliseconds timeout) {
  // With files instead of pipes the child can write any amount without blocking on a reader.
  TempDir dir;
  std::string outPath = dir / "out", errPath = dir / "err", inPath = dir / "in";
  WriteFile(inPath, input);
  std::vector<std::string> args = argv;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    setpgid(0, 0);
    ApplyEnv(extraEnv);
    auto cargs = CStrings(args);
    execvp(cargs[0], cargs.data());
    // Reached only when execvp failed; the caller sees exit code 127.
    _exit(127);
  }
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      result.ExitCode = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Output written before a time-out is returned too, together with exit code -1.
  result.Out = ReadFile(outPath);
  result.Err = ReadFile(errPath);
  return result;
}

std::string SourceDir() { return EnvOr("DEVLIFT_SOURCE_DIR", DEVLIFT_DEFAULT_SOURCE_DIR); }
std::string BinDir() { return EnvOr("DEVLIFT_BIN_DIR", DEVLIFT_DEFAULT_BIN_DIR); }
std::string Python() { return EnvOr("DEVLIFT_PYTHON", "/usr/bin/python3"); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // The standard fixes the mt19937 sequence, so a seed gives the same bytes everywhere; the low
  // eight bits of each number are kept.
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string WaitForLine(const std::string& path, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadFile(path);
    // Text without its line end, such as "12" before "12\n", may still be growing. A missing file
    // reads as empty and is waited for as well. The returned text keeps its '\n'.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

}  // namespace devlift::test
