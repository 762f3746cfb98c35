// devlift-cli fleet: check or update a list of devices, several at a time.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "CliCommand.h"
#include "HeadlessJob.h"
#include "fleet/FleetFile.h"
#include "settings/Paths.h"
#include "text/TextRoutines.h"

namespace devlift::cli {

namespace {

std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) {
  gInterrupted = true;
  // A second Ctrl-C ends the program at once.
  std::signal(SIGINT, SIG_DFL);
}

struct DeviceRun {
  FleetDevice Device;
  bool Started = false;
  JobResult Result;
};

// Prints one line per stage change and per ten percent of a transfer, whole lines only.
class FleetReporter {
 public:
  explicit FleetReporter(size_t count) : count_(count) {}

  void Stage(size_t index, const std::string& address, const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "[%zu/%zu] %s  %s\n", index + 1, count_, address.c_str(), text.c_str());
  }

  void Progress(size_t index, const std::string& address, const std::string& what, uint64_t position, uint64_t max,
                int& lastDecile) {
    // A descriptor may state no size or a wrong one: no percentage then.
    if (max == 0 || position > max) return;
    const int decile = static_cast<int>(position * 10 / max);
    if (decile == lastDecile) return;
    lastDecile = decile;
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "[%zu/%zu] %s  %s  %d%%\n", index + 1, count_, address.c_str(), what.c_str(), decile * 10);
  }

 private:
  size_t count_;
  std::mutex mutex_;
};

std::string Arrow(const std::string& before, const std::string& after) {
  return before == after || after.empty() ? before : before + " -> " + after;
}

