/*
 * Draws a transfer's progress on standard error and works out the rate and the time left from byte
 * counts and a steady clock. Progress remembers the label, the position and the start of the
 * transfer, and Done ends the open line from that state. Stage and Note call Done first, so their
 * text does not land behind a half-drawn bar. Away from a terminal Progress only records the
 * numbers, and Done prints one closing line from them.
 */
#include "ProgressPrinter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "text/ByteCounts.h"

namespace devlift::cli {

namespace {

constexpr int kBarWidth = 30;

std::string Bar(uint64_t position, uint64_t max) {
  // The min keeps a position past the end from filling more than the bar holds, and a max of 0
  // gives an empty bar instead of a division by zero. Position 50 of 200 fills 50 * 30 / 200 = 7
  // cells.
  const int filled = max ? static_cast<int>(std::min(position, max) * kBarWidth / max) : 0;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, ' ');
  return "[" + bar + "]";
}

// "  1.2 MB/s  0:23 left" once a second of it has passed.
std::string RateText(uint64_t moved, std::chrono::steady_clock::duration elapsed, uint64_t remaining) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds < 1.0 || moved == 0) return "";
  const double rate = static_cast<double>(moved) / seconds;
  std::string text = "  " + ByteCountText(static_cast<uint64_t>(rate)) + "/s";
  if (const std::string left = TimeLeftText(remaining, rate); !left.empty()) text += "  " + left;
  return text;
}

}  // namespace

std::string TimeLeftText(uint64_t remaining, double bytesPerSecond) {
  if (bytesPerSecond <= 0) return "";
  // Adding 0.5 before the cast rounds to the nearest second: 1000 bytes at 300 a second are 3.33
  // seconds and show as 3, at 280 they are 3.57 and show as 4.
  return ClockText(static_cast<uint64_t>(static_cast<double>(remaining) / bytesPerSecond + 0.5)) + " left";
}

ProgressPrinter::ProgressPrinter() : terminal_(isatty(STDERR_FILENO)) {}

void ProgressPrinter::Stage(const std::string& text) {
  Done();
  std::fprintf(stderr, "%s\n", text.c_str());
  what_ = text;
}

void ProgressPrinter::Note(const std::string& text) {
  Done();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void ProgressPrinter::Progress(const std::string& what, uint64_t position, uint64_t max,
                               const std::optional<ProgressWhole>& whole) {
  const auto now = std::chrono::steady_clock::now();
  // The clock starts again after Done, under a new label or when the position falls back, so the
  // rate does not average over an earlier transfer's time.
  if (!drawn_ || what != what_ || position < lastPosition_) started_ = now;
  what_ = what;
  lastMax_ = max;
  lastPosition_ = position;
  if (!terminal_) {
    drawn_ = true;
    return;
  }
  // The last position passes the limit, else the bar could stop short of its full width.
  if (drawn_ && position != max && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  drawn_ = true;
  std::string line;
  // A whole whose position is past its max is not used, as Max - Position would wrap around; the
  // single transfer is shown instead.
  if (whole && whole->Max > 0 && whole->Position <= whole->Max) {
    line = Bar(whole->Position, whole->Max) + " " + whole->Label + "  " + ByteCountText(whole->Position) + " of " +
           ByteCountText(whole->Max) + RateText(whole->Moved, whole->Elapsed, whole->Max - whole->Position);
  } else if (max == 0 || position > max) {
    // A descriptor may state no size or a wrong one: then the count alone.
    line = std::to_string(position) + " bytes" + RateText(position, now - started_, 0);
  } else {
    const int percent = static_cast<int>(position * 100 / max);
    line = Bar(position, max) + " " + std::to_string(percent) + "% " + std::to_string(position) + "/" +
           std::to_string(max) + " bytes" + RateText(position, now - started_, max - position);
  }
  // Erases what a longer line before left.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
}

void ProgressPrinter::Done() {
  // Without an open line there is nothing to end, so repeated calls print nothing more.
  if (!drawn_) return;
  if (terminal_)
    std::fprintf(stderr, "\n");
  else if (lastMax_ == 0 || lastPosition_ > lastMax_)
    std::fprintf(stderr, "  %llu bytes\n", static_cast<unsigned long long>(lastPosition_));
  else
    std::fprintf(stderr, "  %llu of %llu bytes\n", static_cast<unsigned long long>(lastPosition_),
                 static_cast<unsigned long long>(lastMax_));
  drawn_ = false;
}

}  // namespace devlift::cli
