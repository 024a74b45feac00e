// One thread's share of a run, the same whether the run has one thread or many: the
// settings of its context, taken from the run's options, and the sink in front of the
// run's one sink (internal to the engine).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread_safety.h"
#include "engine/run.h"
#include "engine/run_context.h"
#include "engine/run_request.h"
#include "engine/run_sink.h"

namespace quillfen {

class CommitStage;

// The run's commit stage, when it replaces and groups its commits.
// `oneThread`: the run's one thread walks, reads and writes, and the stage takes over
// what follows a complete work file; many jobs do that share of the work themselves.
std::unique_ptr<CommitStage> MakeStage(const RunRequest& request, const RunOptions& run,
                                       bool oneThread);

// Sets `context` up as the thread `job` of `jobs`, with the run's options and stage.
void Configure(RunContext& context, const RunRequest& request, const RunOptions& run,
               CommitStage* stage, unsigned job, unsigned jobs);

// The sink of one thread's context. It passes each call on to the run's one sink, never
// two at once, and first publishes what its thread has done, so that the shared totals
// are current whenever the sink looks at them.
//
// Locking: `targetLock` is the run's one lock of its one sink, shared by every thread's
// ThreadSink: the target and the commit stage's hand-over to it (Deliver, Finish, which
// call the target) are reached only with it held. Publish takes no lock (the shared
// totals are atomic), and is called before the lock is taken, so that a sink looking
// at the totals sees its own thread's work.
//
// Hits (and the hunks of a diff, the same way). With `hitsTurn` (a run of several threads), one
// file's Hit and HitsEnded calls reach the target together: a thread gathers its file's hits and
// hands them over with HitsEnded, holding `hitsTurn` while it does. A file whose hits outgrow
// kGatheredHits takes `hitsTurn` at that point and keeps it until its HitsEnded (or FileFailed),
// passing each further hit straight on: memory stays bounded, and the other threads wait
// only when they have hits of their own to hand over. `hitsTurn` is taken before the
// target's lock, never while holding it. Without `hitsTurn` (one thread) every hit is
// passed straight on.
class ThreadSink : public RunSink {
 public:
  ThreadSink(RunSink& target, Mutex& targetLock, SharedProgress* progress,
             std::mutex* hitsTurn = nullptr)
      : lock_(targetLock), target_(&target), progress_(progress), hitsTurn_(hitsTurn) {}

  static constexpr std::size_t kGatheredHits = 1024 * 1024;  // bytes of lines

  void Attach(const RunContext& context) { context_ = &context; }
  // The directory the walk last moved into, for a report when it cannot go on there.
  const std::string& LastDirectory() const { return lastDirectory_; }
  void Attach(CommitStage* stage) { stage_ = stage; }

  void FileListed(const std::string& path) override {
    Publish();
    MutexLock hold(lock_);
    target_->FileListed(path);
  }
  void FileCounted(const std::string& path, std::uint64_t occurrences) override {
    Publish();
    MutexLock hold(lock_);
    target_->FileCounted(path, occurrences);
  }
  void FileFailed(const std::string& path, const std::string& reason) override;
  void FailureReported(const std::string& path, const Failure& failure) override;
  void Hit(const std::string& path, const HitLine& hit) override;
  using RunSink::FileFailed;
  void HitsEnded(const std::string& path, const FileHits& hits) override;
  void Hunk(const std::string& path, const DiffHunk& hunk) override;
  void LeftoverRemoved(const std::string& path) override {
    MutexLock hold(lock_);
    target_->LeftoverRemoved(path);
  }
  void DirectoryEntered(const std::string& path) override;
  // Pump and Repaint only give the sink a chance to draw: when another thread is in
  // the sink already, this chance is simply passed over rather than waited for. The
  // files the commit stage has put in place since are listed first.
  void Pump() override;

  // The end of the run: the stage's last batch is committed and listed.
  void FinishStage();
  void Repaint() override {
    if (!lock_.TryLock()) return;
    MutexLock hold(lock_, std::adopt_lock);
    target_->Repaint();
  }

  void Publish();

 private:
  Mutex& lock_;
  RunSink* const target_ QF_PT_GUARDED_BY(lock_);
  SharedProgress* progress_;
  const RunContext* context_ = nullptr;
  CommitStage* stage_ = nullptr;
  RunProgress published_;
  std::string lastDirectory_;

  // The hits gathered of this thread's current file, their texts one after another.
  struct GatheredHit {
    HitLine Hit;
    std::size_t TextAt;
  };
  struct GatheredHunk {
    DiffHunk Hunk;
    std::size_t TextAt;
  };
  void HandOverGathered() QF_REQUIRES(lock_);
  // Whether the gathered hits and hunks are more than a thread keeps: then they go on.
  bool GatheredEnough() const {
    return gatheredText_.size() + gathered_.size() * sizeof(GatheredHit) +
               gatheredHunks_.size() * sizeof(GatheredHunk) >=
           kGatheredHits;
  }
  // The one report of a failed file, by its text or by its failure (one of the two).
  void Failed(const std::string& path, const std::string* reason, const Failure* failure);
  std::mutex* const hitsTurn_;
  std::unique_lock<std::mutex> turn_;  // held while this file's hits go straight on
  std::string gatheredPath_;
  std::vector<GatheredHit> gathered_;
  std::vector<GatheredHunk> gatheredHunks_;  // a run that asks for the diff
  std::string gatheredText_;
};

}  // namespace quillfen
