#include "cli_harness.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/files.h"

namespace quillfen::testing {
namespace fs = std::filesystem;

namespace {

test_support::ChildLaunch ForTheCli(const CliLaunch& launch) {
  test_support::ChildLaunch child{launch.Args, launch.WorkingDirectory, launch.FileSizeLimit};
  child.Argv.insert(child.Argv.begin(), QUILLFEN_CLI_PATH);
  return child;
}

}  // namespace

CliProcess::CliProcess(const CliLaunch& launch) : process_(ForTheCli(launch)) {
  if (!process_.Started()) throw std::runtime_error("cannot start " QUILLFEN_CLI_PATH);
}

CliProcess::~CliProcess() = default;

CliResult RunCli(const CliLaunch& launch) {
  CliProcess process(launch);
  return process.Wait();
}

TempTree::TempTree() {
  path_ = test_support::MakeTemporaryDirectory(test_support::TemporaryBase(), "quillfen-cli-");
  if (path_.empty()) throw std::runtime_error("mkdtemp");
}

TempTree::~TempTree() {
  test_support::RemoveTree(path_);
}

void TempTree::Write(const std::string& relative, const std::string& content) const {
  const std::string file = path_ + "/" + relative;
  test_support::MakeParents(file);
  if (!test_support::WriteFile(file, content)) throw std::runtime_error("cannot write " + file);
}

std::string TempTree::Read(const std::string& relative) const {
  std::string content;
  test_support::ReadFile(path_ + "/" + relative, content);
  return content;
}

std::map<std::string, FileState> Snapshot(const std::string& root) {
  std::map<std::string, FileState> states;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    FileState state;
    state.Inode = st.st_ino;
    state.Mode = st.st_mode;
    state.ModifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) test_support::ReadFile(entry.path(), state.Content);
    if (S_ISDIR(st.st_mode)) state.ModifiedNs = 0;  // renames inside touch directories
    states[entry.path().lexically_relative(root).string()] = state;
  }
  return states;
}

std::vector<std::string> SplitPaths(const std::string& out, char end) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t stop = out.find(end, start);
    if (stop == std::string::npos) {
      paths.push_back(out.substr(start) + "<unterminated>");
      break;
    }
    paths.push_back(out.substr(start, stop - start));
    start = stop + 1;
  }
  return paths;
}

}  // namespace quillfen::testing
