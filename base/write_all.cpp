/*
 * The pointer version holds the write loop and reports through `error`; the string_view version
 * calls it and moves that reason into errno for its caller.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace quillfen {

bool WriteAll(int fd, const unsigned char* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (written == 0) {  // no progress and no reason: never loop on it
      error = EIO;
      return false;
    }
    // After 3 of 10 bytes, 7 remain from data + 3.
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  int error = 0;
  if (WriteAll(fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), error)) {
    return true;
  }
  errno = error;
  return false;
}

}  // namespace quillfen
