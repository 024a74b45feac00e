/*
 * Builds, fills, lists and removes directory trees with plain POSIX calls, and hands failures back
 * as results or passes over them. Removal has two parts: RemoveTree deals with the top entry, and
 * RemoveBelow empties an open directory, calling itself for the directories inside. Whole-file
 * reads and writes loop until the bytes are through, since one system call may move fewer than
 * asked.
 */
#include "tests/support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillfen::test_support {
namespace {

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Removes everything below the open directory `fd` and closes it.
void RemoveBelow(int fd) {
  // After this call succeeds the stream owns `fd`, so closedir below closes it; only the failure
  // branch closes it by hand.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (IsDotOrDotDot(name)) continue;
    struct stat st;
    // A link is judged as a link here, so one that points to a directory is unlinked and its
    // target is never entered.
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A directory of mode 0 cannot be opened for listing by an ordinary user, so this must come
      // before openat.
      [[maybe_unused]] const int openedUp = fchmodat(fd, name, 0700, 0);
      const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The parent stays open during the recursion, so each level of depth holds one descriptor.
      if (child >= 0) RemoveBelow(child);
      unlinkat(fd, name, AT_REMOVEDIR);
    } else {
      unlinkat(fd, name, 0);
    }
  }
  closedir(dir);
}

}  // namespace

std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  std::string result = base != nullptr && base[0] != '\0' ? base : "/tmp";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string MakeTemporaryDirectory(const std::string& base, const std::string& prefix) {
  std::string pattern = base;
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so `pattern` is the result as well as the
  // input.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), 0700);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) RemoveBelow(fd);
  rmdir(path.c_str());
}

void MakeParents(const std::string& path, mode_t mode) {
  // Starting at 1 skips a leading '/'. For "/a/b/c" this makes "/a", then "/a/b"; for "/a/b/" it
  // also makes "/a/b". A failed mkdir is passed over, as the directory usually exists already.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), mode);
  }
}

bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on closing, so that counts as failure too.
  return close(fd) == 0;
}

bool ReadFile(const std::string& path, std::string& bytes) {
  // Clearing first means a failed open leaves `bytes` empty, not with its old content.
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool SortedNames(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    if (!IsDotOrDotDot(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  // readdir promises no order, so sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return true;
}

}  // namespace quillfen::test_support
