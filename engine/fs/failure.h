// The one failure type of the engine: what went wrong (a kind), the errno behind it where
// there is one, and a path where the failure names one beyond the file it is about. The
// engine returns it everywhere and turns it into text only at the sink's edge
// (RunSink::FileFailed, the undo's result), so that a front end that wants to can tell one
// kind of failure from another; FailureText gives the text every front end shows today.
#pragma once

#include <cstdint>
#include <string>

#include "base/translatable.h"

namespace quillfen {

// The texts of some kinds, for a caller that makes a failure's text of its own (the front
// ends translate them with TrReason, like every failure's text).
inline constexpr char kChangedWhileRead[] = TR_NOOP("the file changed while it was read");
inline constexpr char kMovedWhileRead[] =
    TR_NOOP("the file was moved or removed while it was read");
inline constexpr char kChangedSinceReviewed[] =
    TR_NOOP("changed since it was reviewed; left as it is");
inline constexpr char kChangedSinceRun[] = TR_NOOP("changed since the run; left as it is");
inline constexpr char kRemovedSinceRun[] = TR_NOOP("removed since the run; not restored");
inline constexpr char kDirectoryMissing[] = TR_NOOP("its directory is missing; not restored");

enum class FailureKind : std::uint8_t {
  None,                  // no failure
  System,                // Error, an errno: the system's text (EAGAIN a busy file's)
  ReadOnly,              // a file without any write permission bit, or one this user may not write
  ChangedWhileRead,      // the file read is no longer the one under its name, unchanged
  MovedWhileRead,        // its name holds no file, or another one
  ChangedSinceReviewed,  // a file chosen for a replace is no longer the one its hits came from
  NotPutBack,            // changed while read, and what the exchange took could not go back
                         // (Error); what was under its name is now at Path
  MovedAside,            // moved while read; what was under its name is now at Path
  NotDurable,            // in place, but its directory's flush failed (Error)
  WorkFileTaken,         // another program took the name of the work file
  DirectoryReplaced,     // a directory left and come back to is another one
  LeftoverNotRemoved,    // a dead run's work file could not be removed (Error)
  PseudoFileSystem,      // a directory not searched; Path: the file system's type
  OutOfMemory,           // one step of one file
  RunOutOfMemory,        // the walk itself: the run stopped there
  NotJournalFile,        // a name of the undo journal holds no regular file of this user
  KeptOriginalChanged,   // undo: the kept original is not the file the run kept
  KeptOriginalMissing,   // undo: the journal holds no kept original for the file
  ChangedSinceRun,       // undo: the file under the name is not the one the run left
  RemovedSinceRun,       // undo: nothing under the name
  DirectoryMissing,      // undo: the file's directory is gone
  PatternInvalid,        // the regular expression does not compile (the front ends refuse it first)
  MatchTooLong,          // a single match of the regular expression is longer than 16 MiB
  MatchLimit,            // the regular expression's match limit ended its backtracking here
  MatchFailed,  // the regular expression could not be matched (a match ending before it begins)
  GitIndexUnreadable,    // --gitignore: nothing was taken as tracked; Path: libgit2's text
  GitRepositoryRefused,  // --gitignore: nothing was passed over; Path: libgit2's text
  GitRulesUnknown,  // --gitignore: whether git ignores the path is not known; Path: libgit2's text
};

struct Failure {
  FailureKind Kind = FailureKind::None;
  int Error = 0;     // the errno behind it, or 0
  std::string Path;  // the place the failure names, where it names one

  Failure() = default;
  Failure(FailureKind kind, int error = 0, std::string path = {})
      : Kind(kind), Error(error), Path(std::move(path)) {}

  // An errno (0 stays no failure).
  static Failure Of(int error) {
    return error == 0 ? Failure() : Failure(FailureKind::System, error);
  }

  explicit operator bool() const { return Kind != FailureKind::None; }
  bool Is(FailureKind kind) const { return Kind == kind; }
  bool IsError(int error) const { return Kind == FailureKind::System && Error == error; }
};

// The text for a person (in English: the front ends translate it with TrReason, the part
// before " (" and the error inside on their own), safe from any thread. Empty for no
// failure.
std::string FailureText(const Failure& failure);

}  // namespace quillfen
