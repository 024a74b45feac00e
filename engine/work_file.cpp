#include "engine/work_file.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace quillfen {
namespace {

constexpr unsigned kWorkNameTries = 1000;

// What a file system or this user's rights refuse, as against a failing disk.
bool IgnorableAttributeError(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES ||
         error == EINVAL || error == E2BIG || error == ERANGE || error == ENODATA;
}

}  // namespace

int WorkFile::Create() {
  for (unsigned attempt = 0; attempt < kWorkNameTries; ++attempt) {
    if (attempt == 0) {
      std::snprintf(name_, sizeof name_, "work.tmp");
    } else {
      std::snprintf(name_, sizeof name_, "work%u.tmp", attempt);
    }
    fd_ = openat(directoryFd_, name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 S_IRUSR | S_IWUSR);
    if (fd_ >= 0) {
      named_ = true;
      if (fstat(fd_, &info_) != 0) {
        const int error = errno;
        Discard();
        return error;
      }
      record_.Add(info_.st_dev, info_.st_ino);
      recorded_ = true;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void WorkFile::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (named_) {
    unlinkat(directoryFd_, name_, 0);
    named_ = false;
  }
  if (recorded_) {
    record_.Remove(info_.st_dev, info_.st_ino);
    recorded_ = false;
  }
}

int CopyExtendedAttributes(int from, int to) {
  // A directory's default ACL is given to the work file at its creation, and the mode set
  // later would widen its mask: users it names could then read a file they could not
  // read before. The work file starts without one; the original's, if any, is copied.
  if (fremovexattr(to, "system.posix_acl_access") != 0 && errno != ENODATA &&
      errno != ENOTSUP && errno != EOPNOTSUPP) {
    return errno;
  }
  char stackNames[1024];
  std::unique_ptr<char[]> heapNames;
  char* names = stackNames;
  ssize_t length = flistxattr(from, names, sizeof stackNames);
  if (length < 0 && errno == ERANGE) {
    const ssize_t needed = flistxattr(from, nullptr, 0);
    if (needed <= 0) return needed == 0 || IgnorableAttributeError(errno) ? 0 : errno;
    heapNames = std::make_unique<char[]>(static_cast<std::size_t>(needed));
    names = heapNames.get();
    length = flistxattr(from, names, static_cast<std::size_t>(needed));
  }
  if (length < 0) return IgnorableAttributeError(errno) ? 0 : errno;

  std::unique_ptr<char[]> value;
  std::size_t valueSize = 0;
  for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
    ssize_t size = fgetxattr(from, name, nullptr, 0);
    if (size < 0) {
      if (IgnorableAttributeError(errno)) continue;
      return errno;
    }
    if (static_cast<std::size_t>(size) > valueSize || !value) {
      valueSize = std::max<std::size_t>(static_cast<std::size_t>(size), 256);
      value = std::make_unique<char[]>(valueSize);
    }
    size = fgetxattr(from, name, value.get(), valueSize);
    if (size < 0) {
      if (IgnorableAttributeError(errno)) continue;
      return errno;
    }
    if (fsetxattr(to, name, value.get(), static_cast<std::size_t>(size), 0) != 0 &&
        !IgnorableAttributeError(errno)) {
      return errno;
    }
  }
  return 0;
}

}  // namespace quillfen
