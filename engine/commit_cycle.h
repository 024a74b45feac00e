// The commit stage's cycle of flushes and exchanges (internal to the engine). One cycle
// takes a batch of files whose work files are complete: one round of flushes, issued
// together, makes the batch's new contents, the journal's record of their originals and
// the exchanges of the batch before (their directories) durable; then the batch before is
// told of, and this batch is exchanged, to be told of after the next round. So each file
// waits for two rounds, and a round serves two batches.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "base/thread_safety.h"
#include "engine/commit_batches.h"
#include "engine/commit_exchange.h"
#include "engine/fs/flush.h"
#include "engine/original_keeper.h"

namespace quillfen {

class CommitCycle {
 public:
  // Where a cycle's outcomes go. Called by the cycle's thread with Turn held, never with
  // another lock of the cycle's.
  class Outlet {
   public:
    virtual ~Outlet() = default;
    // `outcomes` are told (and emptied); `released` files left the stage (they hold no
    // descriptor any more); `placed` files are exchanged now, waiting for the next round.
    virtual void Publish(std::vector<CommitOutcome>& outcomes, std::size_t released,
                         std::size_t placed) = 0;
    // A batch was given up for want of memory: `files` failed untold.
    virtual void Abandoned(std::size_t files, std::size_t placed) = 0;
  };

  // `helpers`: whether the flush pool may start threads of its own (at most
  // kMostFlushThreads - 1), or flushes on the cycle's thread alone.
  CommitCycle(OriginalKeeper* keeper, bool helpers);
  CommitCycle(const CommitCycle&) = delete;
  CommitCycle& operator=(const CommitCycle&) = delete;

  // One cycle at a time: whoever runs cycles holds Turn across taking a batch and its
  // cycle, so that batches are committed in the order they were taken.
  Mutex Turn;

  // Starts the pool's first helpers (kFlushThreads - 1), on the thread that will run the
  // cycles rather than on the caller's, whose walk would wait for them.
  void StartHelpers() QF_REQUIRES(Turn) { flushers_.Grow(kFlushThreads - 1); }

  // One cycle over `batch` (which may be empty: the last exchanges are made durable).
  // Runs out of memory only before its exchanges: then the batch is given up, each file
  // left as it was (its work file goes), and told to the outlet as Abandoned.
  void Run(CommitBatch& batch, Outlet& outlet) QF_REQUIRES(Turn);

  // Files exchanged, waiting for the round that makes their exchange durable.
  bool AnyPlaced() const QF_REQUIRES(Turn) { return !placed_.empty(); }

 private:
  void Cycle(CommitBatch& batch, Outlet& outlet) QF_REQUIRES(Turn);
  bool FlushBySyncfs(const CommitBatch& batch, std::size_t count, std::vector<int>& errors)
      QF_REQUIRES(Turn);

  OriginalKeeper* const keeper_;
  FlushPool flushers_ QF_GUARDED_BY(Turn);
  CommitBatch placed_ QF_GUARDED_BY(Turn);
  std::vector<CommitOutcome> placedOutcomes_ QF_GUARDED_BY(Turn);
};

}  // namespace quillfen
