#include "engine/commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <system_error>

#include "base/translatable.h"
#include "engine/fs/file_io.h"
#include "engine/fs/flush.h"
#include "engine/run.h"
#include "engine/run_context.h"

namespace quillfen {

const char kChangedWhileRead[] = TR_NOOP("the file changed while it was read");
const char kMovedWhileRead[] = TR_NOOP("the file was moved or removed while it was read");

namespace {

constexpr std::size_t kReadyBatches = 2;  // full batches that may wait for the disk
// Files whose outcome may wait for the sink. A file is heard of only after two flush
// rounds (its contents', then its exchange's); at one job a run finishes some 5,000
// small files a second, more than 256 in two rounds of 30 - 100 ms, so a bound of 256
// made its one thread wait on the disk after all. The bound is still what holds a run
// whose front end stopped reading: at most this many files change unheard.
constexpr std::size_t kUnseen = 1024;

std::string NotDurable(int error) {
  // The front ends translate the text before " (" and the error inside on their own.
  return std::string(TR_NOOP("in place, but not durably on disk")) + " (" + ErrorText(error) + ")";
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Any write moves the size or the modification time; a change of the times by hand, or
// of the owner, mode or links, moves the change time.
bool Unchanged(const struct stat& now, const struct stat& reference) {
  return now.st_size == reference.st_size && SameTime(now.st_mtim, reference.st_mtim) &&
         SameTime(now.st_ctim, reference.st_ctim);
}

bool SameContent(const struct stat& now, const struct stat& reference) {
  return now.st_size == reference.st_size && SameTime(now.st_mtim, reference.st_mtim);
}

// Notes the change time that the run's own change left on the old file open as `old`
// (O_PATH, or -1), when other names still hold it; closes it.
void NoteOwnChange(RunRecord& record, int old) {
  if (old < 0) return;
  struct stat after;
  if (fstat(old, &after) == 0 && after.st_nlink > 0) record.NoteOwnChange(after);
  close(old);
}

std::string DirectoryPart(const PendingFile& file) {
  return file.Path.substr(0, file.NameStart);
}

// The exchange of the complete, flushed work file with the file. Returns the failure, or
// "" when the new file holds the name; either way the work file is dealt with.
//
// The name must still hold the file that was read, unchanged. Checked before the
// exchange, that leaves a window up to the exchange; so what the exchange took out of
// the name is checked again, and put back if it is not the file read. What remains: a
// program that still holds the file open and writes to it after the exchange writes
// to the old file, which goes; and a write in the same clock tick as the last check that
// keeps the size leaves the times as they were.
std::string Exchange(PendingFile& file) {
  WorkFile& work = file.Work;
  const int directory = work.DirectoryFd();
  const char* name = file.Name();
  // A file with other names may be reached by this run under another of them, before or
  // after this exchange: what the run does to the shared inode itself is noted, so that
  // the check of another name tells it from a change by someone else.
  const bool shared = file.Reference.st_nlink > 1;
  RunRecord& record = work.Record();
  std::unique_lock<std::mutex> own;
  if (shared) own = std::unique_lock<std::mutex>(record.OwnChanges());
  struct stat now;
  if (fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    work.Discard();
    return error == ENOENT ? kMovedWhileRead : ErrorText(error);
  }
  if (!SameFile(now, file.Reference)) {
    work.Discard();
    return kMovedWhileRead;
  }
  if (!Unchanged(now, file.Reference) &&
      !(shared && SameContent(now, file.Reference) && record.LastChangeWasOwn(now))) {
    work.Discard();
    return kChangedWhileRead;
  }
  // A late write error shows at the close (a named work file is closed while it still
  // has its own name, an anonymous one once it has a name to be found by).
  if (!work.Anonymous()) {
    if (const int error = work.CloseFd(); error != 0) {
      work.Discard();
      return ErrorText(error);
    }
  }
  if (const int error = work.NameForCommit(); error != 0) {
    if (error == kErrorWorkFileTaken) {
      work.Disown();  // the name is not ours to remove; our file went with it
    } else {
      work.Discard();
    }
    return ErrorText(error);
  }
  if (const int error = work.CloseFd(); error != 0) {
    work.Discard();
    return ErrorText(error);
  }
  if (renameat2(directory, work.Name(), directory, name, RENAME_EXCHANGE) != 0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
      work.Discard();
      return ErrorText(error);
    }
    // A file system without the exchange: the plain rename, checked just before.
    const int old = shared ? openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (renameat(directory, work.Name(), directory, name) != 0) {
      const int renameError = errno;
      if (old >= 0) close(old);
      work.Discard();
      return ErrorText(renameError);
    }
    work.HandedOn();
    NoteOwnChange(record, old);
    return {};
  }
  struct stat out, in;
  const bool outIsTheFile = fstatat(directory, work.Name(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                            SameFile(out, file.Reference) &&
                            out.st_size == file.Reference.st_size &&
                            SameTime(out.st_mtim, file.Reference.st_mtim);
  const bool inIsOurs =
      fstatat(directory, name, &in, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(in, work.Info());
  if (outIsTheFile && inIsOurs) {
    // The old file, now under the work name, goes (it lives on where the run's journal
    // or other names hold it).
    const int old = shared ? openat(directory, work.Name(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    unlinkat(directory, work.Name(), 0);
    work.HandedOn();
    NoteOwnChange(record, old);
    return {};
  }
  if (inIsOurs) {
    // Not the file that was read: it goes back under its name, and ours goes.
    if (renameat2(directory, work.Name(), directory, name, RENAME_EXCHANGE) == 0) {
      work.Discard();
      return SameFile(out, file.Reference) ? kChangedWhileRead : kMovedWhileRead;
    }
    const int error = errno;
    work.Disown();
    return std::string(kChangedWhileRead) + "; it could not be put back (" + ErrorText(error) +
           "), what was under its name is now " + DirectoryPart(file) + work.Name();
  }
  // Another program put a file of its own under the name after the exchange, as if
  // after a rename of ours: its file stays, and the old one with it goes.
  if (outIsTheFile) {
    unlinkat(directory, work.Name(), 0);
    work.Disown();
  } else {
    work.Disown();
    return std::string(kMovedWhileRead) + "; what was under its name is now " +
           DirectoryPart(file) + work.Name();
  }
  return kMovedWhileRead;
}


}  // namespace

std::string KeepOriginal(PendingFile& file, OriginalKeeper& keeper) {
  const int fd = file.Original.Get();
  const struct stat& info = file.Opened;
  struct stat work;
  if (fstat(file.Work.Fd(), &work) != 0) return ErrorText(errno);
  // The reference moves past the keeper's link, so a change by someone else while the
  // file was read or waited here (a chmod shows only in the change time) is looked for
  // before it. A file with other names may have been changed meanwhile by this run
  // itself, under one of them (see RunRecord::NoteOwnChange).
  RunRecord& record = file.Work.Record();
  std::unique_lock<std::mutex> own;
  if (info.st_nlink > 1) own = std::unique_lock<std::mutex>(record.OwnChanges());
  struct stat before;
  if (fstat(fd, &before) != 0) return ErrorText(errno);
  // Removed since it was opened (which moves its change time too): nothing of it can be
  // linked any more.
  if (before.st_nlink == 0) return kMovedWhileRead;
  if (!SameContent(before, info) || (!SameTime(before.st_ctim, info.st_ctim) &&
                                     !(own.owns_lock() && record.LastChangeWasOwn(before)))) {
    return kChangedWhileRead;
  }
  std::uint64_t kept = 0;
  if (const int error =
          keeper.Keep(file.Work.DirectoryFd(), file.Name(), file.Path, fd, info, work, kept);
      error != 0) {
    return ErrorText(error);
  }
  struct stat after;
  if (fstat(fd, &after) != 0 || !SameContent(after, info)) {
    keeper.Forget(kept);
    return kChangedWhileRead;
  }
  file.Reference.st_ctim = after.st_ctim;
  file.Kept = true;
  file.KeptToken = kept;
  if (own.owns_lock()) record.NoteOwnChange(after);
  file.Original.Close();
  return {};
}

CommitOutcome CommitNow(PendingFile& file, OriginalKeeper* keeper) {
  CommitOutcome outcome;
  outcome.Path = file.Path;
  int error = fsync(file.Work.Fd()) == 0 ? 0 : errno;
  if (error == 0 && file.Kept) error = keeper->MakeDurable();
  if (error != 0) {
    outcome.Failure = ErrorText(error);
    file.Work.Discard();
    if (file.Kept) keeper->Forget(file.KeptToken);
    return outcome;
  }
  outcome.Failure = Exchange(file);
  if (!outcome.Failure.empty()) {
    if (file.Kept) keeper->Forget(file.KeptToken);
    return outcome;
  }
  outcome.Listed = true;
  if (fsync(file.Work.DirectoryFd()) != 0) outcome.Failure = NotDurable(errno);
  file.Work.Discard();  // only the directory's descriptor is left
  return outcome;
}

CommitStage::CommitStage(SharedProgress* progress, OriginalKeeper* keeper,
                         const CommitLimits& limits)
    : progress_(progress), keeper_(keeper), limits_(limits) {
  // Each file in flight holds two descriptors (the work file, its directory): all of
  // them together stay within a quarter of the limit, the rest is the walk's and the
  // jobs'.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const std::size_t budget = static_cast<std::size_t>(files.rlim_cur) / 8;
    limits_.Files = std::clamp<std::size_t>(budget, 1, limits_.Files);
  }
  limits_.Files = std::max<std::size_t>(limits_.Files, 1);
  // The helpers of the rounds are started by the stage's own thread, while the run's
  // first files are being read, not by the caller, whose walk would wait for them.
  flushers_ = std::make_unique<FlushPool>(limits_.Threaded ? kMostFlushThreads - 1 : 0);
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
    std::lock_guard<std::mutex> hold(lock_);
    finishing_ = true;
  }
  freshWork_.notify_all();
  work_.notify_all();
  // The preparer hands its last files to the helper before the helper may end.
  if (preparer_.joinable()) preparer_.join();
  if (helper_.joinable()) helper_.join();
  Drain();  // without a helper, what is left is committed here
}

std::string CommitStage::Prepare(PendingFile& file) {
  if (file.Original.Get() >= 0 && keeper_ != nullptr) {
    std::string failure = KeepOriginal(file, *keeper_);
    if (!failure.empty()) {
      file.Work.Discard();
      return failure;
    }
  }
  file.Original.Close();
  // The writeback starts now, so that the batch's flush finds the data on its way.
  sync_file_range(file.Work.Fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

void CommitStage::Enqueue(PendingFile&& file) {
  openBytes_ += static_cast<std::uint64_t>(file.Work.Info().st_size);
  open_.push_back(std::move(file));
  if (open_.size() >= limits_.Files || openBytes_ >= limits_.Bytes) {
    ready_.push_back(std::move(open_));
    open_.clear();
    openBytes_ = 0;
  }
}

// The outbox has room for the failure already (Submit reserved it), and the path is
// moved, not copied: a failure here needs no memory unless its text does.
void CommitStage::Settle(PendingFile&& file, std::string&& failure, bool outOfMemory) {
  if (outOfMemory) {
    file.Work.Discard();
    if (file.Kept) keeper_->Forget(file.KeptToken);
    abandoned_.fetch_add(1, std::memory_order_relaxed);
    if (progress_ != nullptr) progress_->FilesFailed.fetch_add(1, std::memory_order_relaxed);
    inFlight_ -= std::min<std::size_t>(inFlight_, 1);
    unseen_ -= std::min<std::size_t>(unseen_, 1);
    space_.notify_all();
    return;
  }
  if (failure.empty()) {
    Enqueue(std::move(file));
    return;
  }
  CommitOutcome outcome;
  outcome.Path = std::move(file.Path);
  outcome.Failure = std::move(failure);
  outbox_.push_back(std::move(outcome));
  outboxFull_.store(true, std::memory_order_release);
  inFlight_ -= std::min<std::size_t>(inFlight_, 1);
  space_.notify_all();
}

// Takes the submitted files in their order, prepares each and hands it on to the helper.
void CommitStage::ServePreparing() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (!fresh_.empty()) {
      PendingFile file = std::move(fresh_.front());
      fresh_.pop_front();
      preparing_ = true;
      hold.unlock();
      std::string failure;
      bool outOfMemory = false;
      try {
        failure = Prepare(file);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
      hold.lock();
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
    freshWork_.wait(hold);
  }
}

void CommitStage::Submit(PendingFile&& file, RunSink& sink) {
  std::unique_lock<std::mutex> hold(lock_);
  if (first_) {
    first_ = false;
    hold.unlock();
    CommitOutcome outcome;
    outcome.Path = file.Path;
    outcome.Failure = Prepare(file);
    if (outcome.Failure.empty()) outcome = CommitNow(file, keeper_);
    file.Work.Discard();
    hold.lock();
    outbox_.push_back(std::move(outcome));
    ++unseen_;
    outboxFull_.store(true, std::memory_order_release);
    return;
  }
  // Every outcome finds room in the outbox already: a cycle that has exchanged files
  // must never run out of memory telling of them.
  outbox_.reserve(unseen_ + 1);
  if (aside_) {
    fresh_.push_back(std::move(file));
    ++inFlight_;
    ++unseen_;
    freshWork_.notify_one();
  } else {
    ++inFlight_;
    ++unseen_;
    hold.unlock();
    std::string failure;
    try {
      failure = Prepare(file);
    } catch (...) {
      hold.lock();
      --inFlight_;
      --unseen_;
      throw;  // the file fails on the submitter's side, which tells of it
    }
    hold.lock();
    Settle(std::move(file), std::move(failure), false);
  }
  if (!threaded_) {
    if (ready_.empty()) return;
    hold.unlock();
    Drain();
    return;
  }
  work_.notify_one();
  // Bounded: the files in flight hold descriptors and disk space, and files whose
  // outcome the sink has not heard yet (a front end blocked on its output) would let the
  // run go on unseen.
  while (inFlight_ > limits_.Files || ready_.size() > kReadyBatches || unseen_ > kUnseen) {
    space_.wait_for(hold, std::chrono::milliseconds(20));
    hold.unlock();
    sink.Pump();
    hold.lock();
  }
}

bool CommitStage::MakeRoom(RunSink& sink) {
  if (!threaded_) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (inFlight_ == 0) return false;
      if (!open_.empty()) {
        ready_.push_back(std::move(open_));
        open_.clear();
        openBytes_ = 0;
      }
    }
    Drain();
    return true;
  }
  std::unique_lock<std::mutex> hold(lock_);
  if (inFlight_ == 0) return false;
  work_.notify_one();
  while (inFlight_ > 0) {
    space_.wait_for(hold, std::chrono::milliseconds(20));
    hold.unlock();
    sink.Pump();
    hold.lock();
  }
  return true;
}

bool CommitStage::TakeBatch(Batch& batch) {
  if (!ready_.empty()) {
    batch = std::move(ready_.front());
    ready_.pop_front();
    return true;
  }
  if (!open_.empty()) {
    batch = std::move(open_);
    open_.clear();
    openBytes_ = 0;
    return true;
  }
  return !placed_.empty();  // nothing new, but exchanges to make durable
}

// The helper takes whatever has been submitted as soon as it is free: while it flushes,
// the next batch gathers, so batches grow as large as the disk is slow, and a file never
// waits for a batch to fill.
void CommitStage::Serve() {
  flushers_->Grow(kFlushThreads - 1);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    Batch batch;
    if (TakeBatch(batch)) {
      busy_ = true;
      hold.unlock();
      space_.notify_all();
      CycleOrAbandon(batch);
      hold.lock();
      busy_ = false;
      space_.notify_all();
      continue;
    }
    // Files still with the preparer come to the open batch yet.
    if (finishing_ && fresh_.empty() && !preparing_) return;
    work_.wait(hold);
  }
}

// Without a helper: the submitters commit, one at a time.
void CommitStage::Drain() {
  std::lock_guard<std::mutex> one(cycleLock_);
  for (;;) {
    Batch batch;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!TakeBatch(batch)) return;
    }
    CycleOrAbandon(batch);
  }
}

void CommitStage::Publish(std::vector<CommitOutcome>& outcomes, std::size_t released) {
  if (outcomes.empty() && released == 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  inFlight_ -= std::min(inFlight_, released);
  space_.notify_all();
  outbox_.insert(outbox_.end(), std::make_move_iterator(outcomes.begin()),
                 std::make_move_iterator(outcomes.end()));
  outboxFull_.store(true, std::memory_order_release);
  outcomes.clear();
}

void CommitStage::Deliver(RunSink& sink) {
  if (!outboxFull_.load(std::memory_order_acquire)) return;
  std::vector<CommitOutcome> outcomes;
  {
    std::lock_guard<std::mutex> hold(lock_);
    outcomes.swap(outbox_);
    outboxFull_.store(false, std::memory_order_relaxed);
  }
  for (const CommitOutcome& outcome : outcomes) {
    // A file is in its place before the sink hears of it: the sink running out of
    // memory neither fails the file nor keeps the others from being told.
    if (outcome.Listed) {
      ++listed_;
      if (progress_ != nullptr) progress_->FilesListed.fetch_add(1, std::memory_order_relaxed);
      try {
        sink.FileListed(outcome.Path);
      } catch (const std::bad_alloc&) {
      }
    }
    if (!outcome.Failure.empty()) {
      ++failed_;
      if (progress_ != nullptr) progress_->FilesFailed.fetch_add(1, std::memory_order_relaxed);
      try {
        sink.FileFailed(outcome.Path, outcome.Failure);
      } catch (const std::bad_alloc&) {
      }
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  unseen_ -= std::min(unseen_, outcomes.size());
  space_.notify_all();
}

void CommitStage::Finish(RunSink& sink) {
  std::unique_lock<std::mutex> hold(lock_);
  finishing_ = true;
  work_.notify_all();
  freshWork_.notify_all();
  if (threaded_) {
    // placed_ is the helper's: looked at only while it is between cycles. The sink is
    // pumped meanwhile: a window stays answering while the last batch is flushed.
    while (busy_ || !ready_.empty() || !open_.empty() || !placed_.empty() || !fresh_.empty() ||
           preparing_) {
      space_.wait_for(hold, std::chrono::milliseconds(20));
      hold.unlock();
      sink.Pump();
      hold.lock();
    }
    hold.unlock();
  } else {
    hold.unlock();
    Drain();
  }
  Deliver(sink);
}

// A cycle that runs out of memory before its exchanges gives its batch up: each file
// stays as it was (its work file goes) and counts as failed; the reports would need the
// memory that is missing.
void CommitStage::CycleOrAbandon(Batch& batch) {
  try {
    Cycle(batch);
  } catch (const std::bad_alloc&) {
    std::size_t count = 0;
    for (PendingFile& file : batch) {
      if (!file.Work.IsOpen()) continue;  // dealt with already
      file.Work.Discard();
      if (file.Kept) keeper_->Forget(file.KeptToken);
      ++count;
    }
    abandoned_.fetch_add(count, std::memory_order_relaxed);
    if (progress_ != nullptr) progress_->FilesFailed.fetch_add(count, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(lock_);
    inFlight_ -= std::min(inFlight_, count);
    unseen_ -= std::min(unseen_, count);
    space_.notify_all();
  }
  batch.clear();
}

// The round by one syncfs of each file system it touches (the new files', the last
// batch's directories', the journal's), where the pool's policy allows it (FlushPool,
// SyncfsEnough). False when it does not, or a syncfs failed: then the round is flushed
// file by file.
bool CommitStage::FlushBySyncfs(const Batch& batch, std::size_t count, std::vector<int>& errors) {
  if (batch.size() < kSyncfsFrom) return false;
  std::vector<std::pair<dev_t, int>> systems;  // device, a directory there for syncfs
  auto add = [&](const PendingFile& file) {
    const dev_t device = file.Work.Info().st_dev;
    for (const auto& known : systems) {
      if (known.first == device) return true;
    }
    if (!flushers_->SyncfsEnough(device, file.Work.DirectoryFd())) return false;
    systems.emplace_back(device, file.Work.DirectoryFd());
    return true;
  };
  for (const PendingFile& file : batch) {
    if (!add(file)) return false;
  }
  for (const PendingFile& file : placed_) {
    if (!add(file)) return false;
  }
  if (keeper_ != nullptr && !batch.empty()) {
    const dev_t device = keeper_->Device();
    bool known = false;
    for (const auto& system : systems) known = known || system.first == device;
    if (!known) {
      if (!flushers_->SyncfsEnough(device, keeper_->Fd())) return false;
      systems.emplace_back(device, keeper_->Fd());
    }
  }
  if (systems.empty() || !flushers_->SyncfsAll(systems)) return false;
  errors.assign(count, 0);
  return true;
}

// One cycle: one round of flushes, all at once, makes the new batch's contents, the
// journal's record of them and the last batch's exchanges (their directories) durable;
// then the last batch is listed and the new batch exchanged (listed after the next
// cycle's round). The exchanges, too, run side by side.
void CommitStage::Cycle(Batch& batch) {
  std::vector<CommitOutcome> outcomes(batch.size());
  std::vector<bool> alive(batch.size(), true);
  auto fail = [&](std::size_t i, std::string failure) {
    outcomes[i].Failure = std::move(failure);
    alive[i] = false;
    batch[i].Work.Discard();
    if (batch[i].Kept) keeper_->Forget(batch[i].KeptToken);
  };
  for (std::size_t i = 0; i < batch.size(); ++i) outcomes[i].Path = batch[i].Path;

  std::vector<int> fds;
  for (const PendingFile& file : batch) fds.push_back(file.Work.Fd());
  // The journal's own descriptors join the round where flushing them is enough.
  const std::size_t keeperFrom = fds.size();
  const bool keeperInRound = keeper_ != nullptr && !batch.empty() && keeper_->FlushTargets(fds);
  const std::size_t keeperTo = fds.size();
  std::map<std::string, std::size_t> directories;  // path -> its place in fds
  std::vector<std::size_t> directoryOf(placed_.size());
  for (std::size_t k = 0; k < placed_.size(); ++k) {
    const auto [at, added] = directories.emplace(DirectoryPart(placed_[k]), fds.size());
    if (added) fds.push_back(placed_[k].Work.DirectoryFd());
    directoryOf[k] = at->second;
  }
  std::vector<int> errors;
  if (!FlushBySyncfs(batch, fds.size(), errors)) flushers_->FlushAll(fds, errors);

  for (std::size_t k = 0; k < placed_.size(); ++k) {
    if (errors[directoryOf[k]] != 0)
      placedOutcomes_[k].Failure = NotDurable(errors[directoryOf[k]]);
  }
  const std::size_t done = placed_.size();
  placed_.clear();  // their directories' descriptors close
  Publish(placedOutcomes_, done);

  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (errors[i] != 0) fail(i, ErrorText(errors[i]));
  }
  if (keeper_ != nullptr && !batch.empty()) {
    int error = 0;
    if (keeperInRound) {
      int flushError = 0;
      for (std::size_t at = keeperFrom; at < keeperTo && flushError == 0; ++at)
        flushError = errors[at];
      error = keeper_->Flushed(flushError);
    } else {
      error = keeper_->MakeDurable();
    }
    if (error != 0) {
      const std::string failure = ErrorText(error);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (alive[i]) fail(i, failure);
      }
    }
  }
  std::vector<std::string> exchangeFailures(batch.size());
  std::vector<char> outOfMemory(batch.size(), 0);
  // From the first exchange on nothing may fail for want of memory: the room is taken now.
  const std::string outOfMemoryText = ErrorText(ENOMEM);
  std::vector<CommitOutcome> failures;
  failures.reserve(batch.size());
  placed_.reserve(placed_.size() + batch.size());
  placedOutcomes_.reserve(placedOutcomes_.size() + batch.size());
  flushers_->ForEach(
      batch.size(),
      [&](std::size_t i) {
        if (!alive[i]) return;
        try {
          exchangeFailures[i] = Exchange(batch[i]);
        } catch (const std::bad_alloc&) {
          // Only the text of a failure can run out of memory: the exchange's own steps
          // are done by then.
          outOfMemory[i] = 1;
        }
      },
      false);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (outOfMemory[i]) exchangeFailures[i] = outOfMemoryText;
    if (alive[i] && !exchangeFailures[i].empty()) {
      outcomes[i].Failure = std::move(exchangeFailures[i]);
      alive[i] = false;
      if (batch[i].Kept) keeper_->Forget(batch[i].KeptToken);
    }
    if (!alive[i]) {
      failures.push_back(std::move(outcomes[i]));
      batch[i].Work.Discard();
      continue;
    }
    outcomes[i].Listed = true;
    placedOutcomes_.push_back(std::move(outcomes[i]));
    placed_.push_back(std::move(batch[i]));
  }
  Publish(failures, failures.size());
}

}  // namespace quillfen
