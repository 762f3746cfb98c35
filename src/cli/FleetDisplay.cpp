/*
 * Draws a fleet's progress on standard error from a thread of its own. Event calls record their
 * news on the board and set changed_; the ticker thread wakes every 100 ms and paints a frame when
 * something changed or the terminal was resized. Board, flags and line count are shared under one
 * mutex, which the ticker releases while it waits. The destructor stops the ticker, whose last
 * frame leaves out the running devices.
 */
#include "FleetDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "text/TextRoutines.h"

namespace devlift::cli {

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(100);

std::vector<std::string> Addresses(const std::vector<FleetDevice>& devices) {
  std::vector<std::string> addresses;
  for (const auto& device : devices) addresses.push_back(device.Address);
  return addresses;
}

// Columns and rows of the terminal; a resize takes effect at the next frame.
void TerminalSize(size_t& width, size_t& height) {
  winsize size{};
  // A terminal that reports zero columns or rows counts as unknown and gets 79 by 23, as an 80 by
  // 24 one would; the unsigned subtractions below therefore never start from 0.
  const bool known = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
  // The last column is left free: writing it makes some terminals wrap early.
  width = known ? size.ws_col - 1u : 79;
  height = known ? size.ws_row - 1u : 23;
}

void WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from done; an interrupted call is
    // repeated, while another failure drops the rest of the frame.
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool LiveDisplayWanted() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

FleetDisplay::FleetDisplay(const std::vector<FleetDevice>& devices, const std::atomic<bool>* stopAsked)
    : stopAsked_(stopAsked), board_(Addresses(devices)), ticker_([this] { Tick(); }) {}

FleetDisplay::~FleetDisplay() {
  {
    // Set under the mutex, so Tick cannot miss it between testing closing_ and going to sleep. The
    // lock ends before join, because Tick needs it to leave its wait.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  ticker_.join();
}

void FleetDisplay::StageChanged(size_t index, JobStage /*stage*/, const std::string& text) {
  std::lock_guard lock(mutex_);
  board_.Stage(index, text);
  changed_ = true;
}

void FleetDisplay::TransferProgress(size_t index, const Transfer& transfer, uint64_t position) {
  const char* verb = transfer.Direction == Transfer::Kind::Download ? "downloading " : "uploading ";
  std::lock_guard lock(mutex_);
  board_.Progress(index, verb + transfer.Name, position, transfer.Size);
  changed_ = true;
}

void FleetDisplay::TransferEnded(size_t index, const Transfer& /*transfer*/, bool /*complete*/) {
  std::lock_guard lock(mutex_);
  board_.TransferEnded(index);
  changed_ = true;
}

void FleetDisplay::DeviceFinished(size_t index, const FleetDeviceResult& run) {
  const bool failed = run.Result.Outcome == JobOutcome::Failed;
  std::lock_guard lock(mutex_);
  board_.Finished(index, OutcomeText(run), failed ? OnOneLine(run.Result.FailureReason) : "");
  changed_ = true;
}

// Events only mark the board; frames are drawn here, so a device sending
// thousands of progress events costs no terminal output.
void FleetDisplay::Tick() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    if (stopAsked_ && stopAsked_->load() && !stopShown_) {
      board_.SetNote("stopping: no new device starts; Ctrl-C again resets running transfers");
      stopShown_ = changed_ = true;
    }
    if (ResizeSignal::Take() || changed_) Draw(false);
    // Only closing_ ends the wait early; an event sets changed_ and is drawn on the next pass.
    wake_.wait_for(lock, kFrameInterval, [this] { return closing_; });
  }
  Draw(true);
}

void FleetDisplay::Draw(bool last) {
  size_t width = 0, height = 0;
  TerminalSize(width, height);
  const auto live = last ? std::vector<std::string>{} : board_.Running(width, height);
  WriteAll(PaintFrame(drawnLines_, board_.TakeFinished(width), live));
  // The next PaintFrame needs this count to know how many lines it has to replace.
  drawnLines_ = live.size();
  changed_ = false;
}

}  // namespace devlift::cli
