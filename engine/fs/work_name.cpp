#include "engine/fs/work_name.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/fs/file_copy.h"

namespace quillfen {
namespace {

constexpr unsigned kWorkNameTries = 1000;

// The start time of process `pid` in clock ticks since boot (field 22 of its stat), which
// together with the pid names a process for good: pids are reused, start times not.
std::string StartTimeOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[1024];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return {};
  text[got] = '\0';
  // The command name may hold spaces and parentheses: field 3 starts after the last ')'
  // and one space, and each later field after one more.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return {};
  for (int spaces = 0; spaces < 20; ++at) {
    if (*at == '\0') return {};
    if (*at == ' ') ++spaces;
  }
  const char* end = at;
  while (*end >= '0' && *end <= '9') ++end;
  return end > at && *end == ' ' ? std::string(at, end) : std::string();
}

// The first 16 hex digits of this boot's id: start times count from the boot, so a mark
// made before a reboot names a process that is gone, whatever now runs under its pid.
// "0" when the kernel does not tell.
const std::string& BootMark() {
  static const std::string mark = [] {
    std::string digits;
    const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char text[64];
      const ssize_t got = read(fd, text, sizeof text);
      close(fd);
      for (ssize_t i = 0; i < got && digits.size() < 16; ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
      }
    }
    return digits.size() == 16 ? digits : std::string("0");
  }();
  return mark;
}

