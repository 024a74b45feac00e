#include "engine/commit_exchange.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/thread_safety.h"
#include "engine/fs/file_io.h"
#include "engine/run_context.h"

namespace quillfen {

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Any write moves the size or the modification time; a change of the times by hand, or
// of the owner, mode or links, moves the change time.
bool Unchanged(const struct stat& now, const struct stat& reference) {
  return now.st_size == reference.st_size && SameTime(now.st_mtim, reference.st_mtim) &&
         SameTime(now.st_ctim, reference.st_ctim);
}

bool SameContent(const struct stat& now, const struct stat& reference) {
  return now.st_size == reference.st_size && SameTime(now.st_mtim, reference.st_mtim);
}

// Notes the change time that the run's own change left on the old file open as `old`
// (O_PATH, or -1: a file with one name, whose notes are not held), when other names still
// hold it; closes it.
void NoteOwnChange(RunRecord& record, int old) QF_REQUIRES(record.OwnChanges()) {
  if (old < 0) return;
  struct stat after;
  if (fstat(old, &after) == 0 && after.st_nlink > 0) record.NoteOwnChange(after);
  close(old);
}

}  // namespace

// The exchange of the complete, flushed work file with the file. Returns the failure, or
// none when the new file holds the name; either way the work file is dealt with.
//
// The name must still hold the file that was read, unchanged. Checked before the
// exchange, that leaves a window up to the exchange; so what the exchange took out of
// the name is checked again, and put back if it is not the file read. What remains: a
// program that still holds the file open and writes to it after the exchange writes
// to the old file, which goes; and a write in the same clock tick as the last check that
// keeps the size leaves the times as they were.
Failure Exchange(PendingFile& file) {
  WorkFile& work = file.Work;
  const int directory = work.DirectoryFd();
  const char* name = file.Name();
  // A file with other names may be reached by this run under another of them, before or
  // after this exchange: what the run does to the shared inode itself is noted, so that
  // the check of another name tells it from a change by someone else.
  const bool shared = file.Reference.st_nlink > 1;
  RunRecord& record = work.Record();
  MaybeMutexLock own(record.OwnChanges(), shared);
  struct stat now;
  if (fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    work.Discard();
    return error == ENOENT ? Failure(FailureKind::MovedWhileRead) : Failure::Of(error);
  }
  if (!SameFile(now, file.Reference)) {
    work.Discard();
    return Failure(FailureKind::MovedWhileRead);
  }
  if (!Unchanged(now, file.Reference) &&
      !(shared && SameContent(now, file.Reference) && record.LastChangeWasOwn(now))) {
    work.Discard();
    return Failure(FailureKind::ChangedWhileRead);
  }
  // A late write error shows at the close (a named work file is closed while it still
  // has its own name, an anonymous one once it has a name to be found by).
  if (!work.Anonymous()) {
    if (const int error = work.CloseFd(); error != 0) {
      work.Discard();
      return Failure::Of(error);
    }
  }
  if (Failure error = work.NameForCommit(); error) {
    if (error.Is(FailureKind::WorkFileTaken)) {
      work.Disown();  // the name is not ours to remove; our file went with it
    } else {
      work.Discard();
    }
    return error;
  }
  if (const int error = work.CloseFd(); error != 0) {
    work.Discard();
    return Failure::Of(error);
  }
  if (renameat2(directory, work.Name(), directory, name, RENAME_EXCHANGE) != 0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
      work.Discard();
      return Failure::Of(error);
    }
    // A file system without the exchange: the plain rename, checked just before.
    const int old = shared ? openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (renameat(directory, work.Name(), directory, name) != 0) {
      const int renameError = errno;
      if (old >= 0) close(old);
      work.Discard();
      return Failure::Of(renameError);
    }
    work.HandedOn();
    NoteOwnChange(record, old);
    return {};
  }
  struct stat out, in;
  const bool outIsTheFile = fstatat(directory, work.Name(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                            SameFile(out, file.Reference) &&
                            out.st_size == file.Reference.st_size &&
                            SameTime(out.st_mtim, file.Reference.st_mtim);
  const bool inIsOurs =
      fstatat(directory, name, &in, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(in, work.Info());
  if (outIsTheFile && inIsOurs) {
    // The old file, now under the work name, goes (it lives on where the run's journal
    // or other names hold it).
    const int old = shared ? openat(directory, work.Name(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    unlinkat(directory, work.Name(), 0);
    work.HandedOn();
    NoteOwnChange(record, old);
    return {};
  }
  if (inIsOurs) {
    // Not the file that was read: it goes back under its name, and ours goes.
    if (renameat2(directory, work.Name(), directory, name, RENAME_EXCHANGE) == 0) {
      work.Discard();
      return Failure(SameFile(out, file.Reference) ? FailureKind::ChangedWhileRead
                                                   : FailureKind::MovedWhileRead);
    }
    const int error = errno;
    work.Disown();
    return Failure(FailureKind::NotPutBack, error, file.DirectoryPart() + work.Name());
  }
  // Another program put a file of its own under the name after the exchange, as if
  // after a rename of ours: its file stays, and the old one with it goes.
  if (outIsTheFile) {
    unlinkat(directory, work.Name(), 0);
    work.Disown();
  } else {
    work.Disown();
    return Failure(FailureKind::MovedAside, 0, file.DirectoryPart() + work.Name());
  }
  return Failure(FailureKind::MovedWhileRead);
}

Failure KeepOriginal(PendingFile& file, OriginalKeeper& keeper) {
  const int fd = file.Original.Get();
  const struct stat& info = file.Opened;
  struct stat work;
  if (fstat(file.Work.Fd(), &work) != 0) return Failure::Of(errno);
  // The reference moves past the keeper's link, so a change by someone else while the
  // file was read or waited here (a chmod shows only in the change time) is looked for
  // before it. A file with other names may have been changed meanwhile by this run
  // itself, under one of them (see RunRecord::NoteOwnChange).
  RunRecord& record = file.Work.Record();
  MaybeMutexLock own(record.OwnChanges(), info.st_nlink > 1);
  struct stat before;
  if (fstat(fd, &before) != 0) return Failure::Of(errno);
  // Removed since it was opened (which moves its change time too): nothing of it can be
  // linked any more.
  if (before.st_nlink == 0) return Failure(FailureKind::MovedWhileRead);
  if (!SameContent(before, info) || (!SameTime(before.st_ctim, info.st_ctim) &&
                                     !(own.Holds() && record.LastChangeWasOwn(before)))) {
    return Failure(FailureKind::ChangedWhileRead);
  }
  std::uint64_t kept = 0;
  if (Failure failure =
          keeper.Keep(file.Work.DirectoryFd(), file.Name(), file.Path, fd, info, work, kept);
      failure) {
    return failure;
  }
  struct stat after;
  if (fstat(fd, &after) != 0 || !SameContent(after, info)) {
    keeper.Forget(kept);
    return Failure(FailureKind::ChangedWhileRead);
  }
  file.Reference.st_ctim = after.st_ctim;
  file.Kept = true;
  file.KeptToken = kept;
  if (own.Holds()) record.NoteOwnChange(after);
  file.Original.Close();
  return {};
}

Failure PrepareForBatch(PendingFile& file, OriginalKeeper* keeper) {
  if (file.Original.Get() >= 0 && keeper != nullptr) {
    Failure failure = KeepOriginal(file, *keeper);
    if (failure) {
      file.Work.Discard();
      return failure;
    }
  }
  file.Original.Close();
  sync_file_range(file.Work.Fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

CommitOutcome CommitNow(PendingFile& file, OriginalKeeper* keeper) {
  CommitOutcome outcome;
  outcome.Path = file.Path;
  outcome.Binary = file.Binary;
  outcome.Failure = Failure::Of(fsync(file.Work.Fd()) == 0 ? 0 : errno);
  if (!outcome.Failure && file.Kept) outcome.Failure = keeper->MakeDurable();
  if (outcome.Failure) {
    file.Work.Discard();
    if (file.Kept) keeper->Forget(file.KeptToken);
    return outcome;
  }
  outcome.Failure = Exchange(file);
  if (outcome.Failure) {
    if (file.Kept) keeper->Forget(file.KeptToken);
    return outcome;
  }
  outcome.Listed = true;
  if (fsync(file.Work.DirectoryFd()) != 0) outcome.Failure = NotDurable(errno);
  file.Work.Discard();  // only the directory's descriptor is left
  return outcome;
}

}  // namespace quillfen
