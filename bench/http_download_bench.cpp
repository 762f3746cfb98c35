// Download throughput of TUpdater against curl's command-line tool, both
// fetching the same file from the same loopback server in the same run, and
// the peak memory of each download (the file streams, so it must not grow
// with the file).
//
//   http_download_bench [--mib N] [--runs N]      (default 256 MiB, 3 runs)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "updater/Updater.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One download's result. The peak comes from ru_maxrss, which Linux counts in KiB, and the other
// two fields mean something only when ok is true.
struct Measure {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

std::string SourceDir() {
  if (const char* dir = std::getenv("DEVLIFT_SOURCE_DIR")) return dir;
  return fs::path(__FILE__).parent_path().parent_path().string();
}

// Fills the file from a xorshift generator with a fixed seed, so each run serves the same bytes.
// The seed must not be 0, because the generator would then give nothing but zeros.
void MakeFile(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  uint32_t x = 2463534242u;
  for (size_t written = 0; written < bytes;) {
    for (auto& c : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    // Cuts the last block to what is left: 1.5 MiB is written as 1 MiB and then 0.5 MiB.
    size_t n = std::min(block.size(), bytes - written);
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The test update server on a free port; its pid and port.
pid_t StartServer(const std::string& root, int& port) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::string script = SourceDir() + "/tests/fakes/http_server.py";
    execl("/usr/bin/python3", "python3", script.c_str(), "--root", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Without this close, the read below would never see the end of the pipe if the server died
  // before printing its port.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the test server did not start");
  port = std::stoi(line.substr(5));
  return pid;
}

// Runs body in a child process; its wall time and peak resident memory.
template <typename Body>
Measure InChild(Body body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double seconds = body();
    ssize_t ignored = write(fds[1], &seconds, sizeof seconds);
    (void)ignored;
    // Leaves without unwinding into the caller's code, which belongs to the parent: the child must
    // not go on to run the rest of the bench.
    _exit(seconds >= 0 ? 0 : 1);
  }
  close(fds[1]);
  Measure measure;
  // Blocks until the child reports. If it dies first, the closed pipe gives 0 bytes and the size
  // test below marks the run as failed.
  ssize_t got = read(fds[0], &measure.seconds, sizeof measure.seconds);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and fills in the resource usage of that child alone, where getrusage
  // would combine all children waited for.
  wait4(pid, &status, 0, &usage);
  measure.peakKiB = usage.ru_maxrss;
  measure.ok = got == sizeof measure.seconds && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return measure;
}

Measure UpdaterDownload(const std::string& descriptorUrl, const std::string& config, const std::string& target,
                        size_t bytes) {
  // A file left by an earlier run would otherwise pass the size check.
  fs::remove(target);
  return InChild([&]() -> double {
    // Set inside the child, so the parent's environment stays as it was.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    devlift::TUpdater updater(config + "/");
    updater.SetCurrentVersion("1.0");
    updater.UpdateFile = config + "/Devlift.ini";
    updater.URL = descriptorUrl;
    updater.StartProcess = [](const std::string&, const std::vector<std::string>&) {};
    // The descriptor names its target by an absolute path in the bench's folder.
    updater.AbsoluteTargetRoot = fs::path(target).parent_path().string();
    uint64_t events = 0;
    updater.OnProgress = [&](devlift::TUpdater*, uint32_t) { ++events; };
    // An exception that left the body would unwind the child into main's handler, which stops the
    // server and deletes the folder the parent is still using.
    try {
      if (!updater.CheckForUpdate()) return -1;
      // The clock starts after the check for an update, so fetching and reading the descriptor is
      // not part of the time.
      auto start = Clock::now();
      if (!updater.DownloadUpdate()) return -1;
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // A download counts only if the file has its full size and progress was reported at least
      // once.
      return fs::file_size(target) == bytes && events > 0 ? seconds : -1;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "TUpdater: %s\n", error.what());
      return -1;
    }
  });
}

Measure CurlDownload(const std::string& url, const std::string& target, size_t bytes) {
  fs::remove(target);
  Measure measure;
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // With -f an HTTP error status makes curl exit with a failure code instead of saving the error
    // page as the file.
    execlp("curl", "curl", "-s", "-f", "-o", target.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  measure.peakKiB = usage.ru_maxrss;
  std::error_code ec;
  measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::file_size(target, ec) == bytes;
  return measure;
}

// Takes the shortest time but the highest peak, which may come from different runs: 2.0 s with
// 9000 KiB and 1.8 s with 9500 KiB give 1.8 s and 9500 KiB. One failed run fails the whole set,
// and so does an empty one.
Measure Best(const std::vector<Measure>& runs) {
  Measure best{1e300, 0, false};
  for (const auto& run : runs) {
    if (!run.ok) return run;
    if (run.seconds < best.seconds) best.seconds = run.seconds;
    best.peakKiB = std::max(best.peakKiB, run.peakKiB);
    best.ok = true;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 256;
  int runs = 3;
  // Options are read in pairs of name and value. Unknown names are skipped with their values, a
  // last name without a value is ignored, and "--runs 0" becomes 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const size_t bytes = mib << 20;

  std::string pattern = (fs::temp_directory_path() / "devlift-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real folder
  // afterwards.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  fs::create_directories(dir / "served");
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "out");
  pid_t server = -1;
  int exitCode = 0;
  try {
    MakeFile(dir / "served/big.bin", bytes);
    MakeFile(dir / "served/small.bin", 1 << 20);
    int port = 0;
    server = StartServer((dir / "served").string(), port);
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    // Writes a descriptor with one section and one file, and returns its URL. LatestVersion 2.0
    // lies above the 1.0 that UpdaterDownload sets as current. The temporary stream closes at the
    // end of its statement, so the file is complete before anyone asks for it.
    auto descriptor = [&](const std::string& name, const std::string& file, size_t size) {
      std::ofstream(dir / "served" / name)
          << "[General]\nLatestVersion=2.0\nVersionCount=1\nVersionSection0=All\n"
             "[All]\nMask=*\nFileCount=1\nFileSection0=F\n[F]\nSource="
          << base << file << "\nTarget=" << (dir / "out" / file).string() << "\nSize=" << size << "\n";
      return base + name;
    };
    const std::string bigDescriptor = descriptor("big.ini", "big.bin", bytes);
    const std::string smallDescriptor = descriptor("small.ini", "small.bin", 1 << 20);
    const std::string config = (dir / "config").string();
    // Must be the path the descriptor names as Target, since UpdaterDownload checks the size
    // there.
    const std::string updaterTarget = (dir / "out/big.bin").string();
    const std::string curlTarget = (dir / "out/curl.bin").string();

    // Warm the page cache and the server once; the figures come after.
    CurlDownload(base + "big.bin", curlTarget, bytes);

    std::vector<Measure> updaterRuns, curlRuns;
    // The two take turns, so a change in the machine's load falls on both rather than on one.
    for (int i = 0; i < runs; ++i) {
      updaterRuns.push_back(UpdaterDownload(bigDescriptor, config, updaterTarget, bytes));
      curlRuns.push_back(CurlDownload(base + "big.bin", curlTarget, bytes));
    }
    // The 1 MiB download is the baseline for memory: its peak is subtracted from the big file's to
    // show growth with size.
    const Measure small = UpdaterDownload(smallDescriptor, config, (dir / "out/small.bin").string(), 1 << 20);
    const Measure updater = Best(updaterRuns), curl = Best(curlRuns);
    if (!updater.ok || !curl.ok || !small.ok) {
      std::fprintf(stderr, "a download failed (TUpdater %s, curl %s, small %s)\n", updater.ok ? "ok" : "failed",
                   curl.ok ? "ok" : "failed", small.ok ? "ok" : "failed");
      exitCode = 1;
    } else {
      auto rate = [&](const Measure& m) { return static_cast<double>(mib) / m.seconds; };
      std::printf("HTTP download of %zu MiB from %s (loopback, test server), best of %d\n", mib, base.c_str(), runs);
      std::printf("%-22s %10s %12s %12s\n", "", "time", "throughput", "peak RSS");
      std::printf("%-22s %8.2f s %7.1f MiB/s %8.1f MiB\n", "TUpdater", updater.seconds, rate(updater),
                  updater.peakKiB / 1024.0);
      std::printf("%-22s %8.2f s %7.1f MiB/s %8.1f MiB\n", "curl -o", curl.seconds, rate(curl), curl.peakKiB / 1024.0);
      std::printf("throughput ratio TUpdater / curl: %.2f (curl's time includes starting its process)\n",
                  rate(updater) / rate(curl));
      std::printf("TUpdater peak RSS: %.1f MiB for %zu MiB, %.1f MiB for 1 MiB (growth %.1f MiB)\n",
                  updater.peakKiB / 1024.0, mib, small.peakKiB / 1024.0, (updater.peakKiB - small.peakKiB) / 1024.0);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "http_download_bench: %s\n", error.what());
    exitCode = 1;
  }
  // Reached after success and after a caught exception alike; server is still -1 if none was
  // started.
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return exitCode;
}
