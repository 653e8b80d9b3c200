/*
 * Turns the stop signals into one process-wide flag that running code polls, and has SIGPIPE
 * ignored.
 */
#include "tools/convert/interrupt.h"

#include <signal.h>

namespace rimo::convert {
namespace {

// The one piece of state a signal handler must reach.
std::atomic<bool> interrupted{false};
// A lock would not do here: the handler could interrupt the very thread that holds it and wait
// forever.
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int) { interrupted.store(true); }

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Restartable system calls resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Writing to a closed pipe now fails with EPIPE, an ordinary write error, instead of killing the
  // process.
  sigaction(SIGPIPE, &ignore, nullptr);
}

const std::atomic<bool>& InterruptFlag() { return interrupted; }

}  // namespace rimo::convert
