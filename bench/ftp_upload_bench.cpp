// Upload throughput of the FTP client against curl's command-line tool
// (curl -T), both storing the same file on the same simulated device.
//
//   ftp_upload_bench [MiB]        (default 256)
//
// Prints MiB/s for each and the ratio; best of two rounds, passive and active.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ftp/AsioFtpClient.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-pw";

// An empty DEVLIFT_SOURCE_DIR counts as unset. The fallback drops two parts of this file's path,
// the file name and then "bench", which leaves the root of the source tree.
fs::path SourceDir() {
  if (const char* dir = std::getenv("DEVLIFT_SOURCE_DIR"); dir && *dir) return dir;
  return fs::path(__FILE__).parent_path().parent_path();
}

// The simulated device, killed with the object.
class Device {
 public:
  // Starts the simulator as a child process and blocks until its first output line, "PORT n",
  // arrives over the pipe. Once the constructor returns, the port is known and uploads can begin.
  explicit Device(const fs::path& root) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::string script = (SourceDir() / "tests/fakes/sim_device.py").string();
    pid_ = fork();
    if (pid_ == 0) {
      // Standard output becomes the child's copy of the pipe's write end, so both original
      // descriptors can be closed before the exec.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl("/usr/bin/python3", "python3", script.c_str(), "--root", root.c_str(), "--user", kUser, "--password",
            kPassword, static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the parent's exit handlers and stdio buffers,
      // which the fork copied.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives fgets an end of file
    // instead of a wait without end.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char first[64] = {};
    if (!lines || !fgets(first, sizeof first, lines) || std::string(first).rfind("PORT ", 0) != 0)
      throw std::runtime_error("simulated device did not start");
    // The offset 5 skips "PORT ", so "PORT 2121" gives 2121; atoi stops at the line break.
    port_ = std::atoi(first + 5);
    // The stream stays open for the object's life, since the device's later writes to standard
    // output would fail on a pipe without a reader.
    stdout_ = lines;
  }
  ~Device() {
    kill(pid_, SIGKILL);
    // Reaps the killed child, so that no zombie stays behind.
    waitpid(pid_, nullptr, 0);
    if (stdout_) fclose(stdout_);
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  FILE* stdout_ = nullptr;
};

// Runs a command found through PATH and waits for it. Gives its exit code, 127 if it could not be
// started, or -1 if a signal ended it.
int Run(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    // execvp takes pointers to non-const char but leaves the strings alone; argv owns them until
    // the exec replaces the process.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Seconds for our client's whole session (login, store, quit), as curl's run
// is timed; negative on failure.
double ClientUpload(int port, bool passive, const fs::path& file, const std::string& remote) {
  auto start = Clock::now();
  devlift::AsioFtpClient client;
  client.HostName = "127.0.0.1:" + std::to_string(port);
  client.UserName = kUser;
  client.PassWord = kPassword;
  client.Passive = passive;
  client.BufSize = 512;  // what the update job sets
  if (!client.Connect()) {
    std::fprintf(stderr, "connect: %s\n", client.ErrorMessage().c_str());
    return -1;
  }
  client.LocalFileName = file.string();
  client.HostFileName = remote;
  bool ok = client.Put();
  if (!ok) std::fprintf(stderr, "put: %s\n", client.ErrorMessage().c_str());
  // Quit comes before the clock is read, so the end of the session counts towards the time, as it
  // does for curl.
  client.Quit();
  auto took = Clock::now() - start;
  return ok ? std::chrono::duration<double>(took).count() : -1;
}

double CurlUpload(int port, bool passive, const fs::path& file, const std::string& remote) {
  std::string url =
      "ftp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(port) + "/" + remote;
  std::vector<std::string> argv = {"curl", "-sS", "-T", file.string(), url};
  if (!passive) argv.insert(argv.begin() + 1, {"--ftp-port", "127.0.0.1"});
  auto start = Clock::now();
  int code = Run(argv);
  auto took = Clock::now() - start;
  if (code != 0) std::fprintf(stderr, "curl exited with %d\n", code);
  return code == 0 ? std::chrono::duration<double>(took).count() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and so ends in the usage message.
  const uintmax_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  if (mib == 0) {
    std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
    return 2;
  }
  fs::path work = fs::temp_directory_path() / ("devlift-ftp-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "device");
  fs::path file = work / "upload.bin";
  {
    std::vector<char> block(1 << 20);
    // The fixed seed gives the same file contents on every run.
    std::mt19937 random(7);
    for (auto& b : block) b = static_cast<char>(random());
    std::ofstream out(file, std::ios::binary);
    for (uintmax_t i = 0; i < mib; ++i) {
      block[0] = static_cast<char>(i);  // no two MiB alike
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const uintmax_t bytes = fs::file_size(file);
  int failures = 0;
  {
    // The inner scope ends the device before its root folder is removed below.
    Device device(work / "device");
    std::printf("Uploading %ju MiB to the simulated device on 127.0.0.1:%d (best of 2 rounds)\n", mib, device.Port());
    for (bool passive : {true, false}) {
      double client = -1, curl = -1;
      for (int round = 0; round < 2; ++round) {
        for (bool ours : {true, false}) {
          std::string remote = ours ? "client.bin" : "curl.bin";
          double took = ours ? ClientUpload(device.Port(), passive, file, remote)
                             : CurlUpload(device.Port(), passive, file, remote);
          std::error_code ec;
          // The size on the device's disk must match too. A missing file makes file_size return
          // the largest uintmax_t, which fails the comparison.
          if (took > 0 && fs::file_size(work / "device" / remote, ec) != bytes) took = -1;
          // Removed after each upload, so that a leftover from one round cannot pass the size
          // check of the next.
          fs::remove(work / "device" / remote, ec);
          if (took <= 0) {
            ++failures;
            continue;
          }
          // A negative best means no time yet. Rounds of 2.0 s and 1.6 s leave 1.6; a failed round
          // never gets here, but still makes the exit code 1.
          double& best = ours ? client : curl;
          if (best < 0 || took < best) best = took;
        }
      }
      const char* mode = passive ? "passive" : "active";
      if (client <= 0 || curl <= 0) {
        std::printf("%-8s upload failed (see above)\n", mode);
        continue;
      }
      // 256 MiB stored in 0.5 s gives 512 MiB/s.
      double clientRate = static_cast<double>(bytes) / (1024.0 * 1024.0) / client;
      double curlRate = static_cast<double>(bytes) / (1024.0 * 1024.0) / curl;
      std::printf("%-8s client (BufSize 512): %8.1f MiB/s   curl -T: %8.1f MiB/s   ratio client/curl: %.2f\n", mode,
                  clientRate, curlRate, clientRate / curlRate);
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return failures ? 1 : 0;
}
