#include "engine/parallel_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/path.h"
#include "base/thread_safety.h"
#include "engine/commit.h"
#include "engine/directory_rules.h"
#include "engine/fs/file_id.h"
#include "engine/git_ignore.h"
#include "engine/rewrite_file.h"
#include "engine/run_state.h"
#include "engine/run_thread.h"
#include "engine/walk.h"

namespace quillfen {
namespace {

// A directory that queued files still need. The walk closes its own listing when it
// moves on, so the queue keeps a descriptor of its own, closed with the last file.
struct OpenDirectory {
  std::string Path;  // ends with '/'
  int Fd = -1;

  OpenDirectory(std::string path, int fd) : Path(std::move(path)), Fd(fd) {}
  ~OpenDirectory() {
    if (Fd >= 0) close(Fd);
  }
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
};

// The path of a directory to walk, as its parent's and its own name: units deep in a
// tree share their ancestors' names instead of each holding a copy of the whole path.
struct PathNode {
  mutable std::shared_ptr<const PathNode> Parent;  // null for the starting directory
  std::string Name;                                // with its final '/'; the whole path at the top
  std::size_t Length;                              // of the whole path
  std::size_t Depth;                               // 0 at the top

  // The ancestors that die with this node go one after another, not each inside its
  // child's destructor: a chain 10,000 levels long would overflow the stack.
  ~PathNode() {
    std::shared_ptr<const PathNode> ancestor = std::move(Parent);
    // Held here alone, nobody else can take it up meanwhile.
    while (ancestor && ancestor.use_count() == 1) {
      std::shared_ptr<const PathNode> next = std::move(ancestor->Parent);
      ancestor = std::move(next);
    }
  }
};

// One piece of work: a directory to walk (opened by name below `Parent`, whose listing
// stays open for it), or a run of neighbouring files of a directory that another thread
// walks (`Name` and `More`, in the listing's order).
struct Unit {
  std::shared_ptr<const DirectoryListing> Parent;  // for a directory
  std::shared_ptr<const OpenDirectory> Directory;  // for files
  std::shared_ptr<const PathNode> Path;            // for a directory
  std::string Name;
  std::vector<std::string> More;  // the files after Name
};

// The work of a run, taken last in, first out, so that the threads go deep before they
// go wide and few listings stay open. The run is over when no unit waits and none is
// being worked on; a unit's subdirectories are pushed while it still counts as busy.
//
// Locking: lock_ guards the units and the count of busy ones; `wake_` is notified under
// no lock when a unit is pushed or the run is over. The two atomic counts are copies for
// ShortOfWork, which every file of the walk asks and which must not wait for the lock:
// stored under the lock, read without it, so that they may be a moment old.
class WorkPool {
 public:
  void Push(Unit&& unit) {
    {
      MutexLock hold(lock_);
      units_.push_back(std::move(unit));
      waiting_.store(units_.size(), std::memory_order_relaxed);
    }
    wake_.notify_one();
  }

  // False once the run is over.
  bool Pop(Unit& unit) {
    MutexLock hold(lock_);
    idle_.fetch_add(1, std::memory_order_relaxed);
    while (units_.empty() && busy_ != 0) hold.Wait(wake_);
    idle_.fetch_sub(1, std::memory_order_relaxed);
    if (units_.empty()) return false;
    unit = std::move(units_.back());
    units_.pop_back();
    waiting_.store(units_.size(), std::memory_order_relaxed);
    ++busy_;
    return true;
  }

  void Begin() {
    MutexLock hold(lock_);
    ++busy_;
  }

  void Finished() {
    bool over;
    {
      MutexLock hold(lock_);
      over = --busy_ == 0 && units_.empty();
    }
    if (over) wake_.notify_all();
  }

  explicit WorkPool(std::size_t threads) : threads_(threads) {}

  // Fewer units wait than there are threads, or a thread waits for work nobody queued.
  bool ShortOfWork() const {
    const std::size_t waiting = waiting_.load(std::memory_order_relaxed);
    return waiting < threads_ || idle_.load(std::memory_order_relaxed) > waiting;
  }

