#include "engine/fs/file_copy.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/fs/file_io.h"

namespace quillfen {
namespace {

// What a file system or this user's rights refuse, as against a failing disk.
bool IgnorableAttributeError(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES ||
         error == EINVAL || error == E2BIG || error == ERANGE || error == ENODATA;
}

// Copies the bytes [at, end) of `from` to the same place in `to`: inside the kernel where
// it can (`kernel` cleared once it cannot), else read and written. Only explicit offsets:
// neither file's position is used. 0 or an errno; a source found shorter ends the copy
// (the caller's checks of the original tell a file changed meanwhile).
int CopySegment(int from, int to, off_t at, off_t end, bool& kernel) {
  off_t in = at;
  off_t out = at;
  while (kernel && in < end) {
    const ssize_t copied =
        copy_file_range(from, &in, to, &out, static_cast<std::size_t>(end - in), 0);
    if (copied > 0) continue;
    if (copied == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF) {
      kernel = false;
      break;
    }
    return errno;
  }
  unsigned char buffer[128 * 1024];
  while (in < end) {
    const ssize_t got = ReadSomeAt(from, buffer,
                                   std::min<std::size_t>(sizeof buffer,
                                                         static_cast<std::size_t>(end - in)),
                                   in);
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = pwrite(to, buffer + put, static_cast<std::size_t>(got - put), out);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return errno;
      if (wrote == 0) return EIO;  // no progress and no reason: never loop on it
      put += wrote;
      out += wrote;
    }
    in += got;
  }
  return 0;
}

// Copies the open file `from` (`size` bytes long) into the new file `to`: a clone where
// the file system offers one, else its data segments only, so that the holes of a sparse
// file stay holes in the copy (a 5 GiB disk image with 100 MiB of data costs 100 MiB
// again, not 5 GiB), and the size set at the end. Asking where the data lies moves the
// position of `from`; nothing reads `from` through its position (every read of an
// original is at an explicit offset), and the copy itself uses none.
int CopyData(int from, off_t size, int to) {
  if (ioctl(to, FICLONE, from) == 0) return 0;
  bool kernel = true;
  for (off_t at = 0; at < size;) {
    off_t data = lseek(from, at, SEEK_DATA);
    off_t hole = size;
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
    if (data < 0) {
      // A file system that cannot tell: the rest is copied as data.
      if (errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
      data = at;
    } else {
      hole = lseek(from, data, SEEK_HOLE);
      if (hole < 0) hole = size;
    }
    if (data >= size) break;
    hole = std::min(hole, size);
    if (const int error = CopySegment(from, to, data, hole, kernel); error != 0) return error;
    at = hole;
  }
  // The holes up to the end, the last one included, are the size's.
  return ftruncate(to, size) == 0 ? 0 : errno;
}

// A kept copy on a file system that cannot hold an extended attribute of the original
// could never be put back as it was: ENOTSUP then, and the file is not changed. (What
// only this user's rights refuse is lost by the rewrite as well, and passed over.)
int AttributesKept(int from, int to) {
  std::vector<char> names(65536);
  const ssize_t length = flistxattr(from, names.data(), names.size());
  if (length <= 0) return 0;
  std::vector<char> value(65536);
  for (const char* name = names.data(); name < names.data() + length;
       name += std::strlen(name) + 1) {
    const ssize_t size = fgetxattr(from, name, value.data(), value.size());
    if (size < 0 || fgetxattr(to, name, nullptr, 0) >= 0) continue;
    if (fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) == 0) continue;
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return ENOTSUP;
  }
  return 0;
}

}  // namespace

int CopyExtendedAttributes(int from, int to) {
  // A directory's default ACL is given to the work file at its creation, and the mode set
  // later would widen its mask: users it names could then read a file they could not
  // read before. The work file starts without one; the original's, if any, is copied.
  if (fremovexattr(to, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP &&
      errno != EOPNOTSUPP) {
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
    if (std::strcmp(name, kWorkFileMark) == 0) continue;  // never carried on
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

int CopyFileKeepingAttributes(int from, const struct stat& fromInfo, int to) {
  if (const int error = CopyData(from, fromInfo.st_size, to); error != 0) return error;
  if (fchown(to, fromInfo.st_uid, fromInfo.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
    return errno;
  }
  if (const int error = CopyExtendedAttributes(from, to); error != 0) return error;
  if (const int error = AttributesKept(from, to); error != 0) return error;
  struct stat now;
  if (fstat(to, &now) != 0) return errno;
  // Bits that would speak for an owner or group the copy did not get are dropped.
  mode_t mode = fromInfo.st_mode & 07777;
  if (now.st_uid != fromInfo.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (now.st_gid != fromInfo.st_gid) mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
  if (fchmod(to, mode) != 0) return errno;
  const struct timespec times[2] = {fromInfo.st_atim, fromInfo.st_mtim};
  if (futimens(to, times) != 0) return errno;
  return 0;
}

}  // namespace quillfen
