// devlift-cli fleet in waves: canaries, a failure threshold, an activation
// window, and the events file other tools follow.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

#include "FleetFixture.h"

namespace devlift::test {
namespace {

// One recorded command is enough, so a device counts as contacted even when no login succeeded.
bool HadSession(const SimDevice& device) { return !device.Events("command").empty(); }

// Both cases run against the same four devices, and a device's events add up over the test. The
// failing canary therefore has to come first: after the second case the other devices have had
// sessions, and the check that nobody contacted them would fail.
TEST_F(FleetTest, AFailingCanaryStopsTheRunBeforeAnyOtherDeviceIsContacted) {
  source_->Add(kCallvaultOs);
  auto a = Add({}), b = Add({}), c = Add({});
  auto refusing = Add({.Extra = {"--refuse-login"}});
  struct Case {
    const char* name;
    std::vector<const FleetMember*> list;
    bool othersRun;
  } cases[] = {
      {"a failed canary contacts no other device", {&refusing, &a, &b, &c}, false},
      {"a canary that ends well lets the rest start", {&a, &b, &c, &refusing}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // With four jobs all four devices could start at once, so it is the canary setting alone that
    // holds the other three back. The canary is the first row of the list.
    const auto result =
        Fleet({WriteFleet(k.list), "--canary", "1", "--jobs", "4", "--check-only", "--source", source_->Local()});
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    const auto rows = ParseTable(result.Out);
    ASSERT_EQ(rows.size(), 4u) << result.Out;
    // Row 0 is the canary, so the loop starts behind it. In the second case the refusing device is
    // the last row and fails there, which is why the exit code is 1 in both cases.
    for (size_t i = 1; i < 4; ++i) {
      const bool isRefusing = k.list[i] == &refusing;
      EXPECT_EQ(rows[i].at("OUTCOME"), k.othersRun ? (isRefusing ? "failed" : "offer") : "not-started");
      if (!k.othersRun) {
        EXPECT_EQ(rows[i].at("ERROR"), "canary: " + refusing.Device->Address() + " failed");
        EXPECT_FALSE(HadSession(*k.list[i]->Device)) << "a device after the failed canary was contacted";
        // The history keeps the device's turn too, with why it was skipped.
        const auto history = Cli({"history", "--json", "--device", k.list[i]->Device->Address()});
        ASSERT_EQ(history.ExitCode, 0) << history.Err;
        const auto jobs = ParseJson(history.Out);
        ASSERT_FALSE(jobs.empty()) << history.Out;
        EXPECT_EQ(jobs[0]["Outcome"], "not-started");
        EXPECT_EQ(jobs[0]["ErrorText"], "Not started (canary)");
      }
    }
    // The comparison works both ways: the message must appear when the canary fails and must be
    // absent when it ends well. The 3 is the four devices less the canary.
    EXPECT_EQ(Contains(result.Err, "Stopped: a canary failed: 3 device(s) were not touched"), !k.othersRun)
        << result.Err;
  }
  // The second case did reach this device, which shows that HadSession notices a contact and that
  // its false results above mean something.
  EXPECT_TRUE(HadSession(*c.Device));
}

// The second and fourth of eight devices refuse the login, with one failure allowed. The first
// failure is still within the limit, so the third device runs; the fourth makes it two, and
// devices five to eight stay untouched.
TEST_F(FleetTest, MoreFailuresThanAllowedStartNoFurtherDevice) {
  source_->Add(kCallvaultOs);
  std::vector<FleetMember> members;
  for (int i = 0; i < 8; ++i) members.push_back(i == 1 || i == 3 ? Add({.Extra = {"--refuse-login"}}) : Add({}));
  std::vector<const FleetMember*> all;
  // The pointers are taken only once the vector is full, because a push_back that reallocates
  // would leave earlier ones dangling.
  for (const auto& member : members) all.push_back(&member);
  const std::string fleetFile = WriteFleet(all);

  struct Case {
    const char* limit;
    bool json;
  } cases[] = {{"1", false}, {"20%", true}};  // 20 % of eight, rounded down, is one too
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // One job at a time makes the outcome predictable. With more, later devices could already be
    // running when the second failure arrives.
    std::vector<std::string> args = {fleetFile, "--max-failures", c.limit,    "--jobs",
                                     "1",       "--check-only",   "--source", source_->Local()};
    if (c.json) args.push_back("--json");
    const auto result = Fleet(args);
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    std::vector<std::string> outcomes, reasons;
    // Both formats are brought into the same two lists, so one set of expectations serves both.
    // With --json the summary is looked for on the error stream, and each line of standard output
    // is parsed as one object.
    if (c.json) {
      for (const auto& line : Lines(result.Out)) {
        const auto json = ParseJson(line);
        outcomes.push_back(json["Outcome"].get<std::string>());
        reasons.push_back(json.value("Reason", std::string()));
      }
      EXPECT_TRUE(Contains(result.Err, "8 devices: 2 offer, 2 failed, 4 not-started (threshold)")) << result.Err;
    } else {
      for (const auto& row : ParseTable(result.Out)) {
        outcomes.push_back(row.at("OUTCOME"));
        // The table has no column for the reason, so it is cut from the error text up to the first
        // colon. A failed row gives an empty reason here, which matches the default used for a
        // JSON line without one.
        reasons.push_back(row.at("OUTCOME") == "not-started" ? row.at("ERROR").substr(0, row.at("ERROR").find(':'))
                                                             : "");
      }
      EXPECT_TRUE(Contains(result.Out, "\n8 devices: 2 offer, 2 failed, 4 not-started (threshold)\n")) << result.Out;
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"offer", "failed", "offer", "failed", "not-started", "not-started",
                                                  "not-started", "not-started"}));
    EXPECT_EQ(reasons, (std::vector<std::string>{"", "", "", "", "threshold", "threshold", "threshold", "threshold"}));
    // The devices are shared by both rounds, so the check in the second round also covers the
    // first.
    for (size_t i = 4; i < 8; ++i) EXPECT_FALSE(HadSession(*members[i].Device)) << "device " << i + 1 << " started";
  }
}

