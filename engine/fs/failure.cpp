/*
 * Turns a Failure into the English text shown to a person. A switch on the kind picks a fixed
 * sentence, and some kinds add the system's words for the errno or the string in Path. Both
 * helpers and the switch build a fresh string from their arguments and keep no state between
 * calls.
 */
#include "engine/fs/failure.h"

#include <cerrno>
#include <cstring>

namespace quillfen {
namespace {

// Both names are tested because POSIX lets EAGAIN and EWOULDBLOCK differ, though Linux gives them
// one value. The test comes first, since the system's own wording for that errno would not tell
// the user that the file is busy.
std::string SystemText(int error) {
  // Only the user's files are opened and read without waiting (a work file never is).
  if (error == EAGAIN || error == EWOULDBLOCK)
    return TR_NOOP("the file is busy: reading it would wait");
  // The returned std::string copies the characters before this buffer goes out of scope, so it
  // does not matter where strerror_r put them.
  char text[256];
  // The GNU strerror_r returns its text, which may or may not live in `text`.
  return strerror_r(error, text, sizeof text);
}

// "TEXT (ERROR)": the front ends translate the text before " (" and the error inside on
// their own.
std::string WithError(const char* text, int error) {
  // With EIO, the NotDurable text becomes "in place, but not durably on disk (Input/output
  // error)".
  return std::string(text) + " (" + SystemText(error) + ")";
}

}  // namespace

std::string FailureText(const Failure& failure) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a kind added without a text.
  switch (failure.Kind) {
    case FailureKind::None:
      return {};
    case FailureKind::System:
      return SystemText(failure.Error);
    case FailureKind::ReadOnly:
      return TR_NOOP("read-only");
    case FailureKind::ChangedWhileRead:
      return kChangedWhileRead;
    case FailureKind::MovedWhileRead:
      return kMovedWhileRead;
    case FailureKind::ChangedSinceReviewed:
      return kChangedSinceReviewed;
    // Needs both Error and Path. With EACCES and "/a/x" it ends "could not be put back (Permission
    // denied), what was under its name is now /a/x".
    case FailureKind::NotPutBack:
      return std::string(kChangedWhileRead) + "; it could not be put back (" +
             SystemText(failure.Error) + "), what was under its name is now " + failure.Path;
    case FailureKind::MovedAside:
      return std::string(kMovedWhileRead) + "; what was under its name is now " + failure.Path;
    case FailureKind::NotDurable:
      return WithError(TR_NOOP("in place, but not durably on disk"), failure.Error);
    case FailureKind::WorkFileTaken:
      return TR_NOOP("another program took the name of its work file");
    case FailureKind::DirectoryReplaced:
      return TR_NOOP("the directory was moved or replaced while it was walked");
    case FailureKind::LeftoverNotRemoved:
      return WithError(TR_NOOP("a work file left by an earlier run could not be removed"),
                       failure.Error);
    // Path holds a file system type here, not a place, so "proc" gives "not searched: a pseudo
    // file system (proc)".
    case FailureKind::PseudoFileSystem:
      return std::string(TR_NOOP("not searched: a pseudo file system")) + " (" + failure.Path + ")";
    case FailureKind::OutOfMemory:
      return TR_NOOP("Cannot allocate memory");  // as the system says ENOMEM
    case FailureKind::RunOutOfMemory:
      return TR_NOOP("Cannot allocate memory: the run stopped here");
    case FailureKind::NotJournalFile:
      return TR_NOOP("it is not a regular file of this user");
    case FailureKind::KeptOriginalChanged:
      return TR_NOOP("its kept original was changed; not restored");
    case FailureKind::KeptOriginalMissing:
      return TR_NOOP("its kept original is missing from the journal");
    case FailureKind::ChangedSinceRun:
      return kChangedSinceRun;
    case FailureKind::RemovedSinceRun:
      return kRemovedSinceRun;
    case FailureKind::DirectoryMissing:
      return kDirectoryMissing;
    case FailureKind::PatternInvalid:
      return TR_NOOP("invalid regular expression");
    case FailureKind::MatchTooLong:
      return TR_NOOP("a single match of the regular expression is longer than 16 MiB");
    case FailureKind::MatchLimit:
      return TR_NOOP(
          "the regular expression needs too much backtracking here (its match limit was reached)");
    case FailureKind::MatchFailed:
      return TR_NOOP("the regular expression could not be matched");
    case FailureKind::GitIndexUnreadable:
      // Path carries libgit2's message in this and the next two kinds, and Error is not used.
      return std::string(TR_NOOP(
                 "git's index could not be read: the files git ignores were passed over even "
                 "where it tracks them")) +
             " (" + failure.Path + ")";
    case FailureKind::GitRulesUnknown:
      return std::string(TR_NOOP("whether git ignores it could not be told: passed over")) + " (" +
             failure.Path + ")";
    case FailureKind::GitRepositoryRefused:
      return std::string(
                 TR_NOOP("the git repository here could not be opened: nothing was passed over as "
                         "ignored")) +
             " (" + failure.Path + ")";
  }
  // Reached only when Kind holds a value outside the enumerators, as every one of them returns
  // above.
  return SystemText(failure.Error);
}

}  // namespace quillfen
