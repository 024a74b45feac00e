// One way to make many descriptors durable at once, for the commit stage, the journal
// and undo alike: the flushes of a round side by side on a pool of helpers, or one syncfs
// per file system where that is as good and faster (the policy and its reasons are at
// SyncfsEnough).
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/thread_safety.h"

namespace quillfen {

// Helpers of the round: some at once, more while rounds are larger.
constexpr unsigned kFlushThreads = 16;
constexpr unsigned kMostFlushThreads = 64;
// The fewest new files of a round flushed by one syncfs rather than one by one. Measured
// on a shared disk (bench/cli/round_flush.c): up to 64 new files of 32 KiB, their fsyncs
// side by side took 0.7 to 0.8 times one syncfs (which also waits for what other
// programs wrote, and so varies far more); from about 96 on, the syncfs is as fast or
// faster.
constexpr std::size_t kSyncfsFrom = 64;

// Runs the steps of one round on several threads at once. Flushes: each fsync waits for
// its own data only (never for what other programs have written to the same file
// system), and the device merges the cache flushes that are asked for together, so that
// a round of many costs about one. Exchanges: each takes a few metadata calls, and those
// in different directories need not wait for one another.
class FlushPool {
 public:
  // No helper yet; rounds of flushes start more as they need them, up to `most`.
  explicit FlushPool(unsigned most) : most_(most) {}
  ~FlushPool();
  FlushPool(const FlushPool&) = delete;
  FlushPool& operator=(const FlushPool&) = delete;

  // errors[i]: 0, or the errno of fsync(fds[i]).
  void FlushAll(const std::vector<int>& fds, std::vector<int>& errors) {
    errors.assign(fds.size(), 0);
    ForEach(
        fds.size(), [&](std::size_t i) { errors[i] = fsync(fds[i]) == 0 ? 0 : errno; }, true);
  }

  // Calls step(i) for every i below count, on the pool's threads and the caller's, and
  // returns once every call has returned. Calls must not throw. `grow`: a round with more
  // steps than helpers starts more first (flushes: each mostly waits for the device, so
  // a round's flushes all wait at once, each on a thread of its own, and the round costs
  // about one flush); else the steps are shared among the helpers there are (exchanges:
  // a few metadata calls each, less than what starting a thread costs).
  template <typename Step>
  void ForEach(std::size_t count, Step&& step, bool grow) {
    if (count == 0) return;
    if (grow && count - 1 > threads_.size())
      Grow(static_cast<unsigned>(std::min<std::size_t>(count - 1, most_)));
    if (count == 1 || threads_.empty()) {
      for (std::size_t i = 0; i < count; ++i) step(i);
      return;
    }
    Job job(&step, [](void* context, std::size_t i) { (*static_cast<Step*>(context))(i); });
    MutexLock hold(lock_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    done_ = 0;
    ++round_;
    wake_.notify_all();
    Work();
    while (done_ != count) hold.Wait(finished_);
    job_ = nullptr;
  }

  // Up to `threads` helpers in all (at most `most`); those the system refuses are done
  // without (the caller does their share). Only the thread that calls ForEach calls
  // this. Small stacks: a helper only flushes and renames.
  void Grow(unsigned threads);

  // The file system policy, in one place for every caller that flushes many files. A
  // round of many new files costs many writes of the same few inode blocks when each file
  // is flushed on its own (every fsync writes its inode's block and waits for it); one
  // syncfs of each file system the round touches writes each block once and flushes the
  // device once, but only where that syncfs promises what each fsync would (SyncfsEnough),
  // and only from kSyncfsFrom new files on (a few are flushed faster each on its own: a
  // syncfs also waits for whatever other programs have written to the file system, which
  // on a busy one can take long).
  //
  // Whether one syncfs of the file system of `device` (`fd` a descriptor there) makes
  // what was written there durable, as an fsync of each file would; remembered by device.
  bool SyncfsEnough(dev_t device, int fd);
  // One syncfs of each (device, a descriptor there) of `systems`; true when all
  // succeeded. A syncfs cannot tell which file failed: on any error the caller flushes
  // file by file, which can, and that file system is flushed file by file from now on (a
  // syncfs reports an error once, and a later file's failed write would pass unseen by
  // the next one).
  bool SyncfsAll(const std::vector<std::pair<dev_t, int>>& systems);

 private:
  struct Job {
    Job(void* context, void (*call)(void*, std::size_t)) : Context(context), Call(call) {}
    void* Context;
    void (*Call)(void*, std::size_t);
  };

  // Takes steps of the round until none is left; with lock_ held (by the caller's
  // MutexLock), released while working.
  void Work() QF_REQUIRES(lock_) {
    while (job_ != nullptr && next_ < count_) {
      const std::size_t at = next_++;
      const Job* job = job_;
      lock_.Unlock();
      job->Call(job->Context, at);
      lock_.Lock();
      if (++done_ == count_) finished_.notify_all();
    }
  }
  void Serve();
  static void* Start(void* pool);

  static constexpr std::size_t kHelperStack = 256 * 1024;
  const unsigned most_;
  bool refused_ = false;
  std::vector<pthread_t> threads_;  // only the caller of ForEach adds to it
  // lock_ guards the round (its job, its steps handed out and done, its number) and the
  // pool's closing; a step runs with it released. The caller of ForEach and the helpers
  // take it; nothing else is taken while it is held.
  Mutex lock_;
  std::condition_variable wake_, finished_;
  const Job* job_ QF_GUARDED_BY(lock_) = nullptr;
  std::size_t count_ QF_GUARDED_BY(lock_) = 0;
  std::size_t next_ QF_GUARDED_BY(lock_) = 0;
  std::size_t done_ QF_GUARDED_BY(lock_) = 0;
  std::uint64_t round_ QF_GUARDED_BY(lock_) = 0;
  bool closing_ QF_GUARDED_BY(lock_) = false;
  // Only the caller of ForEach (the thread that owns the pool) reads and adds to these.
  std::vector<std::pair<dev_t, bool>> syncfsEnough_;  // by device: one syncfs will do
};

// One round of flushes of `fds` side by side, on helpers of its own that end with it; 0,
// or the errno of the first of `fds` that failed.
int FlushOnce(const std::vector<int>& fds);

}  // namespace quillfen