// The upload goes through in every case and only the activation depends on the window. The offsets
// are minutes from now: -180 to -120 ended two hours ago. The 23-hour window, taken at noon, reads
// 14:00 to 13:00, so its end comes before its start on the clock and it has to be read as running
// over midnight.
TEST_F(FleetTest, AnUploadEndingOutsideTheWindowStaysStaged) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  struct Case {
    const char* name;
    std::string window;
    bool activated;
  } cases[] = {
      {"a window that has passed defers the activation", WindowFromNow(-180, -120), false},
      {"an open window activates", WindowFromNow(-60, 60), true},
      {"a window of 23 hours around now activates", WindowFromNow(-22 * 60, 60), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.window);
    // Each case gets a fresh device, so no earlier update or activation counts towards its result.
    auto device = StartSimDevice();
    auto args = Login(*device);
    args.insert(args.begin(), "update");
    for (const char* arg : {"--activate", "yes", "--json", "--source"}) args.push_back(arg);
    args.push_back(source_->Local());
    args.insert(args.end(), {"--activate-between", c.window});
    const auto result = Cli(args);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    const auto json = ParseJson(result.Out);
    // A deferred activation is still a success: the exit code is 0 and the outcome "updated". The
    // difference shows in the two flags and in ActivationDeferred, which repeats the window or is
    // empty.
    EXPECT_EQ(json["Outcome"], "updated");
    EXPECT_EQ(json["Activated"], c.activated);
    EXPECT_EQ(json["Staged"], !c.activated);
    EXPECT_EQ(json["ActivationDeferred"], c.activated ? "" : c.window);
    ExpectOnDevice(*device, kCallvaultApp);
    EXPECT_EQ(device->Events("activation").size(), c.activated ? 1u : 0u);
  }

  // The fleet sends each device's activation by the same rule.
  auto first = Add({}), second = Add({});
  // The text is made once and used for both the argument and the expected error, since a second
  // call could fall in the next minute and give another window.
  const std::string window = WindowFromNow(-180, -120);
  const auto fleet = Fleet(
      {WriteFleet({&first, &second}), "--source", source_->Local(), "--activate", "yes", "--activate-between", window});
  EXPECT_EQ(fleet.ExitCode, 0) << fleet.Err;
  const auto rows = ParseTable(fleet.Out);
  ASSERT_EQ(rows.size(), 2u) << fleet.Out;
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("OUTCOME"), "staged, not activated");
    EXPECT_EQ(row.at("ERROR"), "staged; activation outside " + window);
  }
  // The table rows say "staged, not activated", yet the summary counts these devices as updated
  // and gives the staged ones in brackets.
  EXPECT_TRUE(Contains(fleet.Out, "2 devices: 2 updated (2 staged outside the activation window)")) << fleet.Out;
  for (const auto* member : {&first, &second}) EXPECT_TRUE(member->Device->Events("activation").empty());
}

