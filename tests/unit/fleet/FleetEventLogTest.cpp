/*
 * Checks how a run over several devices is written as JSON lines to a file or a FIFO.
 * FleetEventLog turns calls made by device index into one line each, leaves out progress that
 * follows too soon, and opens its file privately, refusing links. EventSink below it writes whole
 * lines without waiting and counts those it has to drop. The tests read the output back and
 * compare fields, file modes or byte counts.
 */
#include "fleet/FleetEventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

// Devices name only the fields the events show; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {
namespace {

using test::TempDir;

// Splits at each newline and parses every piece, so a malformed line throws and fails the test.
// After the loop, from stands behind the last newline; if it is not the end of the text, the last
// line was never finished.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  size_t from = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; from = end + 1, end = text.find('\n', from))
    lines.push_back(nlohmann::json::parse(text.substr(from, end - from)));
  EXPECT_EQ(from, text.size()) << "a line without its end: " << text.substr(from);
  return lines;
}

std::vector<FleetDevice> TwoDevices() { return {{.Line = 2, .Address = "10.0.0.1"}, {.Line = 3, .Address = "rec2"}}; }

TEST(FleetEventLog, WritesEachEventAsOneLineOfJsonWithTimeAndDevice) {
  TempDir dir;
  const std::string path = dir / "events.jsonl";
  const Transfer upload{.Direction = Transfer::Kind::Upload, .Name = "kernel.bin", .Size = 1000};
  std::vector<FleetDeviceResult> runs(2);
  runs[0].Started = true;
  runs[0].Result.Outcome = JobOutcome::Failed;
  // Holds a real line break. It has to be escaped inside the JSON string, or the event would
  // spread over two lines and JsonLines could not parse it.
  runs[0].Result.FailureReason = "Password or username wrong \nErrorMessage : 530";
  runs[1].NotStarted = NotStartedReason::Threshold;
  {
    // With an interval of an hour, no second progress event of the same transfer can get through,
    // however slowly the test runs.
    FleetEventLog log(path, TwoDevices(), std::chrono::hours(1));
    log.DeviceStarted(0);
    log.StageChanged(0, JobStage::Upload, "Uploading");
    log.TransferStarted(0, upload);
    log.TransferProgress(0, upload, 100);
    log.TransferProgress(0, upload, 200);  // within the interval: left out
    // A transfer start writes no line of its own but resets the interval, so the position 10 that
    // follows is written.
    log.TransferStarted(0, upload);
    log.TransferProgress(0, upload, 10);  // a new transfer shows at once
    log.DeviceFinished(0, runs[0]);
    log.DeviceNotStarted(1, runs[1]);
    log.RunEnded(runs);
  }
  const auto lines = JsonLines(test::ReadFile(path));
  // Ten calls give seven lines: the two transfer starts and the progress at 200 leave none.
  ASSERT_EQ(lines.size(), 7u);
  const char* events[] = {"started", "stage", "progress", "progress", "ended", "ended", "run-ended"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["Event"], events[i]) << lines[i];
    EXPECT_EQ(lines[i]["Time"].get<std::string>().size(), 24u) << lines[i];
  }
  EXPECT_EQ(lines[0]["Device"], "10.0.0.1");
  // The index counts from 1 in the events, while the calls count from 0.
  EXPECT_EQ(lines[0]["Index"], 1);
  EXPECT_EQ(lines[1]["Stage"], "upload");
  EXPECT_EQ(lines[2]["Position"], 100);
  EXPECT_EQ(lines[2]["Size"], 1000);
  EXPECT_EQ(lines[2]["File"], "kernel.bin");
  EXPECT_EQ(lines[3]["Position"], 10);
  EXPECT_EQ(lines[4]["Outcome"], "failed");
  EXPECT_EQ(lines[4]["ErrorText"], runs[0].Result.FailureReason) << "events keep the text's own lines";
  EXPECT_EQ(lines[5]["Device"], "rec2");
  EXPECT_EQ(lines[5]["Outcome"], "not-started");
  EXPECT_EQ(lines[5]["Reason"], "threshold");
  // Counts are grouped by outcome, and a device that was not started is counted under its own key.
  EXPECT_EQ(lines[6]["Counts"], (nlohmann::json{{"failed", 1}, {"not-started", 1}}));
}

