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

// Room for every work name: ".quillfen-", a mark and a counter, ".tmp".
inline constexpr std::size_t kWorkNameSize = 96;

// The work file. Where the file system allows, it has no name at all until its commit
// (O_TMPFILE), so that a crash leaves nothing behind; elsewhere it is made exclusively
// under a hidden name of this process, marked as ours with an extended attribute naming
// this process, and then renamed to a free name of this job ("work.tmp", "work<n>.tmp"),
// so that a later run can tell a leftover from a user's file of that name (where the
// attribute is refused it keeps the hidden name). At its commit it takes a hidden name of this
// process
// (".quillfen-<mark>-<n>.tmp") for the few system calls of the exchange.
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

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  int DirectoryFd() const { return directoryFd_; }
  bool Anonymous() const { return fd_ >= 0 && !named_; }
  const char* Name() const { return name_; }  // empty while anonymous
  const struct stat& Info() const { return info_; }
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
  // checking that its name still holds it) and takes off its mark. Returns 0, an errno,
  // or kErrorWorkFileTaken (then the name is another program's and is left alone).
  int NameForCommit();

  // Closes the descriptor once the file is named: a late write error shows here.
  int CloseFd() {
    if (fd_ < 0) return 0;
    const int result = close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

  // The name and the record entry are someone else's now: the user's file after the
  // exchange (whose inode stays recorded, so that the walk passes over it), or another
  // program's.
  void HandedOn() {
    named_ = false;
    recorded_ = false;
    ReleaseOriginal();
  }
  // The record entry goes; the name, if any, is left to its new owner.
  void Disown() {
    named_ = false;
    if (recorded_) record_->Remove(info_.st_dev, info_.st_ino);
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
  int RemoveMark();
  void ReleaseOriginal() {
    if (held_.Holds) {
      record_->Release(held_.Device, held_.Inode, held_.DirectoryDevice, held_.DirectoryInode,
                       held_.Name.c_str());
    }
    held_.Holds = false;
  }

  int directoryFd_;
  RunRecord* record_;
  int fd_ = -1;
  bool ownsDirectory_ = false;
  bool named_ = false;
  bool recorded_ = false;
  bool marked_ = false;
  char name_[kWorkNameSize] = {};
  struct stat info_ = {};
  struct {
    bool Holds = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    dev_t DirectoryDevice = 0;
    ino_t DirectoryInode = 0;
    std::string Name;
  } held_;
};

// The value of the mark (kWorkFileMark, engine/fs/file_copy.h) for this
// process ("<pid>-<start time in clock ticks since boot>-<16 hex digits of the boot id>"),
// which no other process, live or from an earlier boot, has.
const std::string& ThisProcessMark();
// The mark of process `pid`, "" when it cannot be told (no such process, no /proc).
std::string MarkOfProcess(pid_t pid);

// What a directory entry is to a run that meets it.
enum class LeftoverCheck {
  NotOurs,  // a user's file (or a name this process is still using)
  Removed,  // a work file of an earlier run that died: removed
  Failed,   // such a work file, which could not be removed (`error` set)
  Passed,   // such a work file, left alone: the run only finds
};
// Whether `name` (a regular file or anything else the listing shows) in the directory
// `directoryFd` is a work file left by a run that is no longer alive, and if so removes
// it unless `onlyFinding`. Cheap for every other name: only names of the work file
// patterns are looked at further.
LeftoverCheck CheckLeftover(int directoryFd, const char* name, bool onlyFinding, int& error);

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