bool AllDigits(const char* from, const char* to) {
  if (from >= to) return false;
  for (const char* c = from; c < to; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

bool AllHexDigits(const char* from, const char* to) {
  if (from >= to) return false;
  for (const char* c = from; c < to; ++c) {
    if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

// A process's mark, "<pid>-<start>-<boot>", or an older one without the boot: "<pid>-<start>".
struct Mark {
  long Pid = 0;
  std::string Start;
  std::string Boot;  // empty in an older mark
};
bool ParseMark(const char* from, const char* to, Mark& mark) {
  const char* first = std::find(from, to, '-');
  if (first == to || !AllDigits(from, first)) return false;
  const char* second = std::find(first + 1, to, '-');
  if (!AllDigits(first + 1, second)) return false;
  if (second != to && !AllHexDigits(second + 1, to)) return false;
  mark.Pid = std::strtol(from, nullptr, 10);
  mark.Start.assign(first + 1, second);
  mark.Boot = second == to ? std::string() : std::string(second + 1, to);
  return true;
}

// "work.tmp" or "work<digits>.tmp".
bool IsNamedWorkName(const char* name) {
  if (std::strncmp(name, "work", 4) != 0) return false;
  const std::size_t length = std::strlen(name);
  if (length < 8 || std::strcmp(name + length - 4, ".tmp") != 0) return false;
  return length == 8 || AllDigits(name + 4, name + length - 4);
}

// ".quillfen-<mark>-<n>.tmp": the owner's mark is the part between the prefix and the
// last '-'.
constexpr char kCommitPrefix[] = ".quillfen-";
std::string CommitNameOwner(const char* name) {
  if (std::strncmp(name, kCommitPrefix, sizeof kCommitPrefix - 1) != 0) return {};
  const char* body = name + sizeof kCommitPrefix - 1;
  const std::size_t length = std::strlen(body);
  if (length < 4 || std::strcmp(body + length - 4, ".tmp") != 0) return {};
  const char* end = body + length - 4;
  const char* last = std::strrchr(body, '-');
  Mark mark;
  if (last == nullptr || !AllDigits(last + 1, end) || !ParseMark(body, last, mark)) return {};
  return std::string(body, last);
}

// Whether the process that `text` marks is certainly gone; when in doubt, it lives. This
// process itself never counts as gone: its work files are in use (or reported already).
bool OwnerIsGone(const std::string& text) {
  if (text == ThisProcessMark()) return false;
  Mark mark;
  if (!ParseMark(text.data(), text.data() + text.size(), mark) || mark.Pid <= 0) return false;
  const auto pid = static_cast<pid_t>(mark.Pid);
  const bool noSuchProcess = kill(pid, 0) != 0 && errno == ESRCH;
  // Older marks hold no boot, and their start field cannot be trusted: only a pid that
  // nothing runs under proves them dead.
  if (mark.Boot.empty()) return noSuchProcess;
  if (mark.Boot != "0" && BootMark() != "0" && mark.Boot != BootMark()) return true;
  const std::string start = StartTimeOf(pid);
  if (start.empty()) return noSuchProcess;  // or /proc cannot tell: only the first is proof
  return start != mark.Start;               // the pid belongs to another process by now
}

}  // namespace

const std::string& ThisProcessMark() {
  static const std::string mark = MarkOfProcess(getpid());
  return mark;
}

std::string MarkOfProcess(pid_t pid) {
  const std::string start = StartTimeOf(pid);
  if (start.empty()) return {};
  return std::to_string(static_cast<long>(pid)) + "-" + start + "-" + BootMark();
}

void HiddenWorkName(char (&name)[kWorkNameSize]) {
  static std::atomic<unsigned> counter{0};
  const std::string& mark = ThisProcessMark().empty() ? std::string("0-0") : ThisProcessMark();
  std::snprintf(name, sizeof name, "%s%s-%u.tmp", kCommitPrefix, mark.c_str(),
                counter.fetch_add(1, std::memory_order_relaxed));
}

int MakeWorkFile(int directoryFd, bool anonymous, unsigned job, unsigned jobs,
                 WorkFileState& file) {
  file = WorkFileState{};
  if (anonymous) {
    file.Fd = openat(directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // Refused by file systems without it (EOPNOTSUPP, EISDIR on old kernels, EINVAL):
    // a named file then. Any other error is the directory's, and a name would fail too.
    if (file.Fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  if (file.Fd >= 0) {
    if (fstat(file.Fd, &file.Info) == 0) return 0;
    const int error = errno;
    close(file.Fd);
    file.Fd = -1;
    return error;
  }
  // Made under a hidden name of this process, marked, and only then given its work
  // name: a run killed at any point leaves a file that a later run knows for its own.
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kWorkNameTries) return EEXIST;
    HiddenWorkName(file.Name);
    file.Fd = openat(directoryFd, file.Name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     S_IRUSR | S_IWUSR);
    if (file.Fd >= 0) break;
    if (errno != EEXIST) return errno;
  }
  file.Named = true;
  if (fstat(file.Fd, &file.Info) != 0) {
    const int error = errno;
    close(file.Fd);
    unlinkat(directoryFd, file.Name, 0);
    file = WorkFileState{};
    return error;
  }
  // Where user attributes are refused the file keeps its hidden name to the end.
  if (fsetxattr(file.Fd, kWorkFileMark, ThisProcessMark().data(), ThisProcessMark().size(),
                XATTR_CREATE) != 0) {
    return 0;
  }
  file.Marked = true;
  jobs = std::max(jobs, 1u);
  for (unsigned attempt = 0; attempt < kWorkNameTries; ++attempt) {
    const unsigned index = job + attempt * jobs;
    char work[kWorkNameSize];
    if (index == 0) {
      std::snprintf(work, sizeof work, "work.tmp");
    } else {
      std::snprintf(work, sizeof work, "work%u.tmp", index);
    }
    if (renameat2(directoryFd, file.Name, directoryFd, work, RENAME_NOREPLACE) == 0) {
      std::memcpy(file.Name, work, sizeof work);
      return 0;
    }
    if (errno != EEXIST) break;  // no RENAME_NOREPLACE here: the hidden name stays
  }
  return 0;
}

int NameWorkFile(int directoryFd, WorkFileState& file, const char* name) {
  int result;
  if (file.Named) {
    result = renameat2(directoryFd, file.Name, directoryFd, name, RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No RENAME_NOREPLACE here: a link and an unlink do the same without replacing.
      result = linkat(directoryFd, file.Name, directoryFd, name, 0);
      if (result == 0) unlinkat(directoryFd, file.Name, 0);
    }
  } else {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.Fd);
    result = linkat(AT_FDCWD, self, directoryFd, name, AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT) {
      // No /proc: the same through the descriptor itself, where this user may.
      result = linkat(file.Fd, "", directoryFd, name, AT_EMPTY_PATH);
    }
  }
  if (result != 0) return errno;
  std::snprintf(file.Name, sizeof file.Name, "%s", name);
  file.Named = true;
  return 0;
}

int RemoveWorkMark(int directoryFd, WorkFileState& file) {
  if (!file.Marked) return 0;
  // The mark must not ride along into the user's file. A named work file's descriptor
  // may be closed by now: then by its path below the directory's descriptor.
  int result;
  if (file.Fd >= 0) {
    result = fremovexattr(file.Fd, kWorkFileMark);
  } else {
    char path[kWorkNameSize + 32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", directoryFd, file.Name);
    result = lremovexattr(path, kWorkFileMark);
    if (result != 0 && errno == ENOENT) {
      const int fd = openat(directoryFd, file.Name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      result = fd < 0 ? -1 : fremovexattr(fd, kWorkFileMark);
      const int error = errno;
      if (fd >= 0) close(fd);
      errno = error;
    }
  }
  if (result != 0 && errno != ENODATA) return errno;
  file.Marked = false;
  return 0;
}

LeftoverCheck CheckLeftover(int directoryFd, const char* name, bool onlyFinding,
                            Failure& failure) {
  failure = {};
  std::string owner = CommitNameOwner(name);
  if (owner.empty()) {
    if (!IsNamedWorkName(name)) return LeftoverCheck::NotOurs;
    // A visible name is ours only with our mark, read without opening the file for
    // reading (it may be anything by now).
    const int fd = openat(directoryFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return LeftoverCheck::NotOurs;
    struct stat info;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    char mark[128];
    ssize_t size = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      size = getxattr(self, kWorkFileMark, mark, sizeof mark - 1);
    }
    close(fd);
    if (size <= 0) return LeftoverCheck::NotOurs;
    owner.assign(mark, static_cast<std::size_t>(size));
  }
  // A live run's work file (another process's, or this one's) is not a user's file either.
  if (!OwnerIsGone(owner)) return LeftoverCheck::Passed;
  if (onlyFinding) return LeftoverCheck::Passed;
  if (unlinkat(directoryFd, name, 0) != 0) {
    if (errno == ENOENT) return LeftoverCheck::Passed;  // another run took it first
    failure = Failure(FailureKind::LeftoverNotRemoved, errno);
    return LeftoverCheck::Failed;
  }
  return LeftoverCheck::Removed;
}

}  // namespace quillfen
