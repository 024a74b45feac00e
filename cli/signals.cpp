#include "cli/signals.h"

#include <signal.h>

namespace quillfen {
namespace {

std::atomic<bool>* g_running = nullptr;
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "stored to from a signal handler");

void OnStopSignal(int) {
  g_signalled.store(true);
  if (g_running != nullptr) g_running->store(false);
}

}  // namespace

void StopOnSignals(std::atomic<bool>& running) {
  g_running = &running;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Closing the terminal must not kill a run in the middle of a file either.
  sigaction(SIGHUP, &action, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // Past a file size limit the write fails with EFBIG, which fails that one file and
  // removes its work file, instead of a death that would leave the work file behind.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

bool StopSignalArrived() {
  return g_signalled.load();
}

}  // namespace quillfen
