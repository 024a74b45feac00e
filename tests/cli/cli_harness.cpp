#include "cli_harness.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quillfen::testing {

namespace {

// Every replace run of these tests keeps its undo journal in a folder of the test
// program's own, never in the state folder of whoever runs the tests; a test that looks
// at the journal points XDG_STATE_HOME at a folder of its own.
class PrivateStateHome {
 public:
  PrivateStateHome() {
    const char* base = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over: children may run in another working directory, where the
    // same path would name another place.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                          "/quillfen-cli-tests-state.XXXXXX";
    // On failure path_ stays empty, which tells the destructor that there is nothing to remove.
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    setenv("XDG_STATE_HOME", path_.c_str(), 1);
  }
  ~PrivateStateHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};
const PrivateStateHome kPrivateStateHome;

test_support::ChildLaunch ForTheCli(const CliLaunch& launch) {
  test_support::ChildLaunch child{launch.Args, launch.WorkingDirectory, launch.FileSizeLimit,
                                  launch.AddressSpaceLimit, launch.OpenFilesLimit};
  child.Argv.insert(child.Argv.begin(), QUILLFEN_CLI_PATH);
  return child;
}

}  // namespace

CliProcess::CliProcess(const CliLaunch& launch) : process_(ForTheCli(launch)) {
  // A constructor has no status to return, so a failed start is thrown and no CliProcess without a
  // child exists.
  if (!process_.Started()) throw std::runtime_error("cannot start " QUILLFEN_CLI_PATH);
}

CliProcess::~CliProcess() = default;

CliResult RunCli(const CliLaunch& launch) {
  CliProcess process(launch);
  return process.Wait();
}

CliResult Cli(std::vector<std::string> args) {
  CliLaunch launch;
  launch.Args = std::move(args);
  return RunCli(launch);
}

bool WaitsToWrite(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* listing = opendir(tasks.c_str());
  if (listing == nullptr) return false;
  bool waits = false;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(tasks + "/" + entry->d_name + "/syscall");
    long number = -1;
    if (!(file >> number)) continue;  // "running", or no access
    // Once true, waits stays true: one such thread is enough. The poll calls count whatever
    // descriptor or event they wait for.
    waits = waits || number == SYS_write || number == SYS_ppoll;
#ifdef SYS_poll
    // Some architectures, arm64 among them, have no poll system call and so no number for it.
    waits = waits || number == SYS_poll;
#endif
  }
  closedir(listing);
  return waits;
}

std::set<std::string> Listed(const CliResult& result) {
  const std::vector<std::string> lines = SplitPaths(result.Out);
  return {lines.begin(), lines.end()};
}

std::vector<std::string> SplitPaths(const std::string& out, char end) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t stop = out.find(end, start);
    if (stop == std::string::npos) {
      // The marker makes a cut last path fail a comparison: "a\nb" gives "a" and
      // "b<unterminated>". Empty output gives no paths at all.
      paths.push_back(out.substr(start) + "<unterminated>");
      break;
    }
    paths.push_back(out.substr(start, stop - start));
    start = stop + 1;
  }
  return paths;
}

// Runs a shell command line in `directory`; its standard output, and its status in
// `status`.
std::string Shell(const std::string& directory, const std::string& command, int& status) {
  const std::string line = "cd '" + directory + "' && " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int wait = pclose(pipe);
  // -1 stands for a shell that did not exit normally, as well as for a popen that failed above.
  status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return out;
}

std::vector<std::string> ListingOrder(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

}  // namespace quillfen::testing
