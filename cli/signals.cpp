#include "cli/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace quillfen {
namespace {

std::atomic<bool>* g_running = nullptr;
std::atomic<bool> g_signalled{false};
// The self-pipe: the handler writes a byte that nobody reads, so the read end stays
// readable for good once a stop was asked. Both ends never block.
int g_stopRead = -1;
int g_stopWrite = -1;
static_assert(std::atomic<bool>::is_always_lock_free, "stored to from a signal handler");

// The thread (its kernel id) now in a write that a stop must interrupt, 0 for none.
std::atomic<pid_t> g_writer{0};
// Sent to that thread; its handler does nothing and is installed without SA_RESTART, so
// the write it lands in returns (EINTR, or the bytes written so far) instead of waiting on.
int WakeSignal() {
  return SIGRTMIN;
}

void OnWakeSignal(int) {}

// Once a stop is asked, interrupts the registered writer again and again until it lets
// go: one interruption could land just before its write starts, and be lost.
void WatchForStop(int stopFd) {
  pollfd wait{stopFd, POLLIN, 0};
  while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
  for (;;) {
    const pid_t writer = g_writer.load();
    if (writer != 0) syscall(SYS_tgkill, getpid(), writer, WakeSignal());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::atomic<bool> g_watchable{false};  // the wake signal's handler is in place
std::atomic<bool> g_watching{false};   // the watcher thread was started (or tried)

// Whether a write to `fd` can wait for a reader: anything but a regular file and a
// character device that is not a terminal (/dev/null). Asked once for each standard
// descriptor.
bool WriteCanWait(int fd) {
  static std::atomic<signed char> known[3] = {-1, -1, -1};
  if (fd >= 0 && fd < 3 && known[fd].load(std::memory_order_relaxed) >= 0) {
    return known[fd].load(std::memory_order_relaxed) != 0;
  }
  struct stat st;
  const bool canWait =
      fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd) == 0));
  if (fd >= 0 && fd < 3) known[fd].store(canWait ? 1 : 0, std::memory_order_relaxed);
  return canWait;
}

// True when this call started the watcher.
bool StartWatching() {
  if (!g_watchable.load() || g_watching.exchange(true)) return false;
  try {
    std::thread(WatchForStop, g_stopRead).detach();
    return true;
  } catch (const std::system_error&) {
    // No thread for it: a write to a pipe still gives up (it waits in poll), one to a
    // terminal that can take a little may then wait for its reader.
    return false;
  }
}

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

  struct sigaction wake {};
  wake.sa_handler = OnWakeSignal;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART: the point is to end the call it lands in
  // The thread that interrupts writes starts with the first write that can wait (see
  // StopInterruptsWrites): a process with a second thread pays for it in every system
  // call on a descriptor (the kernel's shared descriptor table), and a run whose output
  // goes to a file or nowhere never needs it.
  if (g_stopRead >= 0 && sigaction(WakeSignal(), &wake, nullptr) == 0) g_watchable.store(true);
  // Output that can wait (a pipe, a terminal) will start it anyway: then it starts now,
  // and the stop signals land on it alone, which waits in poll: this thread and every
  // thread it starts later (the run's) block them. A handler that interrupted a worker
  // could only be deferred to where that worker can take it, and a worker waiting for a
  // lock whose holder waits for the stop would never get there under a runtime that
  // defers handlers (ThreadSanitizer does).
  if (WriteCanWait(STDOUT_FILENO) || WriteCanWait(STDERR_FILENO)) {
    if (StartWatching()) {
      sigset_t stops;
      sigemptyset(&stops);
      sigaddset(&stops, SIGINT);
      sigaddset(&stops, SIGTERM);
      sigaddset(&stops, SIGHUP);
      pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    }
  }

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

StopInterruptsWrites::StopInterruptsWrites(int fd) {
  if (!g_watching.load(std::memory_order_relaxed) && WriteCanWait(fd)) StartWatching();
  pid_t none = 0;
  registered_ = g_writer.compare_exchange_strong(none, static_cast<pid_t>(gettid()));
}

StopInterruptsWrites::~StopInterruptsWrites() {
  if (registered_) g_writer.store(0);
}

}  // namespace quillfen
