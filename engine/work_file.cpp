/*
 * Carries one work file from its creation to its commit name or its removal. Create fills `file_`
 * and enters the file's device and inode in the run's record; NameForCommit checks a named file
 * against that same pair. Discard gives back only what the descriptor and flags still claim.
 */
#include "engine/work_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace quillfen {

constexpr unsigned kWorkNameTries = 1000;

WorkFile::WorkFile(WorkFile&& other) noexcept
    : directoryFd_(other.directoryFd_),
      record_(other.record_),
      file_(other.file_),
      ownsDirectory_(other.ownsDirectory_),
      recorded_(other.recorded_),
      held_(std::move(other.held_)) {
  // The source must claim nothing, or its destructor would close, unlink and unrecord what this
  // object now owns.
  other.file_.Fd = -1;
  other.file_.Named = false;
  other.ownsDirectory_ = false;
  other.recorded_ = false;
  other.held_.Holds = false;
}

int WorkFile::Create(bool anonymous, unsigned job, unsigned jobs) {
  if (const int error = MakeWorkFile(directoryFd_, anonymous, job, jobs, file_); error != 0) {
    return error;
  }
  record_->Add(file_.Info.st_dev, file_.Info.st_ino);
  recorded_ = true;
  return 0;
}

int WorkFile::KeepDirectory() {
  if (ownsDirectory_) return 0;
  // On failure the caller's descriptor stays in place, still not owned, so Discard leaves it open.
  const int fd = fcntl(directoryFd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno;
  directoryFd_ = fd;
  ownsDirectory_ = true;
  return 0;
}

Failure WorkFile::NameForCommit() {
  if (file_.Named) {
    // The rename goes by name, and the name is only ours while it holds our file: another
    // program (a second run over the same tree) may have put one of its own there.
    struct stat named;
    if (fstatat(directoryFd_, file_.Name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      return Failure::Of(errno);
    }
    if (named.st_ino != file_.Info.st_ino || named.st_dev != file_.Info.st_dev) {
      return Failure(FailureKind::WorkFileTaken);
    }
    if (std::strncmp(file_.Name, ".quillfen-", 10) == 0) {
      return Failure::Of(RemoveWorkMark(directoryFd_, file_));
    }
  }
  // A taken name (EEXIST) leads to another try, at most 1000 in all; another error ends the loop
  // at once.
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kWorkNameTries) return Failure::Of(EEXIST);
    char commitName[kWorkNameSize];
    HiddenWorkName(commitName);
    const int error = NameWorkFile(directoryFd_, file_, commitName);
    if (error == 0) break;
    if (error != EEXIST) return Failure::Of(error);
  }
  return Failure::Of(RemoveWorkMark(directoryFd_, file_));
}

// Each step clears its own claim, so a second call does nothing. The directory goes last because
// the unlink needs it.
void WorkFile::Discard() {
  if (file_.Fd >= 0) {
    close(file_.Fd);
    file_.Fd = -1;
  }
  if (file_.Named) {
    unlinkat(directoryFd_, file_.Name, 0);
    file_.Named = false;
  }
  if (recorded_) {
    record_->Remove(file_.Info.st_dev, file_.Info.st_ino);
    recorded_ = false;
  }
  ReleaseOriginal();
  if (ownsDirectory_) {
    close(directoryFd_);
    ownsDirectory_ = false;
  }
}

}  // namespace quillfen
