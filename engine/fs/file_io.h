// Plain system-call helpers of the engine: every read and write retried on EINTR, every
// write carried on over short writes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "base/write_all.h"
#include "engine/fs/failure.h"

namespace quillfen {

// One read of up to `size` bytes: the count, 0 at the end, -1 with errno set (EAGAIN
// for a file opened O_NONBLOCK whose read would wait).
ssize_t ReadSome(int fd, unsigned char* data, std::size_t size);
ssize_t ReadSomeAt(int fd, unsigned char* data, std::size_t size, off_t offset);

// Opens the directory `path` for reading (following links, as open does), also when the
// path is longer than PATH_MAX. A descriptor, or -1 with errno set.
int OpenDirectoryByPath(const std::string& path);

// A descriptor with one owner at a time, closed by the last.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Close(); }

  int Get() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace quillfen
