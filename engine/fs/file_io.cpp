#include "engine/fs/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/translatable.h"

namespace quillfen {

std::string ErrorText(int error) {
  if (error == kErrorWorkFileTaken) return TR_NOOP("another program took the name of its work file");
  // Only the user's files are opened and read without waiting (a work file never is).
  if (error == EAGAIN || error == EWOULDBLOCK) return TR_NOOP("the file is busy: reading it would wait");
  if (error == kErrorDirectoryReplaced)
    return TR_NOOP("the directory was moved or replaced while it was walked");
  if (error == kErrorNotJournalFile) return TR_NOOP("it is not a regular file of this user");
  if (error == kErrorKeptOriginalChanged)
    return TR_NOOP("its kept original was changed; not restored");
  char text[256];
  // The GNU strerror_r returns its text, which may or may not live in `text`.
  return strerror_r(error, text, sizeof text);
}

// Files are opened with O_NONBLOCK, so that a FIFO swapped in is never waited on, and
// kept so: a regular file whose read would wait (a lock, a file system that does not
// answer) fails with EAGAIN, which fails that file, rather than hold the run, which
// then could not be stopped.
ssize_t ReadSome(int fd, unsigned char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = read(fd, data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

ssize_t ReadSomeAt(int fd, unsigned char* data, std::size_t size, off_t offset) {
  for (;;) {
    const ssize_t got = pread(fd, data, size, offset);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int OpenDirectoryByPath(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENAMETOOLONG || path.empty() || path[0] != '/') return fd;
  // Longer than the system takes in one call: one name at a time.
  int at = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t from = 1;
  while (at >= 0 && from < path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string name = path.substr(from, slash - from);
    from = slash + 1;
    if (name.empty() || name == ".") continue;
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    close(at);
    at = next;
    errno = error;
  }
  return at;
}

}  // namespace quillfen
