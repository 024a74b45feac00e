// Runs the built quillfen-cli as a child process and looks at the trees it worked on.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/terminal.h"
#include "tests/support/tree.h"

namespace quillfen::testing {

using CliResult = test_support::ChildResult;

struct CliLaunch {
  std::vector<std::string> Args;
  std::string WorkingDirectory;         // empty: the test's own
  std::uint64_t FileSizeLimit = 0;      // RLIMIT_FSIZE for the child when not 0
  std::uint64_t AddressSpaceLimit = 0;  // RLIMIT_AS (ulimit -v) for the child when not 0
  std::uint64_t OpenFilesLimit = 0;     // RLIMIT_NOFILE (ulimit -n) for the child when not 0
};

// Runs to the end with standard input from /dev/null, outside any terminal (a session of
// its own), standard output and error each into a pipe.
CliResult RunCli(const CliLaunch& launch);

// The same with these arguments and nothing else set.
CliResult Cli(std::vector<std::string> args);

// A running quillfen-cli, for tests that act while it works.
class CliProcess {
 public:
  explicit CliProcess(const CliLaunch& launch);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t Pid() const { return process_.Pid(); }
  bool Exited() { return process_.Exited(); }  // without waiting
  // Until Wait, nobody reads the child's output: these tell how full each pipe is.
  std::size_t PendingOutput() const { return process_.PendingOutput(); }
  std::size_t PendingError() const { return process_.PendingError(); }
  std::size_t PipeCapacity() const { return process_.PipeCapacity(); }
  CliResult Wait() { return process_.Wait(); }

 private:
  test_support::ChildProcess process_;
};

using test_support::FileState;
using test_support::Snapshot;
using test_support::TempTree;

// quillfen-cli on a pseudo-terminal (see tests/support/terminal.h).
class TerminalRun : public test_support::TerminalChild {
 public:
  explicit TerminalRun(std::vector<std::string> args, bool errorOnTerminal = false,
                       bool outputOnTerminal = false)
      : TerminalChild(WithProgram(std::move(args)), errorOnTerminal, outputOnTerminal) {
    EXPECT_TRUE(Started());
  }

  void Type(const std::string& keys) { EXPECT_TRUE(TerminalChild::Type(keys)); }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), QUILLFEN_CLI_PATH);
    return args;
  }
};

// Whether a thread of `pid` sits in a write, or in a poll for one (/proc/PID/task/*/syscall
// names the system call a sleeping thread is in).
bool WaitsToWrite(pid_t pid);

// Splits listed paths at `end`; the last path ends with it too.
std::vector<std::string> SplitPaths(const std::string& out, char end = '\n');

// The paths a run listed on its standard output, one a line, as a set.
std::set<std::string> Listed(const CliResult& result);

// Runs a shell command line in `directory` with standard error into standard output;
// that output, and its status in `status`.
std::string Shell(const std::string& directory, const std::string& command, int& status);

// The names in `directory` (without "." and ".."), in the order its listing gives them:
// the order a one-thread walk visits them.
std::vector<std::string> ListingOrder(const std::string& directory);

}  // namespace quillfen::testing
