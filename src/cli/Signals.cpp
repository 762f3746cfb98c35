#include "Signals.h"

#include <csignal>
#include <iterator>

namespace devlift::cli {

namespace {

constexpr int kRouted[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[std::size(kRouted)];

}  // namespace

SignalRoute::SignalRoute(Handler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kRouted); ++i) sigaction(kRouted[i], &action, &gPrevious[i]);
}

SignalRoute::~SignalRoute() {
  for (size_t i = 0; i < std::size(kRouted); ++i) sigaction(kRouted[i], &gPrevious[i], nullptr);
}

}  // namespace devlift::cli
