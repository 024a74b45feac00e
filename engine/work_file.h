// The pieces of a rewrite that hold system resources: the output buffer, the work
// file, the original's descriptor, and the copy of extended attributes (internal to the
// engine).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/fs/file_copy.h"
#include "engine/fs/file_io.h"
#include "engine/fs/work_name.h"
#include "engine/run_context.h"

namespace quillfen {

// Collects the rewritten bytes and writes them to the work file in large pieces.
class Output {
 public:
  Output(unsigned char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  void Attach(int fd) {
    fd_ = fd;
    unhanded_ = 0;
  }

  bool Put(const unsigned char* data, std::size_t count) {
    if (count == 0) return true;
    if (used_ + count > size_) {
      if (!Flush()) return false;
      if (count >= size_) return Written(WriteAll(fd_, data, count, error_), count);
    }
    std::memcpy(buffer_ + used_, data, count);
    used_ += count;
    return true;
  }

  bool Flush() {
    if (used_ == 0) return true;
    const bool ok = Written(WriteAll(fd_, buffer_, used_, error_), used_);
    used_ = 0;
    return ok;
  }

  int Error() const { return error_; }

 private:
  // A large work file is handed to the disk as it is written, a few MiB at a time, so
  // that the flush before its commit waits only for the last of it, not for all of it
  // written after the rewrite (only a start of writeback: what makes it durable is still
  // that flush).
  static constexpr std::size_t kWritebackEvery = std::size_t{8} << 20;
  bool Written(bool ok, std::size_t count) {
    unhanded_ += count;
    if (ok && unhanded_ >= kWritebackEvery) {
      sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      unhanded_ = 0;
    }
    return ok;
  }

  unsigned char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
  std::size_t unhanded_ = 0;  // bytes written since the last start of writeback
  int fd_ = -1;
  int error_ = 0;
};

// The work file of a rewrite: made by MakeWorkFile (engine/fs/work_name.h), anonymous
// where the file system allows, else named and marked as this process's. At its commit it
// takes a hidden name of this process (".quillfen-<mark>-<n>.tmp") for the few system
// calls of the exchange.
// Recorded in the run's record from the moment it exists, and removed again unless it
// took the file's place. Movable, so that it can wait in a commit batch: it then keeps
// a descriptor of its directory of its own.
class WorkFile {
 public:
  WorkFile(int directoryFd, RunRecord& record) : directoryFd_(directoryFd), record_(&record) {}
  ~WorkFile() { Discard(); }
  WorkFile(WorkFile&& other) noexcept;
  WorkFile& operator=(WorkFile&&) = delete;
  WorkFile(const WorkFile&) = delete;

  bool IsOpen() const { return file_.Fd >= 0; }
  int Fd() const { return file_.Fd; }
  int DirectoryFd() const { return directoryFd_; }
  bool Anonymous() const { return file_.Fd >= 0 && !file_.Named; }
  const char* Name() const { return file_.Name; }  // empty while anonymous
  const struct stat& Info() const { return file_.Info; }
  RunRecord& Record() const { return *record_; }

  // Makes the file, anonymous when `anonymous` and the file system allows it, else under
  // the first free name of job `job` of `jobs` (never opening an existing file or
  // following a link). Returns 0, or the errno that stopped it.
  int Create(bool anonymous, unsigned job, unsigned jobs);

  // Gives this object a descriptor of the directory of its own, so that it can outlive
  // the caller's (0 or an errno).
  int KeepDirectory();

  // Puts the complete file under a hidden name of this process, the name the commit
  // exchanges with the file's: links an anonymous file, renames a named one (after
  // checking that its name still holds it) and takes off its mark. Returns the failure
  // (WorkFileTaken: the name is another program's and is left alone), or none.
  Failure NameForCommit();

  // Closes the descriptor once the file is named: a late write error shows here.
  int CloseFd() {
    if (file_.Fd < 0) return 0;
    const int result = close(file_.Fd);
    file_.Fd = -1;
    return result == 0 ? 0 : errno;
  }

  // The name and the record entry are someone else's now: the user's file after the
  // exchange (whose inode stays recorded, so that the walk passes over it), or another
  // program's.
  void HandedOn() {
    file_.Named = false;
    recorded_ = false;
    ReleaseOriginal();
  }
  // The record entry goes; the name, if any, is left to its new owner.
  void Disown() {
    file_.Named = false;
    if (recorded_) record_->Remove(file_.Info.st_dev, file_.Info.st_ino);
    recorded_ = false;
    ReleaseOriginal();
  }

  // The file being rewritten is held in the run's record (RunRecord::Hold) until its
  // commit is over. False when another thread of the run holds it under the same name.
  bool HoldOriginal(dev_t device, ino_t inode, dev_t directoryDevice, ino_t directoryInode,
                    const char* name) {
    ReleaseOriginal();
    if (!record_->Hold(device, inode, directoryDevice, directoryInode, name)) return false;
    held_ = {true, device, inode, directoryDevice, directoryInode, name};
    return true;
  }

  // Closes what is open, removes the name and the record entry it still owns.
  void Discard();

 private:
  void ReleaseOriginal() {
    if (held_.Holds) {
      record_->Release(held_.Device, held_.Inode, held_.DirectoryDevice, held_.DirectoryInode,
                       held_.Name.c_str());
    }
    held_.Holds = false;
  }

  int directoryFd_;
  RunRecord* record_;
  WorkFileState file_;
  bool ownsDirectory_ = false;
  bool recorded_ = false;
  struct {
    bool Holds = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    dev_t DirectoryDevice = 0;
    ino_t DirectoryInode = 0;
    std::string Name;
  } held_;
};

// Closes the original file when its rewrite ends, however it ends.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

  // The descriptor is the caller's to close from now on.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace quillfen
