// Running a child process for the tests: a program with its output read back, or a
// function in a forked child (optionally as the user nobody).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::test_support {

struct ChildResult {
  int Status = -1;  // the exit status, or 1000 + the signal that killed the process
  std::string Out;
  std::string Err;
};

struct ChildLaunch {
  std::vector<std::string> Argv;    // Argv[0] is the program's path
  std::string WorkingDirectory;     // empty: the test's own
  std::uint64_t FileSizeLimit = 0;  // RLIMIT_FSIZE for the child when not 0 (SIGXFSZ at its default)
  std::uint64_t AddressSpaceLimit = 0;  // RLIMIT_AS (ulimit -v) for the child when not 0
  std::uint64_t OpenFilesLimit = 0;     // RLIMIT_NOFILE (ulimit -n) for the child when not 0
};

// A running program with standard input from /dev/null, outside any terminal (a session
// of its own), standard output and error each into a pipe. A program that cannot be
// started exits with 127.
class ChildProcess {
 public:
  explicit ChildProcess(const ChildLaunch& launch);
  ~ChildProcess();  // kills and reaps a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  bool Exited();  // without waiting
  // Until Wait, nobody reads the child's output: what waits in each pipe, and how much a
  // pipe holds.
  std::size_t PendingOutput() const;
  std::size_t PendingError() const;
  std::size_t PipeCapacity() const;
  // Reads both pipes to their ends, then reaps the child.
  ChildResult Wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool waited_ = false;
  int status_ = 0;
};

// Runs to the end, as ChildProcess.
ChildResult RunChild(const ChildLaunch& launch);

// Starts `argv` (argv[0] the program's path) with its standard output and error thrown
// away, waits `delay`, then kills it with SIGKILL and reaps it: whether the kill came
// before it ended, or nullopt when it could not be started.
std::optional<bool> RunAndKill(const std::vector<std::string>& argv,
                               std::chrono::microseconds delay);

// The id of a process that has just ended and been reaped (a dead run's, for the marks it
// leaves), or -1 when the machine gave no process. A busy machine may refuse one for a
// moment: it is asked again.
pid_t EndedProcessId();

// Runs `body` in a forked child and returns what it wrote to its pipe; `ok` tells whether
// the child exited 0. `prepare` runs first in the child; false makes it exit 3.
std::string InChild(const std::function<bool()>& prepare, const std::function<std::string()>& body,
                    bool& ok);

// Processes other than this one that hold `path` open (a descriptor on it, by
// /proc/PID/fd): for a process a program under test started and did not wait for.
std::vector<pid_t> ProcessesHolding(const std::string& path);
// Whether process `pid` is gone: no such process, or a zombie nobody reaped yet.
bool ProcessGone(pid_t pid);
// The descriptors process `pid` holds, each with what it names (readlink of /proc/PID/fd).
std::vector<std::pair<int, std::string>> DescriptorsOf(pid_t pid);
// The name of process `pid` (/proc/PID/comm, without its newline); empty when gone.
std::string ProcessName(pid_t pid);

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// InChild as the user nobody (group nogroup, no other groups). Needs root; the caller
// skips otherwise.
std::string AsNobody(const std::function<std::string()>& body, bool& ok);
bool IsRoot();

}  // namespace quillfen::test_support
