#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

namespace quillfen {
namespace {

bool HoldsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Everything below runs between fork and exec in a copy of a process that has other
// threads (GTK's), so it sticks to async-signal-safe calls on data prepared beforehand.

// Handlers are reset by exec anyway, but ignored signals and the blocked mask would be
// inherited: an editor should not start with SIGPIPE ignored because we ignore it.
void ResetSignals() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);  // some refuse
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Whatever we hold open (the X connection, settings files, pipes of the toolkit, files
// of a run in progress) stays ours, whether or not its opener asked for close-on-exec.
void CloseDescriptorsAbove2(long descriptorLimit) {
  if (close_range(3, ~0U, 0) == 0) return;
  for (long fd = 3; fd < descriptorLimit; ++fd) close(static_cast<int>(fd));
}

[[noreturn]] void BecomeProgram(char* const argv[], long descriptorLimit) {
  ResetSignals();
  CloseDescriptorsAbove2(descriptorLimit);
  execv(argv[0], argv);
  _exit(127);
}

long DescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A double fork: the middle process only forks the program and exits, and is reaped
// here at once; the program, orphaned, is adopted and reaped by init (or the nearest
// subreaper). We thus never wait for the program, keep no handle to it and leave no
// zombie, without a SIGCHLD handler that could race the toolkit's own child handling.
LaunchResult LaunchProgram(std::string_view program, std::string_view argument) {
  return LaunchProgram(program, std::vector<std::string>{std::string(argument)});
}

LaunchResult LaunchProgram(std::string_view program, const std::vector<std::string>& arguments) {
  if (program.empty() || HoldsNul(program)) return LaunchResult::NotExecutable;
  for (const std::string& argument : arguments) {
    if (HoldsNul(argument)) return LaunchResult::Failed;
  }
  std::string path(program);
  if (!IsExecutableFile(path)) return LaunchResult::NotExecutable;

  std::vector<std::string> copies = arguments;
  std::vector<char*> pointers{path.data()};
  for (std::string& argument : copies) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  char* const* argv = pointers.data();
  const long descriptorLimit = DescriptorLimit();

  const pid_t middle = fork();
  if (middle < 0) return LaunchResult::Failed;
  if (middle == 0) {
    const pid_t child = fork();
    if (child == 0) BecomeProgram(argv, descriptorLimit);
    _exit(child < 0 ? 1 : 0);
  }

  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(middle, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  // ECHILD: someone else reaped the middle process; the program may still have started.
  if (reaped == middle && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    return LaunchResult::Failed;
  }
  return LaunchResult::Started;
}

// The child is waited for here (it is short-lived by contract), so no zombie is left;
// one that outlives its time is killed and reaped.
std::optional<std::string> ReadProgramOutput(const std::vector<std::string>& argv, int timeoutMs,
                                             std::size_t maxBytes) {
  if (argv.empty() || !IsExecutableFile(argv[0])) return std::nullopt;
  for (const std::string& arg : argv) {
    if (HoldsNul(arg)) return std::nullopt;
  }
  std::vector<std::string> copies = argv;
  std::vector<char*> pointers;
  for (std::string& arg : copies) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const long descriptorLimit = DescriptorLimit();
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return std::nullopt;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(nullFd, STDIN_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    BecomeProgram(pointers.data(), descriptorLimit);
  }
  close(nullFd);
  close(pipeFds[1]);
  if (child < 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  std::string output;
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watched{pipeFds[0], POLLIN, 0};
    const int ready = poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      complete = got == 0;
      break;
    }
    if (output.size() + static_cast<std::size_t>(got) > maxBytes) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  // A program that closed its output may still be running: it gets what is left of the
  // time to end.
  int status = 0;
  pid_t reaped = 0;
  while (complete) {
    reaped = waitpid(child, &status, WNOHANG);
    if (reaped == child || (reaped < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      complete = false;
      break;
    }
    usleep(2000);
  }
  if (!complete) {
    kill(child, SIGKILL);
    do {
      reaped = waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
  }
  if (!complete || reaped != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return output;
}

}  // namespace quillfen
