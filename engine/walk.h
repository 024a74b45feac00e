// The directory walk.
//
// Threads. `ScanDirectory` runs a whole run on the caller's thread: every sink method is
// called on that thread. A parallel run (engine/parallel_walk.cpp) instead walks with
// `WalkDirectory` on one thread and hands the selected files to worker threads that call
// `RewriteFile` (which does all of its work on the calling thread); then:
//   - one `RunRecord` is shared by the whole run (the walk's context and every worker's);
//     it locks itself, so any thread may use it;
//   - each thread has its own `RunContext` (built over that shared record): the context
//     holds the thread's buffers and its own `Progress`, and is never used by two
//     threads at once (the runner adds the contexts' `Progress` up);
//   - each context's sink is called only from the thread that uses the context; if
//     several contexts share one sink, the runner wraps it so that its methods never run
//     two at once (and decides what a worker's `Pump` and `Repaint` do);
//   - the directory descriptor passed to `RewriteFile` must stay open until the call
//     returns, so a runner that lets the walk move on passes a `dup` of `Fd()`;
//   - a stop asked for during the run must wait for every file in flight: `RewriteFile`
//     never looks at `Running`, and it calls `FileListed` only once the file is complete
//     in its final place.
#pragma once

#include <string>
#include <string_view>

#include "engine/directory_listing.h"
#include "engine/directory_rules.h"
#include "engine/run_context.h"
#include "engine/run_request.h"

namespace quillfen {

// What the walk does with each file it selects (the name matched the filter, the entry
// is a regular file that is not hidden and not in the run's record, and, when the request
// respects what git ignores, git does not ignore it).
class FileVisitor {
 public:
  virtual ~FileVisitor() = default;
  // `directoryFd` is open only for the duration of the call.
  virtual void VisitFile(const std::string& directoryPath, int directoryFd, const char* name) = 0;
};

// Walks the directory `search` stands in, depth first in listing order, beginning with
// the current entry, and hands each selected file to `visitor`. Calls the sink's
// DirectoryEntered for this directory and each one it enters, Pump and Repaint once per
// entry. Returns at the end of the listing, or at the next entry after `Running` was
// found cleared (the file in progress is finished first), at every level.
// `directoryPath` ends with '/'.
//
// The walk goes on past every subdirectory it cannot open or list to the end, and
// reports each one as a failure (its path with a final '/', and the reason). It never
// enters version-control records, the journal folder, pseudo file systems (reported),
// the directories the request excludes or, with RespectGitignore, the folders git
// ignores (engine/git_ignore.h). However deep the tree, it holds one path and a
// bounded number of open listings: deeper levels are closed and reopened on the way
// back up, so the order stays that of the listings.
void WalkDirectory(const RunRequest& request, const std::string& directoryPath,
                   DirectoryListing& search, RunContext& context, FileVisitor& visitor);

// Counts and reports a directory that could not be opened or listed to its end.
void ReportDirectoryFailure(RunContext& context, const std::string& path, const Failure& failure);

// What one walk knows of the directories it has gone into, for EnterSubdirectory.
class WalkedSoFar {
 public:
  virtual ~WalkedSoFar() = default;
  // Out of descriptors (`error` EMFILE or ENFILE) opening a subdirectory: true when
  // some were given back, so that the open is worth trying again.
  virtual bool MakeRoom(int error) = 0;
  // True when the directory (device, inode) is walked already, or being walked, by this
  // walk: a bind mount can show one directory under two names, or inside itself. May
  // note the directory as walked when it answers false.
  virtual bool Reached(dev_t device, ino_t inode) = 0;
};

// What came of entering a subdirectory.
enum class Entering {
  Entered,     // `child` is open on its first entry: walk it
  PassedOver,  // nothing to walk and nothing to report
  Failed,      // reported to the context's sink, counted as a failed file
};

// Opens the subdirectory `name` of `parent` (never through a link) into `child` and
// decides whether the walk goes in, the same way for every walk: passed over when it
// lists nothing, when it is no longer a directory (a link or a file took its name since
// the listing), when it is the journal folder, or when `walked` has reached it already;
// failed, reported as `parentPath` + `name` + '/' with the reason, when it cannot be
// opened or lies on a pseudo file system (its files are the kernel's state: some block a
// read forever). The caller has already passed over the names `DirectoryRules` rules out.
Entering EnterSubdirectory(const DirectoryRules& rules, const DirectoryListing& parent,
                           const char* name, std::string_view parentPath, DirectoryListing& child,
                           WalkedSoFar& walked, RunContext& context);

// WalkDirectory that rewrites each selected file on the caller's thread.
void ScanDirectory(const RunRequest& request, const std::string& directoryPath,
                   DirectoryListing& search, RunContext& context);

}  // namespace quillfen
