// Work files and their names, one maker for the commit stage and undo alike: what a run
// leaves in a user's directory while it writes a file, marked so that a later run can
// tell a dead run's leftover from a live run's work and from a user's own file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "engine/fs/failure.h"

namespace quillfen {

// Room for every work name: ".quillfen-", a mark and a counter, ".tmp".
inline constexpr std::size_t kWorkNameSize = 96;

// The value of the mark (kWorkFileMark, engine/fs/file_copy.h, and the middle of a hidden
// work name) for this process ("<pid>-<start time in clock ticks since boot>-<16 hex
// digits of the boot id>"), which no other process, live or from an earlier boot, has.
// Empty without /proc: hidden names then carry "0-0", which never counts as gone.
const std::string& ThisProcessMark();
// The mark of process `pid`, "" when it cannot be told (no such process, no /proc).
std::string MarkOfProcess(pid_t pid);

// A fresh hidden name of this process, ".quillfen-<mark>-<n>.tmp": no two calls of one
// process give the same.
void HiddenWorkName(char (&name)[kWorkNameSize]);

// A work file being written. Where the file system allows it has no name at all
// (O_TMPFILE), so that a kill leaves nothing behind; elsewhere it is made exclusively
// under a hidden name of this process, marked as ours with the extended attribute, and
// then renamed to a free numbered name ("work.tmp", "work<n>.tmp"); where the attribute
// is refused it keeps the hidden name, whose mark is in the name itself.
struct WorkFileState {
  int Fd = -1;
  bool Named = false;   // Name holds it
  bool Marked = false;  // it carries the extended attribute
  char Name[kWorkNameSize] = {};
  struct stat Info = {};
};

// Makes a work file in `directoryFd`: anonymous when `anonymous` and the file system
// allows, else named for job `job` of `jobs` (never opening an existing file or following
// a link). 0 with `file` filled, or the errno that stopped it; nothing is left behind on
// failure.
int MakeWorkFile(int directoryFd, bool anonymous, unsigned job, unsigned jobs,
                 WorkFileState& file);

// Puts the work file under `name` (a fresh HiddenWorkName) in its directory without
// replacing anything: links an anonymous file (through /proc, else through its
// descriptor where this user may), renames a named one. 0, EEXIST (the name is taken:
// try another), or an errno.
int NameWorkFile(int directoryFd, WorkFileState& file, const char* name);

// Takes the extended attribute off a work file about to become a user's file, by its
// descriptor while it is open, else by its name. 0 or an errno.
int RemoveWorkMark(int directoryFd, WorkFileState& file);

// What a directory entry is to a run that meets it.
enum class LeftoverCheck {
  NotOurs,  // a user's file (or a name this process is still using)
  Removed,  // a work file of an earlier run that died: removed
  Failed,   // such a work file, which could not be removed (`failure` set: LeftoverNotRemoved)
  Passed,   // a live run's work file, or a dead one's left alone: the run only finds
};
// Whether `name` (a regular file or anything else the listing shows) in the directory
// `directoryFd` is a work file left by a run or an undo that is no longer alive, and if so
// removes it unless `onlyFinding`. Cheap for every other name: only names of the work
// file patterns are looked at further. A work file is removed only when its owner is
// certainly gone.
LeftoverCheck CheckLeftover(int directoryFd, const char* name, bool onlyFinding,
                            Failure& failure);

}  // namespace quillfen
