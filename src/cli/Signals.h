#pragma once

namespace devlift::cli {

// Routes SIGINT, SIGTERM and SIGHUP to one handler while alive; the previous
// handlers come back afterwards. The handler runs as a signal handler: it may
// only touch lock-free atomics.
class SignalRoute {
 public:
  using Handler = void (*)(int signal);
  explicit SignalRoute(Handler handler);
  ~SignalRoute();
  SignalRoute(const SignalRoute&) = delete;
  SignalRoute& operator=(const SignalRoute&) = delete;
};

// Notes SIGWINCH while alive, for a display that redraws at the terminal's
// new width; the previous handler comes back afterwards.
class ResizeSignal {
 public:
  ResizeSignal();
  ~ResizeSignal();
  ResizeSignal(const ResizeSignal&) = delete;
  ResizeSignal& operator=(const ResizeSignal&) = delete;
  // Whether the terminal was resized since the last call.
  static bool Take();
};

}  // namespace devlift::cli
