// The commit stage: rewritten files take their names, durably, in groups (internal to the
// engine).
//
// A file's commit is: its new content on disk, then (only if the name still holds the
// file that was read, unchanged) the exchange of the work file with the file, then the
// exchange on disk, and only then is the file listed. Done one file at a time, on the
// thread that rewrote it, that thread waits for two flushes of the device per file; the
// stage instead lets finished work files wait in a batch, and a helper thread flushes
// all of a batch's files, and the directories of the batch before, in one round of
// flushes issued together (the device merges their cache flushes), then exchanges the
// batch. So the threads that read and write files never wait on the disk, and the
// outcomes go back to the sink on those threads (at their next entry or block, and at
// the end).
//
// The stage ties three jobs, each in a file of its own: the verified exchange of one file
// (engine/commit_exchange.h), the batches and their back-pressure
// (engine/commit_batches.h), and the cycle of flushes and exchanges
// (engine/commit_cycle.h), over the flush pool and its syncfs policy (engine/fs/flush.h).
// What it adds: the helper thread that runs the cycles, the preparer thread (see
// CommitLimits::PrepareAside) and the outbox of outcomes for the sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "base/thread_safety.h"
#include "engine/commit_batches.h"
#include "engine/commit_cycle.h"
#include "engine/commit_exchange.h"
#include "engine/original_keeper.h"
#include "engine/run_sink.h"

namespace quillfen {

struct CommitLimits {
  std::size_t Files = 4096;            // per batch, fewer under a low descriptor limit
  std::uint64_t Bytes = 512ull << 20;  // of new content per batch
  bool Threaded = true;                // flushes on a helper thread
  // The steps between a complete work file and its batch (the original kept for the
  // journal, the writeback started) on a helper thread of their own, in the order the
  // files were submitted: for a run whose one thread walks, reads and writes, so that it
  // does only that. False: on the submitting thread (many jobs share that work).
  bool PrepareAside = false;
};

class CommitStage : private CommitCycle::Outlet {
 public:
  CommitStage(SharedProgress* progress, OriginalKeeper* keeper, const CommitLimits& limits = {});
  ~CommitStage() override;  // as Finish, with nobody to tell: outcomes not yet delivered are lost
  CommitStage(const CommitStage&) = delete;
  CommitStage& operator=(const CommitStage&) = delete;

  // Adds a file to the open batch (once its original is kept and its writeback started,
  // see CommitLimits::PrepareAside), which the helper takes as soon as it is free; the
  // run's first file is committed at once instead, so that the first hit shows without
  // delay and a front end whose output is gone (a closed pipe) stops the run before a
  // batch of files changes unseen. Waits (calling `sink`'s Pump, never anything else)
  // only while full batches already wait for the disk.
  void Submit(PendingFile&& file, RunSink& sink) QF_EXCLUDES(lock_);

  // Waits (calling `sink`'s Pump) until no submitted file holds descriptors any more;
  // false when none did. For a job that ran out of descriptors.
  bool MakeRoom(RunSink& sink) QF_EXCLUDES(lock_);

  // Calls `sink`'s FileListed and FileFailed for every file committed since the last
  // call, batch by batch in the order the files were submitted. The caller makes sure
  // no other call of the sink runs at the same time.
  void Deliver(RunSink& sink) QF_EXCLUDES(lock_);

  // Commits what is left at once, waits for it (calling `sink`'s Pump every few
  // milliseconds), then delivers. Nothing may be submitted afterwards.
  void Finish(RunSink& sink) QF_EXCLUDES(lock_);

  std::uint64_t Listed() const { return listed_; }
  std::uint64_t BinaryListed() const { return binaryListed_; }  // of Listed(): binary files
  std::uint64_t Failed() const { return failed_ + abandoned_.load(std::memory_order_relaxed); }

 private:
  void Serve() QF_EXCLUDES(lock_);
  void ServePreparing() QF_EXCLUDES(lock_);
  // A prepared file joins the open batch, or its failure the outbox.
  void Settle(PendingFile&& file, Failure&& failure, bool outOfMemory) QF_REQUIRES(lock_);
  // A batch to cycle, or exchanges to make durable; false when there is neither.
  bool TakeBatch(CommitBatch& batch) QF_REQUIRES(lock_);
  // Without a helper: the submitters run the cycles, one at a time.
  void Drain() QF_EXCLUDES(lock_);
  void Publish(std::vector<CommitOutcome>& outcomes, std::size_t released,
               std::size_t placed) override QF_EXCLUDES(lock_);
  void Abandoned(std::size_t files, std::size_t placed) override QF_EXCLUDES(lock_);

  SharedProgress* progress_;
  OriginalKeeper* keeper_;
  CommitLimits limits_;

  // Locking. lock_ guards what the submitters, the preparer, the helper and Finish share:
  // the batches, the files with the preparer, the outbox and the stage's state. Nobody
  // holds it across a flush, an exchange, a keeper's Keep or a call of the sink (only a
  // file given up for want of memory is discarded and forgotten under it). The
  // helper (or, without one, a submitter in Drain) holds the cycle's Turn across taking a
  // batch and its cycle; it takes lock_ inside Turn, never Turn inside lock_. `work_`
  // wakes the helper (something was submitted, or the end), `space_` the submitters and
  // Finish (a batch was taken or done), `freshWork_` the preparer; all are notified
  // under lock_ or just after a change made under it.
  Mutex lock_;
  std::condition_variable work_;
  std::condition_variable space_;
  CommitBatches batches_ QF_GUARDED_BY(lock_);
  // Exchanged files waiting for the next round, as the cycle last told: TakeBatch runs a
  // cycle for them when nothing new came, Finish waits for them.
  std::size_t placed_ QF_GUARDED_BY(lock_) = 0;
  bool busy_ QF_GUARDED_BY(lock_) = false;  // a cycle runs
  bool finishing_ QF_GUARDED_BY(lock_) = false;
  bool first_ QF_GUARDED_BY(lock_) = true;
  std::vector<CommitOutcome> outbox_ QF_GUARDED_BY(lock_);
  // Set under lock_ whenever the outbox gains outcomes, read without it: Deliver looks
  // at the lock only when there is something to tell.
  std::atomic<bool> outboxFull_{false};
  std::thread helper_;
  bool threaded_ = false;  // set before the threads start, then only read
  // Files submitted, not yet prepared (PrepareAside), and the thread that prepares them.
  std::deque<PendingFile> fresh_ QF_GUARDED_BY(lock_);
  bool preparing_ QF_GUARDED_BY(lock_) = false;  // the preparer holds a file taken from fresh_
  std::condition_variable freshWork_;
  std::thread preparer_;
  bool aside_ = false;  // set before the threads start, then only read

  CommitCycle cycle_;

  // Only the threads that deliver (one at a time, see Deliver) touch these.
  std::uint64_t listed_ = 0;
  std::uint64_t binaryListed_ = 0;
  std::uint64_t failed_ = 0;
  std::atomic<std::uint64_t> abandoned_{0};  // given up for want of memory
};

}  // namespace quillfen
