/*
 * Builds throwaway directory trees on disk and drives the engine over them, so that tests can
 * compare what it reported and wrote with what is there. TempTree makes and removes the tree.
 * RunScan and RunRewrite copy a ScanOptions into the engine's own request and run settings, and
 * the results reach the caller through its RecordingSink. The remaining helpers look at the
 * outcome independently of the engine, through lstat, /proc and a plain recursive walk. Directory
 * arguments need their trailing '/', since names are appended to them directly.
 */
#include "test_tree.h"

#include <dirent.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

std::string Base(bool onDisk) {
  // Making an entry in a directory takes both write and search permission, hence the two bits.
  if (!onDisk && access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm/";
  std::string dir = testing::TempDir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

TempTree::TempTree(bool onDisk) {
  const std::string made = test_support::MakeTemporaryDirectory(Base(onDisk), "quillfen-engine-");
  if (made.empty()) throw std::runtime_error("mkdtemp failed");
  chmod(made.c_str(), 0755);  // the nobody cases walk below it
  path_ = made + '/';
}

TempTree::~TempTree() {
  // path_ carries a trailing '/', which is cut off to give back the name the directory was made
  // under.
  test_support::RemoveTree(path_.substr(0, path_.size() - 1));
}

void TempTree::File(const std::string& relative, const std::string& content, mode_t mode) const {
  const std::string path = path_ + relative;
  test_support::MakeParents(path);
  // Made private and given its mode once it is whole, as a test that locks a file expects.
  if (!test_support::WriteFile(path, content, 0600))
    throw std::runtime_error("cannot write " + path);
  // An explicit chmod gives exactly the asked mode, whatever the umask is.
  chmod(path.c_str(), mode);
}

void TempTree::Dir(const std::string& relative, mode_t mode) const {
  const std::string path = path_ + relative;
  // The added '/' makes the last component count as a parent too, so the directory itself is made.
  // An existing one just gets the new mode, which lets a test fill a directory first and lock it
  // afterwards.
  test_support::MakeParents(path + "/");
  chmod(path.c_str(), mode);
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  test_support::ReadFile(path, bytes);
  return bytes;
}

struct stat StatOf(const std::string& path) {
  // Zeroed so that a failed lstat leaves st_mode 0, which is neither a directory nor a regular
  // file to the callers' checks.
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

void ReferenceWalk(const std::string& directory, std::vector<std::string>& files,
                   std::vector<std::string>& directories) {
  // Recorded before its entries are read, so a parent comes ahead of its subdirectories.
  directories.push_back(directory);
  DIR* dir = opendir(directory.c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // StatOf does not follow links, so a link to a directory is not entered and "loop -> ." cannot
    // recurse forever.
    const struct stat st = StatOf(directory + name);
    if (S_ISDIR(st.st_mode)) {
      // The leading-dot test applies to files alone: ".config/inner.txt" is found, ".hidden.txt"
      // is not.
      ReferenceWalk(directory + name + "/", files, directories);
    } else if (S_ISREG(st.st_mode) && name[0] != '.') {
      files.push_back(directory + name);
    }
  }
  closedir(dir);
}

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  test_support::SortedNames(directory, names);
  return names;
}

bool WorkFileOpenIn(const std::string& directory) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    // "." and ".." are not links, so readlink fails on them and they drop out here.
    if (length <= 0) continue;
    // readlink writes no terminating null, so the length it returned bounds the string.
    const std::string path(target, static_cast<std::size_t>(length));
    if (path.rfind(directory, 0) != 0) continue;
    const std::string rest = path.substr(directory.size());
    // Linux shows an O_TMPFILE file as its directory followed by "#" and the inode number, which
    // the first test catches.
    if (rest.rfind("#", 0) == 0 || rest.rfind("work", 0) == 0 || rest.rfind(".quillfen-", 0) == 0) {
      found = true;
    }
  }
  closedir(fds);
  return found;
}

