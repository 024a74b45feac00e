// The pieces of a rewrite that hold system resources: the output buffer, the work
// file, the original's descriptor, and the copy of extended attributes (internal to the
// engine).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "engine/file_io.h"
#include "engine/run_context.h"

namespace quillfen {

// Collects the rewritten bytes and writes them to the work file in large pieces.
class Output {
 public:
  Output(unsigned char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  void Attach(int fd) { fd_ = fd; }

  bool Put(const unsigned char* data, std::size_t count) {
    if (count == 0) return true;
    if (used_ + count > size_) {
      if (!Flush()) return false;
      if (count >= size_) return WriteAll(fd_, data, count, error_);
    }
    std::memcpy(buffer_ + used_, data, count);
    used_ += count;
    return true;
  }

  bool Flush() {
    if (used_ == 0) return true;
    const bool ok = WriteAll(fd_, buffer_, used_, error_);
    used_ = 0;
    return ok;
  }

  int Error() const { return error_; }

 private:
  unsigned char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
  int fd_ = -1;
  int error_ = 0;
};

// The work file: made exclusively under a free name in the file's directory, recorded
// in the run's record from the moment it exists, and removed again unless it took the
// file's place.
class WorkFile {
 public:
  WorkFile(int directoryFd, RunRecord& record) : directoryFd_(directoryFd), record_(record) {}
  ~WorkFile() { Discard(); }

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const char* Name() const { return name_; }
  const struct stat& Info() const { return info_; }

  // Makes the file as "work.tmp", or "work1.tmp", "work2.tmp", ... when a name is taken
  // (by anything: O_EXCL never opens an existing file or follows a link). Returns 0, or
  // the errno that stopped it.
  int Create();

  // The descriptor is closed (or handed on): only the name is left to remove on failure.
  int ReleaseFd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // The name and the record entry are someone else's now: the user's file after the
  // rename (whose inode stays recorded, so that the walk passes over it), or the
  // finisher's, which removes both if its steps fail.
  void HandedOn() {
    named_ = false;
    recorded_ = false;
  }

  // Closes what is open, removes the name and the record entry it still owns.
  void Discard();

 private:
  int directoryFd_;
  RunRecord& record_;
  int fd_ = -1;
  bool named_ = false;
  bool recorded_ = false;
  char name_[32] = {};
  struct stat info_ = {};
};

// Closes the original file when its rewrite ends, however it ends.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// Copies the extended attributes of the open file `from` to `to`, after taking from `to`
// the access ACL it may have been given at its creation. Attributes that the
// file system or this user's rights refuse are passed over; returns 0, or the errno of
// a failure of the disk itself, which fails the rewrite.
int CopyExtendedAttributes(int from, int to);

}  // namespace quillfen
