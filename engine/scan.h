// The directory walk and the file rewrite.
//
// Threads. `ScanDirectory` runs a whole run for the caller's thread: every sink method is
// called on that thread. With `RunContext::OverlapDiskFlushes` set it puts rewritten
// files in place (flush to disk, rename, flush the directory) on a few helper threads of
// its own, so that waiting for the disk overlaps with reading the next files; a file is
// then listed a little later, at a later entry, once it is in place, and ScanDirectory
// returns only when every file it began is in place or reported, also after a stop.
//
// A parallel runner may instead walk with `WalkDirectory` on one thread and hand the
// selected files to worker threads that call `RewriteFile` (which does all of its work
// on the calling thread); then:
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

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "engine/run_request.h"
#include "engine/run_sink.h"

namespace quillfen {

inline constexpr std::size_t kDefaultBlockSize = 256 * 1024;

// An open listing of one directory, standing on one entry at a time. Entries come in
// the order the file system gives, "." and ".." included where it lists them, and
// hidden (dot-named) entries included: the walk decides what to pass over.
class DirectorySearch {
 public:
  enum class EntryKind { File, Directory, Other };  // Other: links, FIFOs, sockets, devices

  DirectorySearch();
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Opens `path` and stands on its first entry; false when it cannot be listed or yields
  // no entry at all. A link given as `path` is followed: the caller chose it.
  bool Open(const std::string& path);
  // Opens the subdirectory `name` of `parent`, never through a symbolic link.
  bool OpenAt(const DirectorySearch& parent, const char* name);

  const char* Name() const;  // the current entry's name
  // From the listing's entry type; only a file system that gives none costs an lstat.
  EntryKind Kind() const;
  ino_t Inode() const;   // the current entry's inode number as the listing gives it
  bool Next();           // false at the end of the listing (or when it cannot be read on)
  int Fd() const;        // the open directory, for opening entries relative to it
  dev_t Device() const;  // the device the directory lives on

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What one run has made: the (device, inode) of every work file it created, which are
// also the inodes of the files it rewrote (a work file takes the original's name). The
// walk and the rewrite pass over anything recorded here, so a work file is never taken
// for a user's file and no file is rewritten twice, even when a listing shows a renamed
// file again. Safe to use from several threads at once.
class RunRecord {
 public:
  void Add(dev_t device, ino_t inode);
  void Remove(dev_t device, ino_t inode);
  bool Contains(dev_t device, ino_t inode) const;
  bool Empty() const { return size_.load(std::memory_order_acquire) == 0; }

 private:
  struct FileId {
    dev_t Device;
    ino_t Inode;
    bool operator==(const FileId&) const = default;
  };
  struct FileIdHash {
    std::size_t operator()(const FileId& id) const noexcept {
      return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.Inode) *
                                                 0x9E3779B97F4A7C15ull ^
                                             static_cast<unsigned long long>(id.Device));
    }
  };
  mutable std::mutex lock_;
  std::unordered_set<FileId, FileIdHash> files_;
  std::atomic<std::size_t> size_{0};
};

// What one thread of a run carries between its steps. The caller owns `Running` (it sets
// it before the walk; the Stop command, a signal or closing the window clears it) and
// the sink. The first constructor makes a record of its own (a run on one thread); the
// second shares `record` with the other threads of a parallel run.
struct RunContext {
  RunContext(const std::atomic<bool>& running, RunSink& sink);
  RunContext(const std::atomic<bool>& running, RunSink& sink, RunRecord& record);
  ~RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const std::atomic<bool>& Running;
  RunSink& Sink;
  std::size_t BlockSize = kDefaultBlockSize;  // bytes per read (at least 1); small in tests
  // ScanDirectory only: the disk's part of each rewrite runs on helper threads while the
  // walk goes on. Files are then listed at later entries, so a sink that stops the run
  // when it learns of a file (say, when its output is gone) finds a few more rewritten.
  bool OverlapDiskFlushes = false;
  RunProgress Progress;

  RunRecord& Record() const { return *record_; }

  struct State;  // the reusable buffers of this thread
  std::unique_ptr<State> Internal;

 private:
  std::unique_ptr<RunRecord> ownRecord_;
  RunRecord* record_;
};

// What the walk does with each file it selects (the name matched the filter, the entry
// is a regular file that is not hidden and not in the run's record).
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
void WalkDirectory(const RunRequest& request, const std::string& directoryPath,
                   DirectorySearch& search, RunContext& context, FileVisitor& visitor);

// WalkDirectory that rewrites each selected file (see the top of this file for the
// threads it may use when replacing). The one entry point of a run on one thread.
void ScanDirectory(const RunRequest& request, const std::string& directoryPath,
                   DirectorySearch& search, RunContext& context);

// Searches one file, and unless only finding, replaces every occurrence through a work
// file that then takes the file's place. Lists the file when it held the find text (once
// it is complete in its final place); reports it as failed, leaving it exactly as it
// was, when any step fails. Passes over, without a word, a name that is no longer a
// regular file (a link or a FIFO swapped in) and a file in the run's record. Calls the
// sink's Pump once per block read; never looks at `Running`.
void RewriteFile(const RunRequest& request, const std::string& directoryPath,
                 const DirectorySearch& directory, const char* name, RunContext& context);
void RewriteFile(const RunRequest& request, const std::string& directoryPath, int directoryFd,
                 const char* name, RunContext& context);

}  // namespace quillfen
