// The verified exchange of one rewritten file (internal to the engine): its original kept
// for the run's journal while it is unchanged, then its complete, flushed work file
// exchanged with the file under its name, but only while that name still holds the file
// that was read, unchanged. The commit stage (engine/commit.h) runs these for batches; a
// file committed on its own goes through CommitNow.
//
// Locking: a file with other names (hard links) may be reached by several jobs of the
// run at once under different names. Its checks and the changes they allow are made
// holding the run record's OwnChanges(), so that the run's own change of the shared inode
// (an exchange, a link of the journal) is told from a change by someone else; a file with
// one name takes no lock.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/fs/file_io.h"
#include "engine/original_keeper.h"
#include "engine/work_file.h"

namespace quillfen {

// A rewritten file whose work file is complete (content, owner, mode, attributes).
struct PendingFile {
  WorkFile Work;          // open, recorded, with its own descriptor of the directory
  std::string Path;       // the directory's path and the file's name, for the sink
  std::size_t NameStart;  // where the name begins in Path
  struct stat Reference;  // the file as read: device, inode, size, modification and change times
  bool Kept = false;      // its original is kept by the run's OriginalKeeper
  std::uint64_t KeptToken = 0;
  // The original, still open as it was read (`Opened` its fstat then), until it is kept
  // by the run's OriginalKeeper (see KeepOriginal); closed once it is.
  OwnedFd Original;
  struct stat Opened = {};
  bool Binary = false;  // a NUL byte in its first FileHits::kBinaryProbe bytes

  const char* Name() const { return Path.c_str() + NameStart; }
  std::string DirectoryPart() const { return Path.substr(0, NameStart); }
};

// Keeps the original of `file` (open as file.Original) with `keeper`: only while it is
// unchanged since it was opened (a change by someone else shows in its size or times; one
// by this run itself under another name is told apart, see RunRecord::NoteOwnChange), and
// moves the file's Reference past the keeper's own change of its change time. Closes the
// original. Returns the failure, or none when kept (file.Kept set).
Failure KeepOriginal(PendingFile& file, OriginalKeeper& keeper);

// What comes between a complete work file and its batch: the original kept with `keeper`
// (if any, and if the file still has it open), the original closed, the writeback of the
// work file started so that the batch's flush finds its data on the way. Returns the
// failure (the work file gone), or none.
Failure PrepareForBatch(PendingFile& file, OriginalKeeper* keeper);

// The exchange of the complete, flushed work file with the file under its name. Returns
// the failure, or none when the new file holds the name; either way the work file is
// dealt with (removed, or handed on to the name). Does not flush the directory.
Failure Exchange(PendingFile& file);

// The failure of a file in place whose exchange could not be made durable.
inline Failure NotDurable(int error) {
  return Failure(FailureKind::NotDurable, error);
}

// What became of a file: listed (in place), failed, or both (in place, but the flush of
// the exchange failed).
struct CommitOutcome {
  std::string Path;
  bool Listed = false;
  bool Binary = false;        // the file's PendingFile::Binary
  quillfen::Failure Failure;  // none when none
};

// Commits one file on the caller's thread, with a flush of its own before and after the
// exchange (the file systems where a batch flush promises nothing, and RewriteFile
// called without a stage).
CommitOutcome CommitNow(PendingFile& file, OriginalKeeper* keeper);

}  // namespace quillfen