// Each case has a valid fleet file and one bad option, so the exit code 2 can be put down to the
// option. The device is looked at once, at the end, and its empty record covers all the runs, the
// single update included.
TEST_F(FleetTest, WindowAndWaveOptionsAreCheckedBeforeAnythingRuns) {
  auto device = StartSimDevice();
  const std::string file = WriteFleetText("address,user\n" + device->Address() + ",tech\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"a window without the activation", {file, "--activate-between", "01:00-04:00"}, "give it with --activate yes"},
      {"a window with --activate no",
       {file, "--activate", "no", "--activate-between", "01:00-04:00"},
       "give it with --activate yes"},
      {"a window of no length", {file, "--activate", "yes", "--activate-between", "01:00-01:00"}, "wants HH:MM-HH:MM"},
      {"an hour past the day", {file, "--activate", "yes", "--activate-between", "01:00-24:00"}, "wants HH:MM-HH:MM"},
      {"a percentage above 100", {file, "--max-failures", "120%"}, "--max-failures: wants a number N or"},
      {"a negative limit", {file, "--max-failures", "-1"}, "--max-failures: wants a number N or"},
      {"no canary at all", {file, "--canary", "0"}, "--canary: wants a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Fleet(c.args);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_TRUE(Contains(result.Err, c.message)) << result.Err;
  }
  // The update command for one device has to keep the same rule as the fleet: a window needs
  // --activate yes.
  const auto single = Cli({"update", "--ip", device->Address(), "--user", "tech", "--activate-between", "01:00-04:00"});
  EXPECT_EQ(single.ExitCode, 2);
  EXPECT_TRUE(Contains(single.Err, "give it with --activate yes")) << single.Err;
  EXPECT_FALSE(HadSession(*device));
}

TEST_F(FleetTest, TheEventsFileTellsEachDevicesWayInJsonLines) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  auto a = Add({}), b = Add({}), c = Add({});
  const std::vector<const FleetMember*> all = {&a, &b, &c};
  const std::string events = home_->Path() + "/events.jsonl";
  const auto result = Fleet({WriteFleet(all), "--source", source_->Local(), "--activate", "yes", "--events", events});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;

  std::map<std::string, std::vector<nlohmann::json>> byDevice;
  const auto lines = Lines(ReadFile(events));
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const auto json = ParseJson(line);
    EXPECT_TRUE(json.contains("Time")) << line;
    // Lines of different devices may be mixed in the file. Grouping them keeps the order within
    // each device, on which the checks of the first and last event rely. Lines about the whole run
    // carry no device and are left out.
    if (json.contains("Device")) byDevice[json["Device"].get<std::string>()].push_back(json);
  }
  EXPECT_EQ(ParseJson(lines.back())["Event"], "run-ended");
  // The whole object is compared, so a count for any other outcome would fail the test too.
  EXPECT_EQ(ParseJson(lines.back())["Counts"], (nlohmann::json{{"updated", 3}}));
  for (const auto* member : all) {
    const std::string address = member->Device->Address();
    SCOPED_TRACE(address);
    // A device with no lines gets an empty list here, which the size check stops before front()
    // and back() are called on it.
    const auto& own = byDevice[address];
    ASSERT_GE(own.size(), 4u);
    EXPECT_EQ(own.front()["Event"], "started");
    EXPECT_EQ(own.back()["Event"], "ended");
    EXPECT_EQ(own.back()["Outcome"], "updated");
    EXPECT_EQ(own.back()["Activated"], true);
    std::map<std::string, int> counts;
    std::set<std::string> stages;
    for (const auto& json : own) {
      ++counts[json["Event"].get<std::string>()];
      if (json["Event"] == "stage") stages.insert(json["Stage"].get<std::string>());
    }
    EXPECT_EQ(counts["started"], 1);
    EXPECT_EQ(counts["ended"], 1);
    EXPECT_GE(counts["progress"], 1);
    // The set ignores repeats and order, but a missing stage or an unexpected one makes it differ.
    EXPECT_EQ(stages, (std::set<std::string>{"interrogation", "availability", "download", "upload", "activation"}));
  }
}

