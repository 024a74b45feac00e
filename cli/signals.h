// Ctrl-C for quillfen-cli: the same as the window's Stop.
#pragma once

#include <atomic>

namespace quillfen {

// From now on SIGINT, SIGTERM and SIGHUP clear `running` (which must outlive the process's use
// of it) and nothing else: the run stops after the files in progress, each finished and
// in place, so a second signal only repeats the first. System calls are restarted after
// the handler, so no file operation fails because of a signal. SIGPIPE and SIGXFSZ are
// ignored: a closed standard output shows as a failed write, a file size limit as a
// failed file (EFBIG), never as a death in mid-file.
void StopOnSignals(std::atomic<bool>& running);

// True once SIGINT, SIGTERM or SIGHUP has arrived.
bool StopSignalArrived();

// A descriptor that polls readable (POLLIN) from the first stop signal on, for waits that
// a stop must end: a write to a pipe nobody reads is never restarted past a stop. -1
// before StopOnSignals or when no pipe could be made.
int StopSignalFd();

// While one lives, a stop interrupts the system call this thread is in (repeatedly, until
// it is gone), for a write that poll found possible and that may yet wait: a terminal
// that takes a few bytes and then waits for its reader. One thread at a time; a second
// one meanwhile is not interrupted. `fd` is the descriptor written to: the first that
// can make a write wait (a pipe, a socket, a terminal) starts the thread that interrupts.
class StopInterruptsWrites {
 public:
  explicit StopInterruptsWrites(int fd);
  ~StopInterruptsWrites();
  StopInterruptsWrites(const StopInterruptsWrites&) = delete;
  StopInterruptsWrites& operator=(const StopInterruptsWrites&) = delete;

 private:
  bool registered_ = false;
};

}  // namespace quillfen
