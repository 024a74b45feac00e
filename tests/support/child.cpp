/*
 * Runs programs and functions in child processes, and looks at other processes through /proc.
 * ChildProcess forks with two pipes, leaves the child running, and gathers text and status in
 * Wait, which RunChild calls at once. InChild forks without an exec and gets the function's result
 * back as bytes over a pipe; AsNobody adds a step that drops root first. Both ways read to the end
 * before reaping, since a child blocked on a full pipe would never finish.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <thread>
#include <cstdlib>
#include <fstream>

namespace quillfen::test_support {
namespace {

// Exit 7 gives 7 and a death by SIGKILL gives 1009; exit statuses stop at 255, so the two cannot
// meet.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);  // never taken for an exit status
  return -1;
}

// Reads both pipes to their ends, so that neither child write can block on a full one.
void Drain(int out, int err, std::string& outText, std::string& errText) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {&outText, &errText};
  int open = 0;
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ++open;
  }
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll passes over negative descriptors and leaves their revents at 0, so a finished pipe
      // stays in the array without waking the loop.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A pipe ends only when its last write end closes, including copies held by processes the
        // child started. The descriptor itself stays open for the destructor.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// write may take only part of the bytes, so `done` advances by what was taken. InChild turns false
// into exit status 4.
bool WriteAllOrExit(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ChildProcess::ChildProcess(const ChildLaunch& launch) {
  int outPipe[2];
  int errPipe[2];
  // An early return leaves pid_ at -1, which Started, Exited and Wait take as never started.
  if (launch.Argv.empty() || pipe2(outPipe, O_CLOEXEC) != 0) return;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return;
  }
  // execv wants writable char pointers, so argv points into this copy, which must stay unchanged
  // until the exec.
  std::vector<std::string> args = launch.Argv;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // no controlling terminal, whatever the test runs in
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // Copies made by dup2 do not carry O_CLOEXEC: 1 and 2 survive the exec, while the original
    // pipe ends close with it.
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!launch.WorkingDirectory.empty() && chdir(launch.WorkingDirectory.c_str()) != 0) {
      _exit(127);
    }
    if (launch.FileSizeLimit != 0) {
      // The signal at its default, which kills, as a shell leaves it: a program that
      // means to fail a write past the limit with EFBIG ignores it itself.
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{launch.FileSizeLimit, launch.FileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (launch.AddressSpaceLimit != 0) {
      rlimit limit{launch.AddressSpaceLimit, launch.AddressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (launch.OpenFilesLimit != 0) {
      rlimit limit{launch.OpenFilesLimit, launch.OpenFilesLimit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test.
    _exit(127);
  }
  // With its own write ends open, the parent would never see the end of either pipe in Drain.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid_ < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return;
  }
  out_ = outPipe[0];
  err_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
  if (!waited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

// A child that has ended is reaped here and its status kept in status_ for a later Wait, which
// then skips waitpid. A child never started counts as exited.
bool ChildProcess::Exited() {
  if (waited_ || pid_ <= 0) return true;
  const pid_t got = waitpid(pid_, &status_, WNOHANG);
  if (got == pid_) waited_ = true;
  return waited_;
}

namespace {
std::size_t Pending(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
}
}  // namespace

std::size_t ChildProcess::PendingOutput() const {
  return Pending(out_);
}

std::size_t ChildProcess::PendingError() const {
  return Pending(err_);
}

std::size_t ChildProcess::PipeCapacity() const {
  const int size = fcntl(out_, F_GETPIPE_SZ);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

ChildResult ChildProcess::Wait() {
  ChildResult result;
  if (pid_ <= 0) return result;
  Drain(out_, err_, result.Out, result.Err);
  if (!waited_) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
  }
  result.Status = DecodeStatus(status_);
  return result;
}

ChildResult RunChild(const ChildLaunch& launch) {
  ChildProcess process(launch);
  return process.Wait();
}

std::string InChild(const std::function<bool()>& prepare, const std::function<std::string()>& body,
                    bool& ok) {
  // Set first, so that each early return reports failure.
  ok = false;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return {};
  }
  if (child == 0) {
    close(pipeFds[0]);
    // The child's ways out have their own statuses: 3 for a failed prepare, 5 for an exception, 4
    // for an unfinished write, 0 for success.
    if (!prepare()) _exit(3);
    std::string out;
    // An exception must end the child here, not run on into the test runner's copy.
    try {
      out = body();
    } catch (...) {
      _exit(5);
    }
    _exit(WriteAllOrExit(pipeFds[1], out) ? 0 : 4);
  }
  close(pipeFds[1]);
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(chunk, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Output read before a failure is still returned, so callers must look at `ok`.
  ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

std::string AsNobody(const std::function<std::string()>& body, bool& ok) {
  return InChild(
      [] {
        // Groups go first: once the user ids have left root, the process may no longer change
        // them. Real, effective and saved ids all change, so root cannot be taken back.
        return setgroups(0, nullptr) == 0 && setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
               setresuid(kNobody, kNobody, kNobody) == 0;
      },
      body, ok);
}

bool IsRoot() {
  return geteuid() == 0;
}

std::optional<bool> RunAndKill(const std::vector<std::string>& argv,
                               std::chrono::microseconds delay) {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  std::this_thread::sleep_for(delay);
  // A child that already ended is a zombie until waitpid, so its id cannot have passed to another
  // process and the signal does nothing.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status);
}

pid_t EndedProcessId() {
  pid_t child = -1;
  for (int attempt = 0; attempt < 100 && child < 0; ++attempt) child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

std::vector<std::pair<int, std::string>> DescriptorsOf(pid_t pid) {
  std::vector<std::pair<int, std::string>> held;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return held;
  while (const dirent* item = readdir(listing)) {
    if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
    char target[4096];
    const ssize_t length =
        readlinkat(dirfd(listing), item->d_name, target, sizeof target - 1);
    if (length < 0) continue;
    held.emplace_back(std::atoi(item->d_name), std::string(target, static_cast<std::size_t>(length)));
  }
  closedir(listing);
  return held;
}

std::vector<pid_t> ProcessesHolding(const std::string& path) {
  // The comparison is by text with link targets that have no final '/', so "/tmp/a//" becomes
  // "/tmp/a", while "/" stays. A path that goes through a symbolic link does not match.
  std::string wanted = path;
  while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
  std::vector<pid_t> holders;
  DIR* listing = opendir("/proc");
  if (listing == nullptr) return holders;
  while (const dirent* item = readdir(listing)) {
    if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
    if (pid == getpid()) continue;
    for (const auto& [fd, target] : DescriptorsOf(pid)) {
      if (target == wanted) {
        holders.push_back(pid);
        break;
      }
    }
  }
  closedir(listing);
  return holders;
}

bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // In a line such as "12 (a) b) Z 1" the name may itself hold spaces and parentheses, so the last
  // ')' marks its end. The state letter stands two places on: Z is a zombie, X a dead process.
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
         line[close + 2] == 'X';
}

std::string ProcessName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace quillfen::test_support
