/*
 * Installs signal handlers in constructors and puts the previous ones back in destructors. The
 * saved actions are file-wide, so only one object of each class may be alive at a time: a second
 * would save the first one's handler over the real previous one.
 */
#include "Signals.h"

#include <atomic>
#include <csignal>
#include <iterator>

namespace devlift::cli {

namespace {

constexpr int kRouted[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[std::size(kRouted)];

std::atomic<bool> gResized{false};
struct sigaction gPreviousResize;

extern "C" void OnResize(int /*signal*/) { gResized.store(true); }

}  // namespace

SignalRoute::SignalRoute(Handler handler) {
  struct sigaction action {};
  // No SA_RESTART here, so a blocking read fails with EINTR and its caller can notice the signal.
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kRouted); ++i) sigaction(kRouted[i], &action, &gPrevious[i]);
}

SignalRoute::~SignalRoute() {
  for (size_t i = 0; i < std::size(kRouted); ++i) sigaction(kRouted[i], &gPrevious[i], nullptr);
}

ResizeSignal::ResizeSignal() {
  struct sigaction action {};
  action.sa_handler = OnResize;
  // A resize must not break off a blocking read, so such calls are restarted.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, &gPreviousResize);
}

ResizeSignal::~ResizeSignal() { sigaction(SIGWINCH, &gPreviousResize, nullptr); }

// Reads and clears in one step, so a resize arriving in between is not lost.
bool ResizeSignal::Take() { return gResized.exchange(false); }

}  // namespace devlift::cli
