#include "engine/commit.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "engine/fs/file_io.h"

namespace quillfen {

namespace {

constexpr auto kPumpEvery = std::chrono::milliseconds(20);

// Each file in flight holds two descriptors (the work file, its directory): all of them
// together stay within a quarter of the limit, the rest is the walk's and the jobs'.
CommitLimits WithinDescriptorLimit(CommitLimits limits) {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const std::size_t budget = static_cast<std::size_t>(files.rlim_cur) / 8;
    limits.Files = std::clamp<std::size_t>(budget, 1, limits.Files);
  }
  limits.Files = std::max<std::size_t>(limits.Files, 1);
  return limits;
}

}  // namespace

CommitStage::CommitStage(SharedProgress* progress, OriginalKeeper* keeper,
                         const CommitLimits& limits)
    : progress_(progress),
      keeper_(keeper),
      limits_(WithinDescriptorLimit(limits)),
      batches_(limits_.Files, limits_.Bytes),
      cycle_(keeper, limits_.Threaded) {
  if (limits_.Threaded) {
    try {
      helper_ = std::thread(&CommitStage::Serve, this);
      threaded_ = true;
    } catch (const std::system_error&) {
      threaded_ = false;  // no thread to be had: batches are committed by the submitters
    }
  }
  if (threaded_ && limits_.PrepareAside) {
    try {
      preparer_ = std::thread(&CommitStage::ServePreparing, this);
      aside_ = true;
    } catch (const std::system_error&) {
      aside_ = false;  // the submitters prepare their files themselves
    }
  }
}

CommitStage::~CommitStage() {
  {
    MutexLock hold(lock_);
    finishing_ = true;
  }
  freshWork_.notify_all();
  work_.notify_all();
  // The preparer hands its last files to the helper before the helper may end.
  if (preparer_.joinable()) preparer_.join();
  if (helper_.joinable()) helper_.join();
  Drain();  // without a helper, what is left is committed here
}

// The outbox has room for the failure already (Submit reserved it), and the path is
// moved, not copied: a failure here needs no memory unless its text does.
void CommitStage::Settle(PendingFile&& file, Failure&& failure, bool outOfMemory) {
  if (outOfMemory) {
    file.Work.Discard();
    if (file.Kept) keeper_->Forget(file.KeptToken);
    abandoned_.fetch_add(1, std::memory_order_relaxed);
    if (progress_ != nullptr) progress_->FilesFailed.fetch_add(1, std::memory_order_relaxed);
    batches_.Released(1);
    batches_.Heard(1);
    space_.notify_all();
    return;
  }
  if (!failure) {
    batches_.Add(std::move(file));
    return;
  }
  CommitOutcome outcome;
  outcome.Path = std::move(file.Path);
  outcome.Failure = std::move(failure);
  outbox_.push_back(std::move(outcome));
  outboxFull_.store(true, std::memory_order_release);
  batches_.Released(1);
  space_.notify_all();
}

