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
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/fs/file_io.h"
#include "engine/original_keeper.h"
#include "engine/run_sink.h"
#include "engine/work_file.h"

namespace quillfen {

struct SharedProgress;
class FlushPool;

extern const char kChangedWhileRead[];  // "the file changed while it was read"
extern const char kMovedWhileRead[];    // "the file was moved or removed while it was read"

// A rewritten file whose work file is complete (content, owner, mode, attributes).
struct PendingFile {
  WorkFile Work;          // open, recorded, with its own descriptor of the directory
  std::string Path;       // the directory's path and the file's name, for the sink
  std::size_t NameStart;  // where the name begins in Path
  struct stat Reference;  // the file as read: device, inode, size, modification and change times
  bool Kept = false;      // its original is kept by the run's OriginalKeeper
  std::uint64_t KeptToken = 0;
  // The original, still open as it was read (`Opened` its fstat then), until it is kept
  // by the run's OriginalKeeper (see KeepOriginal); closed once it is.
  OwnedFd Original;
  struct stat Opened = {};

  const char* Name() const { return Path.c_str() + NameStart; }
};

// Keeps the original of `file` (open as file.Original) with `keeper`: only while it is
// unchanged since it was opened (a change by someone else shows in its size or times; one
// by this run itself under another name is told apart, see RunRecord::NoteOwnChange), and
// moves the file's Reference past the keeper's own change of its change time. Closes the
// original. Returns the failure, or "" when kept (file.Kept set).
std::string KeepOriginal(PendingFile& file, OriginalKeeper& keeper);

// What became of a file: listed (in place), failed, or both (in place, but the flush of
// the exchange failed).
struct CommitOutcome {
  std::string Path;
  bool Listed = false;
  std::string Failure;  // empty when none
};

// Commits one file on the caller's thread, with a flush of its own before and after the
// exchange (the file systems where a batch flush promises nothing, and RewriteFile
// called without a stage).
CommitOutcome CommitNow(PendingFile& file, OriginalKeeper* keeper);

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

class CommitStage {
 public:
  CommitStage(SharedProgress* progress, OriginalKeeper* keeper, const CommitLimits& limits = {});
  ~CommitStage();  // as Finish, with nobody to tell: outcomes not yet delivered are lost
  CommitStage(const CommitStage&) = delete;
  CommitStage& operator=(const CommitStage&) = delete;

  // Adds a file to the open batch (once its original is kept and its writeback started,
  // see CommitLimits::PrepareAside), which the helper takes as soon as it is free; the
  // run's first file is committed at once instead, so that the first hit shows without
  // delay and a front end whose output is gone (a closed pipe) stops the run before a
  // batch of files changes unseen. Waits (calling `sink`'s Pump, never anything else)
  // only while full batches already wait for the disk.
  void Submit(PendingFile&& file, RunSink& sink);

  // Waits (calling `sink`'s Pump) until no submitted file holds descriptors any more;
  // false when none did. For a job that ran out of descriptors.
  bool MakeRoom(RunSink& sink);

  // Calls `sink`'s FileListed and FileFailed for every file committed since the last
  // call, batch by batch in the order the files were submitted. The caller makes sure
  // no other call of the sink runs at the same time.
  void Deliver(RunSink& sink);

  // Commits what is left at once, waits for it (calling `sink`'s Pump every few
  // milliseconds), then delivers. Nothing may be submitted afterwards.
  void Finish(RunSink& sink);

  std::uint64_t Listed() const { return listed_; }
  std::uint64_t Failed() const { return failed_ + abandoned_.load(std::memory_order_relaxed); }

 private:
  using Batch = std::vector<PendingFile>;
  void Serve();
  void ServePreparing();
  // The original kept, the writeback started: "" or the failure (the work file gone).
  std::string Prepare(PendingFile& file);
  // With lock_ held: a prepared file joins the open batch, or its failure the outbox.
  void Enqueue(PendingFile&& file);
  void Settle(PendingFile&& file, std::string&& failure, bool outOfMemory);
  void Drain();
  bool TakeBatch(Batch& batch);  // with lock_ held
  void Cycle(Batch& batch);
  void CycleOrAbandon(Batch& batch);
  bool FlushBySyncfs(const Batch& batch, std::size_t count, std::vector<int>& errors);
  // Hands outcomes to the outbox; `released` files left the stage.
  void Publish(std::vector<CommitOutcome>& outcomes, std::size_t released);

  SharedProgress* progress_;
  OriginalKeeper* keeper_;
  CommitLimits limits_;

  std::mutex lock_;
  std::condition_variable work_;   // the helper: something was submitted, or the end
  std::condition_variable space_;  // the submitters and Finish: a batch was taken or done
  Batch open_;
  std::uint64_t openBytes_ = 0;
  std::deque<Batch> ready_;
  std::size_t inFlight_ = 0;  // files submitted whose commit is not over (they hold descriptors)
  std::size_t unseen_ = 0;    // files submitted whose outcome the sink has not heard
  bool busy_ = false;         // a cycle runs
  bool finishing_ = false;
  bool first_ = true;
  std::vector<CommitOutcome> outbox_;
  std::atomic<bool> outboxFull_{false};
  std::thread helper_;
  bool threaded_ = false;
  // Files submitted, not yet prepared (PrepareAside), and the thread that prepares them.
  std::deque<PendingFile> fresh_;
  bool preparing_ = false;  // the preparer holds a file taken from fresh_
  std::condition_variable freshWork_;
  std::thread preparer_;
  bool aside_ = false;

  // Only the cycle touches these (the helper, or without one a submitter holding
  // cycleLock_): files exchanged, waiting for the flush that makes their exchange
  // durable before they are listed.
  std::mutex cycleLock_;
  Batch placed_;
  std::vector<CommitOutcome> placedOutcomes_;

  std::unique_ptr<FlushPool> flushers_;

  std::uint64_t listed_ = 0;
  std::uint64_t failed_ = 0;
  std::atomic<std::uint64_t> abandoned_{0};  // given up for want of memory
};

}  // namespace quillfen
