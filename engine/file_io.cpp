#include "engine/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillfen {

std::string ErrorText(int error) {
  if (error == kErrorWorkFileTaken) return "another program took the name of its work file";
  char text[256];
  // The GNU strerror_r returns its text, which may or may not live in `text`.
  return strerror_r(error, text, sizeof text);
}

namespace {

// Files are opened with O_NONBLOCK so that a FIFO swapped in is never waited on; a
// regular file on a file system that honours the flag is read blocking again.
bool MadeBlocking(int fd) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

ssize_t ReadSome(int fd, unsigned char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = read(fd, data, size);
    if (got >= 0 || (errno != EINTR && !MadeBlocking(fd))) return got;
  }
}

ssize_t ReadSomeAt(int fd, unsigned char* data, std::size_t size, off_t offset) {
  for (;;) {
    const ssize_t got = pread(fd, data, size, offset);
    if (got >= 0 || (errno != EINTR && !MadeBlocking(fd))) return got;
  }
}

}  // namespace quillfen
