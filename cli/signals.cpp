#include "cli/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace quillfen {
namespace {

std::atomic<bool>* g_running = nullptr;
std::atomic<bool> g_signalled{false};
// The self-pipe: the handler writes a byte that nobody reads, so the read end stays
// readable for good once a stop was asked. Both ends never block.
int g_stopRead = -1;
int g_stopWrite = -1;
static_assert(std::atomic<bool>::is_always_lock_free, "stored to from a signal handler");

void OnStopSignal(int) {
  g_signalled.store(true);
  if (g_running != nullptr) g_running->store(false);
  if (g_stopWrite >= 0) {
    const int saved = errno;  // the interrupted code may look at errno next
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(g_stopWrite, &byte, 1);
    errno = saved;
  }
}

}  // namespace

void StopOnSignals(std::atomic<bool>& running) {
  g_running = &running;
  int ends[2];
  if (g_stopRead < 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_stopRead = ends[0];
    g_stopWrite = ends[1];
  }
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

int StopSignalFd() {
  return g_stopRead;
}

}  // namespace quillfen
