#include "engine/commit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <system_error>

#include "engine/file_io.h"
#include "engine/run.h"
#include "engine/run_context.h"

namespace quillfen {

const char kChangedWhileRead[] = "the file changed while it was read";
const char kMovedWhileRead[] = "the file was moved or removed while it was read";

namespace {

constexpr std::size_t kReadyBatches = 2;  // full batches that may wait for the disk
constexpr std::size_t kUnseen = 256;      // files whose outcome may wait for the sink

std::string NotDurable(int error) {
  return "in place, but not durably on disk (" + ErrorText(error) + ")";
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

constexpr unsigned kFlushThreads = 32;

}  // namespace

// Flushes many descriptors at once: each fsync waits for its own data only (never for
// what other programs have written to the same file system), and the device merges the
// cache flushes that are asked for together, so that a round of many costs about one.
class FlushPool {
 public:
  explicit FlushPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back(&FlushPool::Serve, this);
      } catch (const std::system_error&) {
        break;  // fewer helpers: the caller flushes the rest itself
      }
    }
  }
  ~FlushPool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // errors[i]: 0, or the errno of fsync(fds[i]).
  void FlushAll(const std::vector<int>& fds, std::vector<int>& errors) {
    errors.assign(fds.size(), 0);
    if (fds.empty()) return;
    std::unique_lock<std::mutex> hold(lock_);
    fds_ = &fds;
    errors_ = &errors;
    next_ = 0;
    done_ = 0;
    ++round_;
    wake_.notify_all();
    Work(hold);
    finished_.wait(hold, [&] { return done_ == fds.size(); });
    fds_ = nullptr;
    errors_ = nullptr;
  }

 private:
  // Takes descriptors of the round until none is left; with lock_ held, released while
  // flushing.
  void Work(std::unique_lock<std::mutex>& hold) {
    while (fds_ != nullptr && next_ < fds_->size()) {
      const std::size_t at = next_++;
      const int fd = (*fds_)[at];
      std::vector<int>* errors = errors_;
      hold.unlock();
      const int error = fsync(fd) == 0 ? 0 : errno;
      hold.lock();
      (*errors)[at] = error;
      if (++done_ == fds_->size()) finished_.notify_all();
    }
  }
  void Serve() {
    std::unique_lock<std::mutex> hold(lock_);
    std::uint64_t seen = 0;
    for (;;) {
      wake_.wait(hold, [&] { return closing_ || round_ != seen; });
      if (closing_) return;
      seen = round_;
      Work(hold);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, finished_;
  const std::vector<int>* fds_ = nullptr;
  std::vector<int>* errors_ = nullptr;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  std::uint64_t round_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

namespace {}  // namespace

CommitOutcome CommitNow(PendingFile& file, OriginalKeeper* keeper) {
  CommitOutcome outcome;
  outcome.Path = file.Path;
  int error = fsync(file.Work.Fd()) == 0 ? 0 : errno;
  if (error == 0 && file.Kept) error = keeper->MakeDurable(false);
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
  flushers_ = std::make_unique<FlushPool>(limits_.Threaded ? kFlushThreads - 1 : 0);
  if (limits_.Threaded) {
    try {
      helper_ = std::thread(&CommitStage::Serve, this);
      threaded_ = true;
    } catch (const std::system_error&) {
      threaded_ = false;  // no thread to be had: batches are committed by the submitters
    }
  }
}

CommitStage::~CommitStage() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    finishing_ = true;
  }
  work_.notify_all();
  if (helper_.joinable()) helper_.join();
  Drain();  // without a helper, what is left is committed here
}

void CommitStage::Submit(PendingFile&& file, RunSink& sink) {
  std::unique_lock<std::mutex> hold(lock_);
  if (first_) {
    first_ = false;
    hold.unlock();
    CommitOutcome outcome = CommitNow(file, keeper_);
    file.Work.Discard();
    hold.lock();
    outbox_.push_back(std::move(outcome));
    ++unseen_;
    outboxFull_.store(true, std::memory_order_release);
    return;
  }
  openBytes_ += static_cast<std::uint64_t>(file.Work.Info().st_size);
  open_.push_back(std::move(file));
  ++inFlight_;
  ++unseen_;
  if (open_.size() >= limits_.Files || openBytes_ >= limits_.Bytes) {
    ready_.push_back(std::move(open_));
    open_.clear();
    openBytes_ = 0;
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
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    Batch batch;
    if (TakeBatch(batch)) {
      busy_ = true;
      hold.unlock();
      space_.notify_all();
      Cycle(std::move(batch));
      hold.lock();
      busy_ = false;
      space_.notify_all();
      continue;
    }
    if (finishing_) return;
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
    Cycle(std::move(batch));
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
  if (threaded_) {
    // placed_ is the helper's: looked at only while it is between cycles. The sink is
    // pumped meanwhile: a window stays answering while the last batch is flushed.
    while (busy_ || !ready_.empty() || !open_.empty() || !placed_.empty()) {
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

// One cycle: one round of flushes, all at once, makes both the new batch's contents and
// the last batch's exchanges (their directories) durable; then the last batch is listed
// and the new batch exchanged (listed after the next cycle's round).
void CommitStage::Cycle(Batch batch) {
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
  std::map<std::string, std::size_t> directories;  // path -> its place in fds
  std::vector<std::size_t> directoryOf(placed_.size());
  for (std::size_t k = 0; k < placed_.size(); ++k) {
    const auto [at, added] = directories.emplace(DirectoryPart(placed_[k]), fds.size());
    if (added) fds.push_back(placed_[k].Work.DirectoryFd());
    directoryOf[k] = at->second;
  }
  std::vector<int> errors;
  flushers_->FlushAll(fds, errors);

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
    if (const int error = keeper_->MakeDurable(false); error != 0) {
      const std::string failure = ErrorText(error);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (alive[i]) fail(i, failure);
      }
    }
  }
  std::vector<CommitOutcome> failures;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (alive[i]) {
      if (std::string failure = Exchange(batch[i]); !failure.empty()) {
        outcomes[i].Failure = std::move(failure);
        alive[i] = false;
        if (batch[i].Kept) keeper_->Forget(batch[i].KeptToken);
      }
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