 private:
  Mutex lock_;
  std::condition_variable wake_;
  std::vector<Unit> units_ QF_GUARDED_BY(lock_);
  std::size_t busy_ QF_GUARDED_BY(lock_) = 0;
  std::atomic<std::size_t> idle_{0};
  std::atomic<std::size_t> waiting_{0};
  const std::size_t threads_;
};

void Accumulate(RunProgress& total, const RunProgress& part) {
  total.EntriesSeen += part.EntriesSeen;
  total.FilesSearched += part.FilesSearched;
  total.FilesListed += part.FilesListed;
  total.FilesFailed += part.FilesFailed;
  total.BytesRead += part.BytesRead;
  total.BinaryPassedOver += part.BinaryPassedOver;
  total.BinaryChanged += part.BinaryChanged;
}

// The most files of one directory that one unit of work hands on together.
constexpr std::size_t kRunOfFiles = 16;

// The directories a parallel run has walked, by identity: a directory reached under a
// second name (a bind mount inside the tree) is walked once, so that no two threads work
// on one file.
class WalkedDirectories : public WalkedSoFar {
 public:
  // False when the directory was walked already.
  bool Add(dev_t device, ino_t inode) {
    MutexLock hold(lock_);
    return seen_.insert(Id{device, inode}).second;
  }

  // A unit's thread holds no listing but its own and its parent's: there is none to
  // give back.
  bool MakeRoom(int) override { return false; }
  bool Reached(dev_t device, ino_t inode) override { return !Add(device, inode); }

 private:
  using Id = FileId;
  Mutex lock_;
  std::unordered_set<Id, FileIdHash> seen_ QF_GUARDED_BY(lock_);
};

struct Shared {
  const RunRequest& Request;
  RunRequest FilesOnly;  // the request without recursion: subdirectories go to the pool
  const std::atomic<bool>& Running;
  RunSink& Target;
  const RunOptions& Run;
  RunRecord Record;
  Mutex TargetLock;     // every call of Target, from any thread, is made with it held
  std::mutex HitsTurn;  // one file's hits reach Target together (see ThreadSink)
  WorkPool Pool;
  DirectoryRules Rules;
  WalkedDirectories Walked;
  std::unique_ptr<CommitStage> Stage;
  // What git ignores there, found once for all threads (each asks through its own check).
  std::shared_ptr<const GitWorkingCopy> WorkingCopy;
  unsigned Threads;

  Shared(const RunRequest& request, const std::atomic<bool>& running, RunSink& target,
         const RunOptions& run, unsigned threads)
      : Request(request),
        FilesOnly(request),
        Running(running),
        Target(target),
        Run(run),
        Pool(threads),
        Rules(request),
        Stage(MakeStage(request, run, false)),
        WorkingCopy(request.RespectGitignore ? GitWorkingCopy::Find(request.StartDirectory)
                                             : nullptr),
        Threads(threads) {
    FilesOnly.NoRecurse = true;
  }
  bool IsRunning() const { return Running.load(std::memory_order_relaxed); }
};

// One thread of the run: its context, and what it does with the directories and files it
// meets.
class Worker : public FileVisitor {
 public:
  Worker(Shared& shared, unsigned job)
      : shared_(shared),
        sink_(shared.Target, shared.TargetLock, shared.Run.Progress, &shared.HitsTurn),
        context_(shared.Running, sink_, shared.Record) {
    Configure(context_, shared.Request, shared.Run, shared.Stage.get(), job, shared.Threads);
    sink_.Attach(context_);
    sink_.Attach(shared.Stage.get());
    RunContext::State& state = context_.Internal();
    state.IgnoreSetUp = true;
    if (shared.WorkingCopy)
      state.Ignore = std::make_unique<GitIgnoreCheck>(shared.WorkingCopy, &context_);
  }

  // Takes units until the run is over.
  void Serve() {
    Unit unit;
    while (shared_.Pool.Pop(unit)) {
      // After a stop the pool is only emptied: nothing new starts.
      if (shared_.IsRunning()) {
        if (unit.Directory) {
          RewriteFile(shared_.Request, unit.Directory->Path, unit.Directory->Fd, unit.Name.c_str(),
                      context_);
          for (const std::string& name : unit.More) {
            if (!shared_.IsRunning()) break;  // after a stop nothing new starts
            RewriteFile(shared_.Request, unit.Directory->Path, unit.Directory->Fd, name.c_str(),
                        context_);
          }
        } else {
          try {
            WalkUnit(unit);
          } catch (const std::bad_alloc&) {
            // Out of memory in the walk: this directory (path_, once MoveTo has built it)
            // fails, the other units go on.
            // Its files not yet handed over are not reached; the report says so.
            ForgetHandOver();
            ReportOutOfMemory(context_, path_, "", FailureKind::OutOfMemory);
          }
        }
        sink_.Publish();
      }
      unit = Unit{};  // listings and descriptors close as soon as nobody needs them
      shared_.Pool.Finished();
    }
  }