void PrintTable(const std::vector<DeviceRun>& runs) {
  struct Row {
    std::string cells[6];
  };
  std::vector<Row> rows;
  rows.push_back({{"DEVICE", "MODEL", "OS VERSION", "APPLICATION VERSION", "OUTCOME", "ERROR"}});
  for (const auto& run : runs) {
    const UpdateJobRecord& r = run.Result.Record;
    const bool updated = run.Result.Outcome == "updated";
    rows.push_back({{run.Device.Address, r.ModelName,
                     Arrow(r.OsVersion, updated && r.OsUpdateAvailable ? r.OsLatestVersion : ""),
                     Arrow(r.AppVersion, updated && r.AppUpdateAvailable ? r.AppLatestVersion : ""),
                     run.Result.Outcome, ReplaceAll(run.Result.Message, "\n", " ")}});
  }
  size_t widths[6] = {};
  for (const auto& row : rows)
    for (int i = 0; i < 6; ++i) widths[i] = std::max(widths[i], row.cells[i].size());
  for (const auto& row : rows) {
    std::string line;
    for (int i = 0; i < 6; ++i) {
      line += row.cells[i];
      if (i < 5) line += std::string(widths[i] - row.cells[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << "\n";
  }
}

int RunFleet(const std::vector<std::string>& args) {
  const OptionSet set{.DeviceOptions = false, .Activate = true, .Fleet = true};
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: devlift-cli fleet FILE [options]\n\n"
          "Checks or updates every device listed in FILE, a CSV file with the header address,user[,password]\n"
          "(a device without a password takes $DEVLIFT_PASSWORD). Each device's result is what\n"
          "'devlift-cli update' (or 'check' with --check-only) gives for it alone.\n\noptions:\n%s"
          "\nexit codes: 0 every device ended normally, 1 a device failed or was not started, 2 wrong usage\n",
          JobOptionsHelp(set).c_str());
      return kExitOk;
    }
  }
  JobOptions options;
  std::vector<std::pair<std::string, std::string>> extra;
  size_t jobs = 4;
  bool checkOnly = false;
  try {
    options = ParseJobOptions(args, set, &extra);
    for (const auto& [name, value] : extra) {
      if (name == "--check-only") checkOnly = true;
      if (name == "--jobs") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 1 || n > 64) throw UsageError{"--jobs takes a number from 1 to 64"};
        jobs = static_cast<size_t>(n);
      }
    }
    if (options.Positional.size() != 1) throw UsageError{"name one fleet file"};
  } catch (const UsageError& error) {
    std::fprintf(stderr, "devlift-cli fleet: %s\n(see devlift-cli fleet --help)\n", error.Message.c_str());
    return kExitUsage;
  }

  std::vector<FleetDevice> devices;
  try {
    const std::string path = options.Positional.front();
    if (!std::filesystem::is_regular_file(path)) {
      std::fprintf(stderr, "devlift-cli fleet: cannot read %s\n", path.c_str());
      return kExitUsage;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::string text;
    char buffer[4096];
    for (size_t n; file && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    if (file) std::fclose(file);
    devices = ParseFleetFile(text);
  } catch (const FleetFileError& error) {
    std::fprintf(stderr, "devlift-cli fleet: %s is not valid; nothing was run:\n", options.Positional.front().c_str());
    for (const auto& problem : error.Problems()) std::fprintf(stderr, "  %s\n", problem.c_str());
    return kExitUsage;
  }
  // A header alone would end in an empty table and success: most likely the wrong file.
  if (devices.empty()) {
    std::fprintf(stderr, "devlift-cli fleet: %s lists no devices; nothing was run\n",
                 options.Positional.front().c_str());
    return kExitUsage;
  }

  // Addresses that differ only in characters a file name cannot hold would
  // share a working folder and a job log.
  std::map<std::string, const FleetDevice*> folders;
  std::vector<std::string> clashes;
  for (const auto& device : devices) {
    const auto [it, inserted] = folders.emplace(DeviceFileName(device.Address), &device);
    if (!inserted)
      clashes.push_back("line " + std::to_string(device.Line) + ": device " + device.Address +
                        " would share its working folder and job log with " + it->second->Address + " on line " +
                        std::to_string(it->second->Line));
  }
  if (!clashes.empty()) {
    std::fprintf(stderr, "devlift-cli fleet: %s is not valid; nothing was run:\n", options.Positional.front().c_str());
    for (const auto& clash : clashes) std::fprintf(stderr, "  %s\n", clash.c_str());
    return kExitUsage;
  }
  if (!options.LogDirectory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.LogDirectory, ec);
    if (ec || !std::filesystem::is_directory(options.LogDirectory)) {
      std::fprintf(stderr, "devlift-cli fleet: cannot write job logs to %s; nothing was run\n",
                   options.LogDirectory.c_str());
      return kExitFailed;
    }
  }

  const char* defaultPassword = std::getenv("DEVLIFT_PASSWORD");
  const std::string fleetFolder = GetSettingsDirectory() + "Fleet/";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<DeviceRun> runs(devices.size());
  for (size_t i = 0; i < devices.size(); ++i) runs[i].Device = devices[i];

  gInterrupted = false;
  auto previous = std::signal(SIGINT, OnInterrupt);
  FleetReporter reporter(runs.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (;;) {
      if (gInterrupted) return;
      const size_t index = next++;
      if (index >= runs.size()) return;
      DeviceRun& run = runs[index];
      run.Started = true;
      HeadlessRun headless;
      headless.Options = options;
      headless.Options.Address = run.Device.Address;
      headless.Options.User = run.Device.User;
      headless.Options.Password = run.Device.Password ? *run.Device.Password : (defaultPassword ? defaultPassword : "");
      headless.Install = !checkOnly;
      headless.MayAsk = false;
      // Each device works in a folder of its own, so parallel jobs never share working files.
      headless.WorkDirectory = fleetFolder + DeviceFileName(run.Device.Address) + "/";
      int lastDecile = -1;
      headless.OnStage = [&](const std::string& text) {
        lastDecile = -1;
        reporter.Stage(index, run.Device.Address, text);
      };
      headless.OnProgress = [&](const std::string& what, uint64_t position, uint64_t max) {
        reporter.Progress(index, run.Device.Address, what, position, max, lastDecile);
      };
      // An exception leaving a thread would end the whole program: it ends this device only.
      try {
        std::error_code ec;
        std::filesystem::create_directories(headless.WorkDirectory, ec);
        if (ec)
          throw std::runtime_error("Cannot create the working folder " + headless.WorkDirectory + ": " + ec.message());
        run.Result = RunHeadlessJob(headless);
      } catch (const std::exception& error) {
        run.Result = JobResult{};
        run.Result.Record.DeviceAddress = run.Device.Address;
        run.Result.Outcome = "failed";
        run.Result.ExitCode = kExitFailed;
        run.Result.Message = error.what();
      }
      reporter.Stage(index, run.Device.Address, "finished: " + run.Result.Outcome);
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::min(jobs, runs.size()); ++i) threads.emplace_back(worker);
  for (auto& thread : threads) thread.join();
  std::signal(SIGINT, previous);

  bool allNormal = true;
  std::vector<std::string> untouched;
  for (auto& run : runs) {
    if (!run.Started) {
      run.Result.Outcome = "not-started";
      run.Result.Record.DeviceAddress = run.Device.Address;
      untouched.push_back(run.Device.Address);
    }
    if (run.Result.Outcome == "failed" || run.Result.Outcome == "not-started") allNormal = false;
  }
  if (options.Json) {
    for (const auto& run : runs) {
      nlohmann::json json = ResultJson(run.Result, !checkOnly);
      json["Device"] = run.Device.Address;
      std::cout << json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
  } else {
    PrintTable(runs);
  }
  if (!untouched.empty()) {
    std::fprintf(stderr, "Interrupted: %zu device(s) were not touched:", untouched.size());
    for (const auto& address : untouched) std::fprintf(stderr, " %s", address.c_str());
    std::fprintf(stderr, "\n");
  }
  return allNormal ? kExitOk : kExitFailed;
}

const CliCommand kFleet{"fleet", "Check or update a list of devices, several at a time", RunFleet};

}  // namespace

}  // namespace devlift::cli
