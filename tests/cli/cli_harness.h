// Runs the built quillfen-cli as a child process and looks at the trees it worked on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace quillfen::testing {

using CliResult = test_support::ChildResult;

struct CliLaunch {
  std::vector<std::string> Args;
  std::string WorkingDirectory;     // empty: the test's own
  std::uint64_t FileSizeLimit = 0;  // RLIMIT_FSIZE for the child when not 0
};

// Runs to the end with standard input from /dev/null, outside any terminal (a session of
// its own), standard output and error each into a pipe.
CliResult RunCli(const CliLaunch& launch);

// A running quillfen-cli, for tests that act while it works.
class CliProcess {
 public:
  explicit CliProcess(const CliLaunch& launch);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t Pid() const { return process_.Pid(); }
  bool Exited() { return process_.Exited(); }  // without waiting
  CliResult Wait() { return process_.Wait(); }

 private:
  test_support::ChildProcess process_;
};

// A fresh directory under the system's temporary directory, removed with its content.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Path() const { return path_; }  // without a final '/'
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file, making its directories.
  void Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string path_;
};

struct FileState {
  std::string Content;  // files only
  ino_t Inode = 0;
  mode_t Mode = 0;
  std::int64_t ModifiedNs = 0;
  bool operator==(const FileState&) const = default;
};

// Every entry below `root` (without following links), by its path relative to `root`.
std::map<std::string, FileState> Snapshot(const std::string& root);

// Splits listed paths at `end`; the last path ends with it too.
std::vector<std::string> SplitPaths(const std::string& out, char end = '\n');

}  // namespace quillfen::testing
