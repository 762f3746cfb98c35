#include "ProgressPrinter.h"

#include <unistd.h>

#include <cstdio>

namespace devlift::cli {

ProgressPrinter::ProgressPrinter() : terminal_(isatty(STDERR_FILENO)) {}

void ProgressPrinter::Stage(const std::string& text) {
  Done();
  std::fprintf(stderr, "%s\n", text.c_str());
  what_ = text;
}

void ProgressPrinter::Progress(const std::string& what, uint64_t position, uint64_t max) {
  what_ = what;
  lastMax_ = max;
  lastPosition_ = position;
  if (!terminal_) {
    drawn_ = true;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (position != max && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  drawn_ = true;
  // A descriptor may state no size or a wrong one: then the count alone.
  if (max == 0 || position > max) {
    std::fprintf(stderr, "\r%llu bytes", static_cast<unsigned long long>(position));
    std::fflush(stderr);
    return;
  }
  constexpr int kWidth = 40;
  const int percent = max ? static_cast<int>(position * 100 / max) : 0;
  const int filled = max ? static_cast<int>(position * kWidth / max) : 0;
  std::string bar(static_cast<size_t>(std::min(filled, kWidth)), '#');
  bar.resize(kWidth, ' ');
  std::fprintf(stderr, "\r[%s] %3d%% %llu/%llu bytes", bar.c_str(), std::min(percent, 100),
               static_cast<unsigned long long>(position), static_cast<unsigned long long>(max));
  std::fflush(stderr);
}

void ProgressPrinter::Done() {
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