TEST(FleetEventLog, AFileThatCannotBeWrittenIsNamedWithWhy) {
  TempDir dir, outside;
  test::WriteFile(dir / "a-file", "not a folder");
  test::WriteFile(outside / "victim", "keep me\n");
  std::filesystem::create_symlink(outside / "victim", dir / "link.jsonl");
  struct Case {
    std::string path;
    // In the expected texts the slash binds tighter than the plus, so each dir / "..." is joined
    // to a path before the message is put together.
    std::string message;
  } cases[] = {
      {dir / "a-file/events.jsonl",
       "cannot write events to " + dir / "a-file/events.jsonl" + ": " + dir / "a-file" + ": it is not a folder"},
      {dir / "link.jsonl", "cannot write events to " + dir / "link.jsonl" + ": it is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      // The constructor itself must throw, so a bad path is known before any device event is
      // logged.
      FleetEventLog log(c.path, TwoDevices());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_EQ(test::ReadFile(outside / "victim"), "keep me\n");
}

TEST(FleetEventLog, AnExistingFileIsAppendedToAndANewOneIsPrivate) {
  TempDir dir;
  const std::string path = dir / "new/events.jsonl";
  // Each pass builds a log of its own on the same path, and its destructor ends it before the next
  // pass opens the file again.
  for (int run = 0; run < 2; ++run) {
    FleetEventLog log(path, TwoDevices());
    log.DeviceStarted(0);
  }
  const auto lines = JsonLines(test::ReadFile(path));
  ASSERT_EQ(lines.size(), 2u) << "the second run emptied the first's lines";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir / "new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// The writer side of a FIFO never waits for its reader.
class EventSinkFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, a write to a pipe without a reader fails with EPIPE and does not kill
    // the test process. The old handler is kept for TearDown.
    previous_ = std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  void TearDown() override { std::signal(SIGPIPE, previous_); }

  TempDir dir_;
  // Built from dir_, which has to stay declared above it because members are initialized in order
  // of declaration.
  std::string path_ = dir_ / "events.fifo";
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(EventSinkFifo, WithoutAReaderLinesAreDroppedUntilOneComes) {
  EventSink sink(path_);  // would block here if it waited for a reader
  sink.Write("early\n");
  EXPECT_EQ(sink.Dropped(), 1u);
  // Opening the read end with O_NONBLOCK succeeds at once, whether or not a writer is there.
  const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  sink.Write("late\n");
  char buffer[64] = {};
  // Five bytes are just "late\n": the early line was dropped, not held back for a later reader.
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "late\n");
  close(reader);
}

TEST_F(EventSinkFifo, ASlowReaderLosesWholeLinesAndAGoneReaderEndsTheWriting) {
  const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EventSink sink(path_);
  // A line of 1000 bytes is below PIPE_BUF on Linux, so the kernel writes it to the pipe whole or,
  // when nonblocking, not at all.
  const std::string line = std::string(999, 'x') + "\n";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) sink.Write(line);  // far more than the pipe holds
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the writer waited for the reader";
  EXPECT_GT(sink.Dropped(), 0u);
  std::string received;
  char buffer[4096];
  // The sink still holds the write end, so the drained pipe ends the loop with -1 (EAGAIN) and not
  // with end of file.
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(received.size() % line.size(), 0u) << "a line was cut";
  // Each of the 1000 lines was either received or counted as dropped, so none disappears
  // unnoticed.
  EXPECT_EQ(received.size() / line.size() + sink.Dropped(), 1000u);

  close(reader);
  const size_t dropped = sink.Dropped();
  sink.Write(line);  // EPIPE, not SIGPIPE
  sink.Write(line);
  EXPECT_EQ(sink.Dropped(), dropped + 2);
  // A reader that comes back later gets nothing: the writer stopped for good.
  const int again = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  sink.Write(line);
  // A read of 0 means end of file, so nobody has the write end open any more. Had the sink kept it
  // open, the read would give -1 with EAGAIN.
  EXPECT_EQ(read(again, buffer, sizeof buffer), 0);
  close(again);
}

}  // namespace
}  // namespace devlift
