// What a run carries from step to step: the record of what it made, and each thread's
// context (its stop flag, sink, block size, progress and buffers).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/thread_safety.h"
#include "engine/fs/file_id.h"
#include "engine/run_sink.h"

namespace quillfen {

class CommitStage;
class OriginalKeeper;

inline constexpr std::size_t kDefaultBlockSize = 256 * 1024;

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

  // A file whose rewrite waits to be committed, by its (device, inode) and the directory
  // and name it was read under: the same directory reached again under another path (a
  // bind mount) shows it under the same name, and it is passed over there; another name
  // of it (a hard link) is a file of its own, rewritten like any other. False, and
  // nothing held, when another thread of the run holds it there already.
  bool Hold(dev_t device, ino_t inode, dev_t directoryDevice, ino_t directoryInode,
            const char* name);
  void Release(dev_t device, ino_t inode, dev_t directoryDevice, ino_t directoryInode,
               const char* name);
  bool MayBeHeld(dev_t device, ino_t inode) const;  // cheap, before the directory is known
  bool Held(dev_t device, ino_t inode, dev_t directoryDevice, ino_t directoryInode,
            const char* name) const;

  // The run's own changes to a file that has other names (hard links), which the run may
  // reach again under one of them: its exchange, the removal of the old file's hidden
  // name, the journal's link of the original each move the inode's change time, and are
  // no change by someone else. For each such inode, the change time the run's last own
  // change left. A caller holds OwnChanges() across its change and the note of it, and
  // across a check and what the check allows, so that no other thread's own change
  // falls in between.
  // A caller takes it with MaybeMutexLock(OwnChanges(), <the file has other names>): a
  // file with one name cannot be reached twice, and takes no lock.
  Mutex& OwnChanges() QF_RETURN_CAPABILITY(ownLock_) { return ownLock_; }
  void NoteOwnChange(const struct stat& after) QF_REQUIRES(ownLock_);
  // `now` (same inode) shows the change time of the run's last own change.
  bool LastChangeWasOwn(const struct stat& now) const QF_REQUIRES(ownLock_);

 private:
  struct Place {
    dev_t DirectoryDevice;
    ino_t DirectoryInode;
    std::string Name;
  };
  // lock_ guards the two sets; each method takes it for itself, and none calls another
  // with it held. The sizes are copies, stored under the lock and read without it, so
  // that a run with nothing recorded or held never locks at all.
  using HeldPlaces = std::unordered_multimap<FileId, Place, FileIdHash>;
  // The entry of a file held at that place, or held_.end().
  HeldPlaces::const_iterator FindHeld(dev_t device, ino_t inode, dev_t directoryDevice,
                                      ino_t directoryInode, const char* name) const
      QF_REQUIRES(lock_);

  mutable Mutex lock_;
  std::unordered_set<FileId, FileIdHash> files_ QF_GUARDED_BY(lock_);
  std::atomic<std::size_t> size_{0};
  HeldPlaces held_ QF_GUARDED_BY(lock_);
  std::atomic<std::size_t> heldSize_{0};
  // ownLock_ guards ownChanges_; its callers hold it across steps of their own (see
  // OwnChanges()). Order: lock_ may be taken while it is held (a work file leaves the
  // record during an exchange), never it while lock_ is held.
  Mutex ownLock_;
  std::unordered_map<FileId, struct timespec, FileIdHash> ownChanges_ QF_GUARDED_BY(ownLock_);
};

// What one thread of a run carries between its steps. The caller owns `Running` (it sets
// it before the walk; the Stop command, a signal or closing the window clears it) and
// the sink. The first constructor makes a record of its own (a run on one thread); the
// second shares `record` with the other threads of a parallel run. A context is used by
// one thread at a time.
class RunContext {
 public:
  RunContext(const std::atomic<bool>& running, RunSink& sink);
  RunContext(const std::atomic<bool>& running, RunSink& sink, RunRecord& record);
  ~RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const std::atomic<bool>& Running;
  RunSink& Sink;
  std::size_t BlockSize = kDefaultBlockSize;  // bytes per read (at least 1); small in tests
  RunProgress Progress;

  // Where rewritten files go to take their names: the run's commit stage, which makes
  // them durable in batches and lists them later; without one, each file is committed
  // and listed before RewriteFile returns.
  CommitStage* Stage = nullptr;
  OriginalKeeper* Keeper = nullptr;  // the run's undo journal, when it keeps one
  // This thread's place among the run's threads: each has work file names of its own.
  unsigned Job = 0;
  unsigned Jobs = 1;
  // False: work files are named from the start, as on file systems without O_TMPFILE.
  bool AnonymousWorkFiles = true;

  RunRecord& Record() const { return *record_; }

  // The thread's reusable buffers; only the engine's own steps look inside.
  struct State;
  State& Internal() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
  std::unique_ptr<RunRecord> ownRecord_;
  RunRecord* record_;
};

}  // namespace quillfen
