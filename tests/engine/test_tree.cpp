#include "test_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

std::string Base(bool onDisk) {
  if (!onDisk && access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm/";
  std::string dir = testing::TempDir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

// Removes everything below the open directory `fd` and closes it. Goes by descriptors,
// so that trees deeper than PATH_MAX and directories the tests locked go too.
void RemoveBelow(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Opened up so that its entries can be removed; when that fails, the openat below
      // still decides whether they can be.
      [[maybe_unused]] const int opened_up = fchmodat(fd, name, 0700, 0);
      const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) RemoveBelow(child);
      unlinkat(fd, name, AT_REMOVEDIR);
    } else {
      unlinkat(fd, name, 0);
    }
  }
  closedir(dir);
}

}  // namespace

TempTree::TempTree(bool onDisk) {
  std::string pattern = Base(onDisk) + "quillfen-engine-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  chmod(pattern.c_str(), 0755);  // the nobody cases walk below it
  path_ = pattern + '/';
}

TempTree::~TempTree() {
  chmod(path_.c_str(), 0700);
  RemoveBelow(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  rmdir(path_.c_str());
}

void TempTree::File(const std::string& relative, const std::string& content, mode_t mode) const {
  const std::string path = path_ + relative;
  MakeParents(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  fchmod(fd, mode);
  close(fd);
}

void TempTree::Dir(const std::string& relative, mode_t mode) const {
  const std::string path = path_ + relative;
  MakeParents(path + "/");
  chmod(path.c_str(), mode);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct stat StatOf(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> WorkFilesIn(const std::string& directory) {
  std::vector<std::string> found;
  for (const std::string& name : Names(directory)) {
    const std::string path = directory + name;
    if (S_ISDIR(StatOf(path).st_mode)) {
      for (const std::string& inner : WorkFilesIn(path + "/")) found.push_back(name + "/" + inner);
    } else if (name.rfind("work", 0) == 0 && name.size() >= 8 &&
               name.compare(name.size() - 4, 4, ".tmp") == 0) {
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
  std::atomic<bool> ownRunning{true};
  std::atomic<bool>& flag = running != nullptr ? *running : ownRunning;
  flag = true;
  DirectorySearch search;
  if (!search.Open(directory)) return false;
  RunOptions run;
  run.Jobs = options.Jobs;
  run.BlockSize = options.BlockSize;
  PerformRun(request, search, flag, sink, run);
  return true;
}

void RunRewrite(const std::string& directory, const char* name, const std::string& find,
                const std::string& replace, RecordingSink& sink, const ScanOptions& options) {
  RunRequest request;
  request.FindText = find;
  request.ReplaceText = replace;
  request.StartDirectory = directory;
  request.OnlyFinding = options.OnlyFinding;
  std::atomic<bool> running{true};
  DirectorySearch search;
  ASSERT_TRUE(search.Open(directory)) << directory;
  RunContext context(running, sink);
  context.BlockSize = options.BlockSize;
  RewriteFile(request, directory, search, name, context);
}

bool IsRoot() {
  return geteuid() == 0;
}

// Appends everything the child writes to `fd` until it closes it, closes `fd`, reaps the
// child and returns its wait status.
static int ReadAllThenWait(int fd, pid_t child, std::string& out) {
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

std::string InChild(const std::function<bool()>& prepare, const std::function<std::string()>& body,
                    bool& ok) {
  ok = false;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    close(pipeFds[0]);
    if (!prepare()) _exit(3);
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(pipeFds[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(4);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string out;
  const int status = ReadAllThenWait(pipeFds[0], child, out);
  ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

std::string AsNobody(const std::function<std::string()>& body, bool& ok) {
  return InChild(
      [] {
        return setgroups(0, nullptr) == 0 && setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
               setresuid(kNobody, kNobody, kNobody) == 0;
      },
      body, ok);
}

int RunProgram(const std::vector<std::string>& argv, std::string& out) {
  out.clear();
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return -1;
  }
  const int status = ReadAllThenWait(pipeFds[0], child, out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UsableStrace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(path, X_OK) != 0) continue;
    std::string out;
    if (RunProgram({path, "-f", "-o", "/dev/null", "/bin/true"}, out) == 0) return path;
  }
  return {};
}

}  // namespace quillfen::test
