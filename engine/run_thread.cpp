/*
 * Prepares the commit stage and context of a run's threads, and passes one thread's sink calls on
 * to a target sink under lock_. Hits and hunks go straight through when there is no hitsTurn_;
 * otherwise they are gathered until there are enough of them or their file ends or fails, and are
 * then handed over in order while the thread has the turn. Where both are needed, the turn is
 * taken before lock_, and keeping that order avoids a deadlock. Progress is published as
 * differences, so several threads can add to the same totals.
 */
#include "engine/run_thread.h"

#include "engine/commit.h"

namespace quillfen {
namespace {

// Zero fields are skipped, which spares the shared counters needless atomic writes. Relaxed order
// is enough because no other data is read on the strength of these counts.
void AddTo(SharedProgress& shared, const RunProgress& delta) {
  if (delta.EntriesSeen) shared.EntriesSeen.fetch_add(delta.EntriesSeen, std::memory_order_relaxed);
  if (delta.FilesSearched) {
    shared.FilesSearched.fetch_add(delta.FilesSearched, std::memory_order_relaxed);
  }
  if (delta.FilesListed) shared.FilesListed.fetch_add(delta.FilesListed, std::memory_order_relaxed);
  if (delta.FilesFailed) shared.FilesFailed.fetch_add(delta.FilesFailed, std::memory_order_relaxed);
  if (delta.BytesRead) shared.BytesRead.fetch_add(delta.BytesRead, std::memory_order_relaxed);
  if (delta.BinaryPassedOver) {
    shared.BinaryPassedOver.fetch_add(delta.BinaryPassedOver, std::memory_order_relaxed);
  }
  if (delta.BinaryChanged) {
    shared.BinaryChanged.fetch_add(delta.BinaryChanged, std::memory_order_relaxed);
  }
}

// The fields are unsigned and must only grow: 14 after 10 gives 4, but a count that went back
// would wrap to a huge number.
RunProgress Difference(const RunProgress& now, const RunProgress& before) {
  return RunProgress{now.EntriesSeen - before.EntriesSeen, now.FilesSearched - before.FilesSearched,
                     now.FilesListed - before.FilesListed, now.FilesFailed - before.FilesFailed,
                     now.BytesRead - before.BytesRead,
                     now.BinaryPassedOver - before.BinaryPassedOver,
                     now.BinaryChanged - before.BinaryChanged};
}

}  // namespace

std::unique_ptr<CommitStage> MakeStage(const RunRequest& request, const RunOptions& run,
                                       bool oneThread) {
  // Null is a normal result here, so users of the stage test for it, as ThreadSink does.
  if (request.OnlyFinding || request.CountOnly || !run.GroupCommit) return nullptr;
  CommitLimits limits;
  limits.PrepareAside = oneThread;
  return std::make_unique<CommitStage>(run.Progress, run.Journal, limits);
}

void Configure(RunContext& context, const RunRequest& request, const RunOptions& run,
               CommitStage* stage, unsigned job, unsigned jobs) {
  context.BlockSize = run.BlockSize;
  context.Stage = stage;
  context.Job = job;
  context.Jobs = jobs;
  context.AnonymousWorkFiles = run.AnonymousWorkFiles;
  context.Keeper = request.OnlyFinding || request.CountOnly ? nullptr : run.Journal;
}

void ThreadSink::DirectoryEntered(const std::string& path) {
  lastDirectory_ = path;
  Publish();
  MutexLock hold(lock_);
  if (stage_ != nullptr) stage_->Deliver(*target_);
  target_->DirectoryEntered(path);
}

// Pump and Repaint only give the sink a chance to draw: when another thread is in the
// sink already, this chance is simply passed over rather than waited for. The files the
// commit stage has put in place since are listed first.
void ThreadSink::Pump() {
  // Comes before the attempt on the lock, so the totals move on even when this chance to draw is
  // passed over.
  Publish();
  if (!lock_.TryLock()) return;
  // TryLock already took the mutex; the guard only adopts it in order to unlock it at the end.
  MutexLock hold(lock_, std::adopt_lock);
  if (stage_ != nullptr) stage_->Deliver(*target_);
  target_->Pump();
}

// The end of the run: the stage's last batch is committed and listed.
void ThreadSink::FinishStage() {
  if (stage_ == nullptr) return;
  MutexLock hold(lock_);
  stage_->Finish(*target_);
}

void ThreadSink::FileFailed(const std::string& path, const std::string& reason) {
  Failed(path, &reason, nullptr);
}

void ThreadSink::FailureReported(const std::string& path, const Failure& failure) {
  Failed(path, nullptr, &failure);
}

// Exactly one of `reason` and `failure` is set, by the two callers above, so the target gets the
// failure in the form it arrived in.
void ThreadSink::Failed(const std::string& path, const std::string* reason,
                        const Failure* failure) {
  Publish();
  // A file that fails while it is read: the hits it gave go first.
  std::unique_lock<std::mutex> turn;
  // Something is gathered only when hitsTurn_ is set, so it can be dereferenced here. This local
  // turn ends with the call, unlike turn_, which lasts across calls.
  if ((!gathered_.empty() || !gatheredHunks_.empty()) && !turn_.owns_lock()) {
    turn = std::unique_lock<std::mutex>(*hitsTurn_);
  }
  {
    MutexLock hold(lock_);
    HandOverGathered();
    if (failure != nullptr) {
      target_->FileFailed(path, *failure);
    } else {
      target_->FileFailed(path, *reason);
    }
  }
  // HandOverGathered leaves gatheredPath_ as it was, so it still names the file that has the turn;
  // a failure of another path must not end that turn.
  if (turn_.owns_lock() && path == gatheredPath_) turn_.unlock();
}

void ThreadSink::Hit(const std::string& path, const HitLine& hit) {
  // With turn_ held nothing is waiting in the buffers, because taking it hands them over at once,
  // so direct calls keep the file order.
  if (hitsTurn_ == nullptr || turn_.owns_lock()) {
    MutexLock hold(lock_);
    target_->Hit(path, hit);
    return;
  }
  if (gathered_.empty()) gatheredPath_ = path;
  // hit.Text is valid only during this call and the buffer may move as it grows, so an offset is
  // kept: after a first text of 5 bytes, the second is noted at 5.
  gathered_.push_back(GatheredHit{hit, gatheredText_.size()});
  gatheredText_.append(hit.Text);
  if (!GatheredEnough()) return;
  // Kept in the member after the return, so that no other file's hits come between the rest of
  // this file's; HitsEnded or Failed gives it up.
  turn_ = std::unique_lock<std::mutex>(*hitsTurn_);
  MutexLock hold(lock_);
  HandOverGathered();
}

void ThreadSink::Hunk(const std::string& path, const DiffHunk& hunk) {
  if (hitsTurn_ == nullptr || turn_.owns_lock()) {
    MutexLock hold(lock_);
    target_->Hunk(path, hunk);
    return;
  }
  // Hits and hunks share one path and one text buffer, so the path is set only when both lists are
  // empty.
  if (gathered_.empty() && gatheredHunks_.empty()) gatheredPath_ = path;
  gatheredHunks_.push_back(GatheredHunk{hunk, gatheredText_.size()});
  gatheredText_.append(hunk.Text);
  if (!GatheredEnough()) return;
  turn_ = std::unique_lock<std::mutex>(*hitsTurn_);
  MutexLock hold(lock_);
  HandOverGathered();
}

void ThreadSink::HitsEnded(const std::string& path, const FileHits& hits) {
  Publish();
  std::unique_lock<std::mutex> turn;
  // A file that never gathered enough takes its turn only here. One with nothing gathered waits
  // too, or its end could fall among another file's hits.
  if (hitsTurn_ != nullptr && !turn_.owns_lock()) turn = std::unique_lock<std::mutex>(*hitsTurn_);
  {
    MutexLock hold(lock_);
    HandOverGathered();
    target_->HitsEnded(path, hits);
  }
  if (turn_.owns_lock()) turn_.unlock();
}

void ThreadSink::HandOverGathered() {
  for (GatheredHit& gathered : gathered_) {
    // The stored view still has the right size but no longer a usable pointer; it is aimed at the
    // buffer now that the buffer has stopped growing.
    gathered.Hit.Text =
        std::string_view(gatheredText_).substr(gathered.TextAt, gathered.Hit.Text.size());
    target_->Hit(gatheredPath_, gathered.Hit);
  }
  for (GatheredHunk& gathered : gatheredHunks_) {
    gathered.Hunk.Text =
        std::string_view(gatheredText_).substr(gathered.TextAt, gathered.Hunk.Text.size());
    target_->Hunk(gatheredPath_, gathered.Hunk);
  }
  gathered_.clear();
  gatheredHunks_.clear();
  gatheredText_.clear();
  // A file of many hits should not leave this thread buffers that large.
  if (gatheredText_.capacity() > kGatheredHits) std::string().swap(gatheredText_);
  // clear() keeps the capacity, while a swap with an empty vector gives it back. The division
  // turns the limit in bytes into a number of elements.
  if (gathered_.capacity() > kGatheredHits / sizeof(GatheredHit)) {
    std::vector<GatheredHit>().swap(gathered_);
  }
  if (gatheredHunks_.capacity() > kGatheredHits / sizeof(GatheredHunk)) {
    std::vector<GatheredHunk>().swap(gatheredHunks_);
  }
}

void ThreadSink::Publish() {
  if (progress_ == nullptr || context_ == nullptr) return;
  // One copy serves both the sum and the new mark: with 3 files published and 5 now, 2 are added,
  // and a second call straight after adds nothing.
  const RunProgress now = context_->Progress;
  AddTo(*progress_, Difference(now, published_));
  published_ = now;
}

}  // namespace quillfen
