#include "engine/fs/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillfen {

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