std::vector<std::string> WorkFilesIn(const std::string& directory) {
  std::vector<std::string> found;
  for (const std::string& name : Names(directory)) {
    const std::string path = directory + name;
    if (S_ISDIR(StatOf(path).st_mode)) {
      // Inner results are relative to the subdirectory, so its name goes in front: "work1.tmp"
      // within "sub" becomes "sub/work1.tmp".
      for (const std::string& inner : WorkFilesIn(path + "/")) found.push_back(name + "/" + inner);
    } else if ((name.rfind("work", 0) == 0 && name.size() >= 8 &&
                name.compare(name.size() - 4, 4, ".tmp") == 0) ||
               name.rfind(".quillfen-", 0) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

bool RunScan(const std::string& directory, const std::string& find, const std::string& replace,
             RecordingSink& sink, const ScanOptions& options, std::atomic<bool>* running) {
  RunRequest request;
  request.FindText = find;
  request.ReplaceText = replace;
  request.StartDirectory = directory;
  request.FileFilter = options.Filter;
  request.NoRecurse = options.NoRecurse;
  request.OnlyFinding = options.OnlyFinding;
  request.CountOnly = options.CountOnly;
  request.WithLines = options.WithLines;
  request.Diff = options.Diff;
  request.Chosen = options.Chosen;
  request.Match = options.Match;
  request.ExcludedDirectories = options.ExcludedDirectories;
  std::atomic<bool> ownRunning{true};
  std::atomic<bool>& flag = running != nullptr ? *running : ownRunning;
  // Also sets a caller's flag, so a stop has to come during the run, for instance from a sink
  // callback; clearing the flag beforehand has no effect.
  flag = true;
  DirectoryListing search;
  if (!search.Open(directory)) return false;
  RunOptions run;
  run.Jobs = options.Jobs;
  run.BlockSize = options.BlockSize;
  run.AnonymousWorkFiles = !options.NamedWorkFiles;
  run.GroupCommit = options.GroupCommit;
  run.Journal = options.Journal;
  PerformRun(request, search, flag, sink, run);
  return true;
}

// Goes straight to RewriteFile without a walk, so the filter, recursion, exclusion, job, group
// commit and journal options are not used here.
void RunRewrite(const std::string& directory, const char* name, const std::string& find,
                const std::string& replace, RecordingSink& sink, const ScanOptions& options) {
  RunRequest request;
  request.FindText = find;
  request.ReplaceText = replace;
  request.StartDirectory = directory;
  request.OnlyFinding = options.OnlyFinding;
  request.CountOnly = options.CountOnly;
  request.WithLines = options.WithLines;
  request.Diff = options.Diff;
  request.Chosen = options.Chosen;
  request.Match = options.Match;
  std::atomic<bool> running{true};
  DirectoryListing search;
  ASSERT_TRUE(search.Open(directory)) << directory;
  RunContext context(running, sink);
  context.BlockSize = options.BlockSize;
  context.AnonymousWorkFiles = !options.NamedWorkFiles;
  RewriteFile(request, directory, search, name, context);
}

int RunProgram(const std::vector<std::string>& argv, std::string& out) {
  test_support::ChildLaunch launch;
  launch.Argv = argv;
  test_support::ChildResult result = test_support::RunChild(launch);
  out = std::move(result.Out);
  return result.Status >= 0 && result.Status < 1000 ? result.Status : -1;
}

std::string UsableStrace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(path, X_OK) != 0) continue;
    std::string out;
    // Being executable is not enough, as tracing may be refused in a container; a real trace of a
    // trivial program has to exit with 0.
    if (RunProgram({path, "-f", "-o", "/dev/null", "/bin/true"}, out) == 0) return path;
  }
  return {};
}

// Keeps the file now in progress in `current`, empty between files. The events a, a, "end a", b,
// "end b" pass; a, b fails at b. An end with no call before it fails too, as it is compared with
// the empty string.
void ExpectEachFileTogether(const std::vector<std::string>& events) {
  std::string current;  // the file whose calls are coming
  for (const std::string& event : events) {
    if (event.starts_with("end ")) {
      EXPECT_EQ(event.substr(4), current);
      current.clear();
    } else if (current.empty()) {
      current = event;
    } else {
      ASSERT_EQ(event, current) << "a call for another file before the end of " << current;
    }
  }
}

}  // namespace quillfen::test