TEST_F(FleetTest, AFifoReaderThatLeavesEarlyDoesNotEndTheRun) {
  // Many small members keep the devices sending events after the reader left.
  OfferedUpdate many = kCallvaultOs;
  many.Members.clear();
  // That is 300,000 bytes for each device, spread over 150 separate uploads.
  for (int i = 0; i < 150; ++i) many.Members.push_back({"part" + std::to_string(i) + ".bin", std::string(2000, 'm')});
  source_->Add(many);
  auto a = Add({}), b = Add({});
  const std::string fifo = home_->Path() + "/events.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open would wait here for a writer that has not been started yet. Without blocking
  // it returns at once, and the reader is in place before the child opens the other end.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  TempDir output;
  auto child = StartCli({"fleet", WriteFleet({&a, &b}), "--jobs", "2", "--source", source_->Local(), "--activate", "no",
                         "--events", fifo},
                        output / "err");
  // Read the first line, then go away while the devices are still at work.
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A read gives 0 while there is no writer and -1 while a writer has nothing to say, so both just
  // lead to another try. The poll waits at most 100 ms and the deadline ends the loop after 60
  // seconds.
  while (received.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{reader, POLLIN, 0};
    poll(&ready, 1, 100);
    char buffer[4096];
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
  }
  // With the last reader gone, the child's next write to the pipe fails with EPIPE and raises
  // SIGPIPE, which ends a process by default. The exit code 0 below shows that the run outlived
  // it.
  close(reader);
  ASSERT_NE(received.find('\n'), std::string::npos) << ReadFile(output / "err");
  EXPECT_EQ(ParseJson(received.substr(0, received.find('\n')))["Event"], "started");
  // If both devices already had all 150 files, the reader would have left too late to disturb
  // anything, so at least one must still be short.
  EXPECT_TRUE(UploadedNames(*a.Device).size() < many.Members.size() ||
              UploadedNames(*b.Device).size() < many.Members.size())
      << "the reader should leave while members are still being sent";

  const std::string out = ReadOutput(*child);
  EXPECT_EQ(child->Wait(std::chrono::seconds(120)), 0) << ReadFile(output / "err");
  const auto rows = ParseTable(out);
  ASSERT_EQ(rows.size(), 2u) << out;
  for (const auto& row : rows) EXPECT_EQ(row.at("OUTCOME"), "staged, not activated");
  // Losing the reader must not cost any file: both devices end up with the full 150.
  for (const auto* member : {&a, &b}) EXPECT_EQ(UploadedNames(*member->Device).size(), many.Members.size());
}

}  // namespace
}  // namespace devlift::test
