#include "engine/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/file_io.h"

namespace quillfen {

int PutInPlace(int workFd, int directoryFd, const char* workName, const char* name) {
  if (fsync(workFd) != 0) {
    const int error = errno;
    close(workFd);
    return error;
  }
  // The rename goes by name, and the name is only ours while it holds our file: another
  // program (a second run over the same tree) may have put one of its own there.
  struct stat written, named;
  if (fstat(workFd, &written) != 0 ||
      fstatat(directoryFd, workName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    close(workFd);
    return error;
  }
  if (named.st_ino != written.st_ino || named.st_dev != written.st_dev) {
    close(workFd);
    return kErrorWorkFileTaken;
  }
  // A late write error shows here; the descriptor is gone either way.
  if (close(workFd) != 0) return errno;
  // One step, never delete-then-rename: after a crash the file is old or new, whole.
  if (renameat(directoryFd, workName, directoryFd, name) != 0) return errno;
  fsync(directoryFd);  // makes the new name last
  return 0;
}

}  // namespace quillfen