  // The top directory; `search` is the caller's, standing on its first entry.
  void WalkTop(const std::string& path, DirectoryListing& search) {
    try {
      shared_.Walked.Add(search.Device(), search.DirectoryInode());
      MoveTo(std::make_shared<const PathNode>(PathNode{nullptr, path, path.size(), 0}));
      if (!shared_.Request.NoRecurse) {
        // The caller's listing outlives the run: the units below it share it unowned.
        const std::shared_ptr<DirectoryListing> listing(std::shared_ptr<void>(), &search);
        search.KeepEntries();
        if (!QueueSubdirectories(listing) || !search.Rewind()) return;
      }
      WalkFiles(search);
    } catch (const std::bad_alloc&) {
      ForgetHandOver();
      ReportOutOfMemory(context_, path, "", FailureKind::OutOfMemory);
    }
  }

  void VisitFile(const std::string& directoryPath, int directoryFd, const char* name) override {
    if (shared_.Pool.ShortOfWork()) {
      // The other threads may soon have nothing to do: the file goes to the pool, so that
      // a directory of large files is not left to this thread alone. It goes there only once this
      // listing is over, so that no other thread makes a work file in the directory
      // while it is being listed.
      if (!handOver_) {
        const int fd = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) handOver_ = std::make_shared<const OpenDirectory>(directoryPath, fd);
      }
      if (handOver_) {
        handedOver_.emplace_back(name);
        return;
      }
    }
    RewriteFile(shared_.Request, directoryPath, directoryFd, name, context_);
  }

  RunProgress Totals() {
    sink_.Publish();
    return context_.Progress;
  }

  void FinishStage() { sink_.FinishStage(); }

 private:
  void WalkUnit(const Unit& unit) {
    MoveTo(unit.Path);
    // The directory is walked twice: first for its subdirectories, which go to the pool
    // at once so that other threads can start on them, then from its start again by the
    // engine's walk for its files. It is read from the file system once: the first pass
    // keeps its entries for the second (a huge directory is read again instead). It is
    // opened below the parent's listing, never through a link.
    auto listing = std::make_shared<DirectoryListing>();
    const std::string_view parentPath(path_.data(), path_.size() - unit.Name.size() - 1);
    if (EnterSubdirectory(shared_.Rules, *unit.Parent, unit.Name.c_str(), parentPath, *listing,
                          shared_.Walked, context_) != Entering::Entered) {
      return;
    }
    // A listing that failed is reported once; its files are not walked (a second listing
    // would fail the same way, or show what the first could not).
    listing->KeepEntries();
    if (!QueueSubdirectories(listing)) return;
    // The same listing from its start, from the entries kept: the subdirectories' units
    // only open names below it, which its position does not affect.
    if (listing->Rewind()) WalkFiles(*listing);
  }

  // Without recursion, every file the walk visits is in this one directory.
  void WalkFiles(DirectoryListing& search) {
    WalkDirectory(shared_.FilesOnly, path_, search, context_, *this);
    if (shared_.IsRunning() && !handedOver_.empty()) {
      // In runs of neighbours, enough runs for every thread: the files of one run share
      // a job, so that jobs seldom meet in one directory.
      const std::size_t count = handedOver_.size();
      const std::size_t run =
          std::clamp<std::size_t>((count + shared_.Threads - 1) / shared_.Threads, 1, kRunOfFiles);
      for (std::size_t from = 0; from < count; from += run) {
        Unit unit{nullptr, handOver_, nullptr, std::move(handedOver_[from]), {}};
        for (std::size_t at = from + 1; at < std::min(count, from + run); ++at) {
          unit.More.push_back(std::move(handedOver_[at]));
        }
        shared_.Pool.Push(std::move(unit));
      }
    }
    handedOver_.clear();
    handOver_.reset();
  }

  void ForgetHandOver() {
    handedOver_.clear();
    handOver_.reset();
  }

  // False when the listing failed (reported) or the run was stopped.
  bool QueueSubdirectories(const std::shared_ptr<DirectoryListing>& listing) {
    std::vector<std::string> names;
    do {
      if (!shared_.IsRunning()) return false;
      const char* name = listing->Name();
      if (!IsDotOrDotDot(name) && listing->Kind() == DirectoryListing::EntryKind::Directory &&
          !shared_.Rules.PassesOverName(name, scratch_) && !IgnoredFolder(name)) {
        names.emplace_back(name);
      }
    } while (listing->Next());
    // The listing is done with before any thread opens a subdirectory below it.
    for (std::string& name : names) {
      const PathNode& here = *chain_.back();
      auto node = std::make_shared<const PathNode>(
          PathNode{chain_.back(), name + '/', here.Length + name.size() + 1, here.Depth + 1});
      shared_.Pool.Push(Unit{listing, nullptr, std::move(node), std::move(name), {}});
    }
    if (const Failure failure = listing->Failed(); failure) {
      ReportDirectoryFailure(context_, path_, failure);
      return false;
    }
    return true;
  }

