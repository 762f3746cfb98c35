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

}  // namespace devlift::cli
