#include "ini/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/path.h"
#include "base/write_all.h"

namespace quillfen {
namespace {

// Symbolic links followed while resolving the settings file, as the kernel allows.
constexpr int kMaxLinkHops = 40;

// Reads up to kMaxProfileBytes of `path` into `bytes`. Only a regular file is opened, so a
// FIFO, a device or a directory by that name can neither block nor feed us without end.
ProfileSource ReadProfileFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  if (path.empty()) return ProfileSource::Missing;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? ProfileSource::Missing : ProfileSource::Unusable;
  }
  if (!S_ISREG(status.st_mode)) return ProfileSource::Unusable;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ProfileSource::Missing : ProfileSource::Unusable;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return ProfileSource::Unusable;
  }

  // One byte past the cap tells a file of exactly the cap from a longer one.
  bytes.resize(kMaxProfileBytes + 1);
  std::size_t total = 0;
  bool failed = false;
  while (total < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + total, bytes.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  close(fd);
  if (!failed && total <= kMaxProfileBytes) {
    bytes.resize(total);
    return ProfileSource::Read;
  }
  // A line that the cap or the failure cut off is not what its writer wrote: drop it.
  bytes.resize(std::min(total, kMaxProfileBytes));
  const std::size_t lastNewline = bytes.rfind('\n');
  bytes.resize(lastNewline == std::string::npos ? 0 : lastNewline + 1);
  return ProfileSource::Partial;
}

// Follows symbolic links from `path` to the file that a write must replace (which need
// not exist yet). False for a loop, an unreadable link, or anything but a regular file.
bool ResolveLinks(const std::string& path, std::string& target) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0) {
      if (errno != ENOENT) return false;
      target = current;
      return true;
    }
    if (!S_ISLNK(status.st_mode)) {
      if (!S_ISREG(status.st_mode)) return false;
      target = current;
      return true;
    }
    std::string link(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 256, '\0');
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return false;
    link.resize(static_cast<std::size_t>(length));
    current = link.front() == '/' ? link : JoinPath(DirectoryOf(current), link);
  }
  return false;
}

std::string TemporaryName(const std::string& directory, const std::string& base) {
  static unsigned counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%lx%x.tmp", static_cast<long>(getpid()),
                static_cast<unsigned long>(now.tv_nsec), ++counter);
  return JoinPath(directory, "." + base + suffix);
}

// Gives the new file the old one's owner and group where allowed, then its permission
// bits. Where the group cannot be kept, the group bits grant no more than the old file
// granted everyone, and set-id bits are dropped: nobody gains access through a save.
bool TakeOwnerAndMode(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  if (old.st_uid != geteuid() || old.st_gid != getegid()) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      struct stat now;
      if (fstat(fd, &now) != 0) return false;
      if (now.st_gid != old.st_gid) mode &= ~((mode & 070) & ~((mode & 07) << 3));
      mode &= 0777;
    }
  }
  return fchmod(fd, mode) == 0;
}

bool ReplaceAtomically(const std::string& target, const std::string& bytes) {
  const std::string directory = DirectoryOf(target);
  const std::string base = target.substr(target.rfind('/') + 1);  // npos + 1 is 0
  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && !S_ISREG(old.st_mode)) return false;

  // A new settings file gets the usual mode for new files; a replacement starts private
  // and takes the old file's bits before anybody can see it under the old name.
  const mode_t createMode = exists ? 0600 : 0666;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryName(directory, base);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = !exists || TakeOwnerAndMode(fd, old);
  ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename is done; flushing the directory makes it last through a power cut. If the
  // flush fails there is nothing left to undo.
  const int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    fsync(directoryFd);
    close(directoryFd);
  }
  return true;
}

}  // namespace

TProfile::TProfile(std::string section, std::string filePath)
    : section_(std::move(section)), filePath_(std::move(filePath)) {
  std::string bytes;
  source_ = ReadProfileFile(filePath_, bytes);
  document_ = ProfileDocument(bytes);
}

std::string TProfile::GetString(std::string_view key, std::string_view defaultValue,
                                std::size_t size) const {
  return document_.GetString(section_, key, defaultValue, size);
}

void TProfile::WriteString(std::string_view key, std::string_view value) {
  document_.WriteString(section_, key, value);
}

bool TProfile::Flush() {
  if (!document_.Changed()) return true;
  // Saving over a file that was not read whole would destroy what was not read.
  if (source_ == ProfileSource::Partial || source_ == ProfileSource::Unusable) return false;
  const std::string bytes = document_.Serialize();
  // Nor may we write what the next load could not read whole.
  if (bytes.size() > kMaxProfileBytes) return false;
  std::string target;
  if (filePath_.empty() || !ResolveLinks(filePath_, target)) return false;
  if (!ReplaceAtomically(target, bytes)) return false;
  document_ = ProfileDocument(bytes);
  source_ = ProfileSource::Read;
  return true;
}

}  // namespace quillfen