  // An ignored folder is not queued at all, as git does not look into it either.
  bool IgnoredFolder(const char* name) {
    GitIgnoreCheck* ignore = context_.Internal().Ignore.get();
    return ignore != nullptr && ignore->Ignored(shared_.Request.StartDirectory, path_, name, true);
  }

  // Makes path_ the path of `node`: cut back to the deepest directory it shares with the
  // path this thread walked last, then the names below that. A thread that goes down a
  // deep tree thus adds one name per level, never a copy of the whole path.
  void MoveTo(const std::shared_ptr<const PathNode>& node) {
    std::vector<std::shared_ptr<const PathNode>> down;
    std::shared_ptr<const PathNode> at = node;
    while (at && (at->Depth >= chain_.size() || chain_[at->Depth] != at)) {
      down.push_back(at);
      at = at->Parent;
    }
    if (at) {
      chain_.resize(at->Depth + 1);
      path_.resize(at->Length);
    } else {
      chain_.clear();
      path_.clear();
    }
    for (auto step = down.rbegin(); step != down.rend(); ++step) {
      path_ += (*step)->Name;
      chain_.push_back(std::move(*step));
    }
  }

  Shared& shared_;
  std::string path_;                                    // of the directory this thread walks
  std::vector<std::shared_ptr<const PathNode>> chain_;  // its directories from the top
  ThreadSink sink_;
  RunContext context_;
  std::shared_ptr<const OpenDirectory> handOver_;  // the directory being walked, if needed
  std::vector<std::string> handedOver_;
  std::string scratch_;
};

// Descriptors one job holds at a time at most: the listing it walks and its parent's,
// a file and its work file, a directory handed to other jobs, and some to spare.
constexpr unsigned kDescriptorsPerJob = 8;

// The descriptors this process has open.
unsigned OpenDescriptors() {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return 0;
  unsigned count = 0;
  while (const dirent* entry = readdir(listing)) count += entry->d_name[0] != '.';
  closedir(listing);
  return count > 0 ? count - 1 : 0;  // not the listing's own
}

}  // namespace

unsigned JobsTheDescriptorsAllow(unsigned jobs) {
  if (jobs <= 1) return jobs;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
  const rlim_t open = OpenDescriptors();
  const rlim_t free = limit.rlim_cur > open ? limit.rlim_cur - open : 0;
  const rlim_t allowed = free / kDescriptorsPerJob;
  return allowed >= jobs ? jobs : static_cast<unsigned>(allowed > 1 ? allowed : 1);
}

std::optional<RunProgress> WalkInParallel(const RunRequest& request, DirectoryListing& top,
                                          const std::atomic<bool>& running, RunSink& sink,
                                          const RunOptions& run, unsigned jobs) {
  std::unique_ptr<Shared> shared;
  std::vector<std::unique_ptr<Worker>> workers;
  try {
    shared = std::make_unique<Shared>(request, running, sink, run, jobs);
    workers.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) workers.push_back(std::make_unique<Worker>(*shared, i));
  } catch (const std::bad_alloc&) {
    // Too little memory for the workers' contexts: with those there are, or else on
    // this thread alone, which needs the least.
    if (workers.empty()) return std::nullopt;
  }

  // This thread walks the top directory, then serves like the others.
  shared->Pool.Begin();
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers.size(); ++i) {
    try {
      threads.emplace_back(&Worker::Serve, workers[i].get());
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: go on with those it gave
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  workers[0]->WalkTop(request.StartDirectory, top);
  shared->Pool.Finished();
  workers[0]->Serve();
  for (std::thread& thread : threads) thread.join();
  workers[0]->FinishStage();

  RunProgress totals;
  for (auto& worker : workers) Accumulate(totals, worker->Totals());
  if (shared->Stage) {
    totals.FilesListed += shared->Stage->Listed();
    totals.FilesFailed += shared->Stage->Failed();
    totals.BinaryChanged += shared->Stage->BinaryListed();
  }
  return totals;
}

}  // namespace quillfen
