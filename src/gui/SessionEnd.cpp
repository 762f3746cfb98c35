/*
 * Carries SIGTERM and SIGHUP to the Qt event loop: the handler sets a flag, interrupts the active
 * job and writes a byte to a socket pair, whose other end a notifier watches to run the callback.
 */
#include "SessionEnd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <QSocketNotifier>

#include "job/JobRunner.h"

namespace devlift::gui {

namespace {

std::atomic<JobInterrupt*> gActiveJob{nullptr};
std::atomic<bool> gEnding{false};
int gWakeUp[2] = {-1, -1};

extern "C" void OnSessionEnd(int) {
  gEnding.store(true);
  if (JobInterrupt* job = gActiveJob.load()) job->Request();
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(gWakeUp[0], &byte, 1);
}

}  // namespace

void SetActiveJob(JobInterrupt* job) { gActiveJob.store(job); }

bool SessionEnding() { return gEnding.load(); }

void HandleSessionEnd(std::function<void()> onEnd) {
  // An open pair means an earlier call set this up, so its onEnd stays in force.
  if (gWakeUp[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, gWakeUp) != 0) return;
  auto* notifier = new QSocketNotifier(gWakeUp[1], QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, onEnd = std::move(onEnd)] {
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(gWakeUp[1], &byte, 1);
    // Off before onEnd, so a second signal cannot run it again from a nested event loop.
    notifier->setEnabled(false);
    onEnd();
  });
  struct sigaction action {};
  action.sa_handler = OnSessionEnd;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace devlift::gui