// Takes the submitted files in their order, prepares each and hands it on to the helper.
void CommitStage::ServePreparing() {
  MutexLock hold(lock_);
  for (;;) {
    if (!fresh_.empty()) {
      PendingFile file = std::move(fresh_.front());
      fresh_.pop_front();
      preparing_ = true;
      hold.Unlock();
      Failure failure;
      bool outOfMemory = false;
      try {
        failure = PrepareForBatch(file, keeper_);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
      hold.Lock();
      preparing_ = false;
      try {
        Settle(std::move(file), std::move(failure), outOfMemory);
      } catch (const std::bad_alloc&) {
        Settle(std::move(file), {}, true);
      }
      work_.notify_one();
      space_.notify_all();
      continue;
    }
    if (finishing_) {
      work_.notify_all();
      return;
    }
    hold.Wait(freshWork_);
  }
}

void CommitStage::Submit(PendingFile&& file, RunSink& sink) {
  MutexLock hold(lock_);
  if (first_) {
    first_ = false;
    hold.Unlock();
    CommitOutcome outcome;
    outcome.Path = file.Path;
    outcome.Failure = PrepareForBatch(file, keeper_);
    if (!outcome.Failure) outcome = CommitNow(file, keeper_);
    file.Work.Discard();
    hold.Lock();
    outbox_.push_back(std::move(outcome));
    batches_.Submitted();
    batches_.Released(1);
    outboxFull_.store(true, std::memory_order_release);
    return;
  }
  // Every outcome finds room in the outbox already: a cycle that has exchanged files
  // must never run out of memory telling of them.
  outbox_.reserve(batches_.Unseen() + 1);
  if (aside_) {
    fresh_.push_back(std::move(file));
    batches_.Submitted();
    freshWork_.notify_one();
  } else {
    batches_.Submitted();
    hold.Unlock();
    Failure failure;
    try {
      failure = PrepareForBatch(file, keeper_);
    } catch (...) {
      hold.Lock();
      batches_.Withdrawn();
      throw;  // the file fails on the submitter's side, which tells of it
    }
    hold.Lock();
    Settle(std::move(file), std::move(failure), false);
  }
  if (!threaded_) {
    if (!batches_.AnyFull()) return;
    hold.Unlock();
    Drain();
    return;
  }
  work_.notify_one();
  while (batches_.MustWait()) {
    hold.WaitFor(space_, kPumpEvery);
    hold.Unlock();
    sink.Pump();
    hold.Lock();
  }
}

bool CommitStage::MakeRoom(RunSink& sink) {
  if (!threaded_) {
    {
      MutexLock hold(lock_);
      if (batches_.InFlight() == 0) return false;
      batches_.Seal();
    }
    Drain();
    return true;
  }
  MutexLock hold(lock_);
  if (batches_.InFlight() == 0) return false;
  work_.notify_one();
  while (batches_.InFlight() > 0) {
    hold.WaitFor(space_, kPumpEvery);
    hold.Unlock();
    sink.Pump();
    hold.Lock();
  }
  return true;
}

bool CommitStage::TakeBatch(CommitBatch& batch) {
  if (batches_.Take(batch)) return true;
  return placed_ != 0;  // nothing new, but exchanges to make durable
}

// The helper takes whatever has been submitted as soon as it is free: while it flushes,
// the next batch gathers, so batches grow as large as the disk is slow, and a file never
// waits for a batch to fill.
void CommitStage::Serve() {
  MutexLock turn(cycle_.Turn);
  cycle_.StartHelpers();
  MutexLock hold(lock_);
  for (;;) {
    CommitBatch batch;
    if (TakeBatch(batch)) {
      busy_ = true;
      hold.Unlock();
      space_.notify_all();
      cycle_.Run(batch, *this);
      hold.Lock();
      busy_ = false;
      space_.notify_all();
      continue;
    }
    // Files still with the preparer come to the open batch yet.
    if (finishing_ && fresh_.empty() && !preparing_) return;
    hold.Wait(work_);
  }
}

void CommitStage::Drain() {
  MutexLock turn(cycle_.Turn);
  for (;;) {
    CommitBatch batch;
    {
      MutexLock hold(lock_);
      if (!TakeBatch(batch)) return;
    }
    cycle_.Run(batch, *this);
  }
}

void CommitStage::Publish(std::vector<CommitOutcome>& outcomes, std::size_t released,
                          std::size_t placed) {
  MutexLock hold(lock_);
  placed_ = placed;
  if (outcomes.empty() && released == 0) return;
  batches_.Released(released);
  space_.notify_all();
  outbox_.insert(outbox_.end(), std::make_move_iterator(outcomes.begin()),
                 std::make_move_iterator(outcomes.end()));
  outboxFull_.store(true, std::memory_order_release);
  outcomes.clear();
}

void CommitStage::Abandoned(std::size_t files, std::size_t placed) {
  abandoned_.fetch_add(files, std::memory_order_relaxed);
  if (progress_ != nullptr) progress_->FilesFailed.fetch_add(files, std::memory_order_relaxed);
  MutexLock hold(lock_);
  placed_ = placed;
  batches_.Released(files);
  batches_.Heard(files);
  space_.notify_all();
}

void CommitStage::Deliver(RunSink& sink) {
  if (!outboxFull_.load(std::memory_order_acquire)) return;
  std::vector<CommitOutcome> outcomes;
  {
    MutexLock hold(lock_);
    outcomes.swap(outbox_);
    outboxFull_.store(false, std::memory_order_relaxed);
  }
  for (const CommitOutcome& outcome : outcomes) {
    // A file is in its place before the sink hears of it: the sink running out of
    // memory neither fails the file nor keeps the others from being told.
    if (outcome.Listed) {
      ++listed_;
      if (progress_ != nullptr) progress_->FilesListed.fetch_add(1, std::memory_order_relaxed);
      if (outcome.Binary) {
        ++binaryListed_;
        if (progress_ != nullptr) progress_->BinaryChanged.fetch_add(1, std::memory_order_relaxed);
      }
      try {
        sink.FileListed(outcome.Path);
      } catch (const std::bad_alloc&) {
      }
    }
    if (outcome.Failure) {
      ++failed_;
      if (progress_ != nullptr) progress_->FilesFailed.fetch_add(1, std::memory_order_relaxed);
      try {
        sink.FileFailed(outcome.Path, outcome.Failure);
      } catch (const std::bad_alloc&) {
      }
    }
  }
  MutexLock hold(lock_);
  batches_.Heard(outcomes.size());
  space_.notify_all();
}

void CommitStage::Finish(RunSink& sink) {
  {
    MutexLock hold(lock_);
    finishing_ = true;
    work_.notify_all();
    freshWork_.notify_all();
    if (threaded_) {
      // The sink is pumped meanwhile: a window stays answering while the last batch is
      // flushed.
      while (busy_ || !batches_.Empty() || placed_ != 0 || !fresh_.empty() || preparing_) {
        hold.WaitFor(space_, kPumpEvery);
        hold.Unlock();
        sink.Pump();
        hold.Lock();
      }
    }
  }
  if (!threaded_) Drain();
  Deliver(sink);
}

}  // namespace quillfen
