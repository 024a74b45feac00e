#include "cli/background_cleaner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "engine/journal/run_journal.h"
#include "frontend/journal_cleaner.h"

namespace quillfen {
namespace {

// In the grandchild: nothing of the caller's is kept open.
void Detach() {
  // The signals at their defaults and none blocked (the tool blocks its stop signals in
  // every thread but its watcher, and a child inherits the mask): a SIGTERM ends it.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  }
  // Every other descriptor (the tool's pipes, the journal's, the stop signal's) goes.
  if (close_range(3, ~0U, 0) != 0) {
    const long most = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (most > 0 ? most : 1024); ++fd) close(static_cast<int>(fd));
  }
  if (chdir("/") != 0) {
    // The folder it started in stays busy a while longer; nothing else depends on it.
  }
  prctl(PR_SET_NAME, "quillfen-clean", 0, 0, 0);
  LowerIoPriority(IoPriority::Idle);
  setpriority(PRIO_PROCESS, 0, 19);
}

}  // namespace

void CleanInBackground(const std::string& root) {
  const pid_t child = fork();
  if (child < 0) return;  // the next run's cleaner takes it
  if (child == 0) {
    // A session of its own, then a child of that which init adopts: it never gets a
    // terminal back, and nobody waits for it.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    Detach();
    CleanOptions options;
    options.WaitTurn = true;  // an earlier cleaner may have looked before these drops
    RemoveDroppedRuns(root, options);
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace quillfen
