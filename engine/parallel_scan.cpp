#include "engine/parallel_scan.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

struct Job {
  std::shared_ptr<const OpenDirectory> Directory;
  std::string Name;
};

// Files waiting for a worker. Bounded, so that a fast walk holds few descriptors and
// little memory however large the tree.
class JobQueue {
 public:
  explicit JobQueue(std::size_t capacity) : capacity_(capacity) {}

  void Push(Job&& job) {
    std::unique_lock<std::mutex> hold(lock_);
    notFull_.wait(hold, [&] { return jobs_.size() < capacity_; });
    jobs_.push_back(std::move(job));
    hold.unlock();
    notEmpty_.notify_one();
  }

  // False once the queue is closed and empty.
  bool Pop(Job& job) {
    std::unique_lock<std::mutex> hold(lock_);
    notEmpty_.wait(hold, [&] { return !jobs_.empty() || closed_; });
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    hold.unlock();
    notFull_.notify_one();
    return true;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closed_ = true;
    }
    notEmpty_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<Job> jobs_;
  const std::size_t capacity_;
  bool closed_ = false;
};

void AddTo(SharedProgress& shared, const RunProgress& delta) {
  if (delta.EntriesSeen) shared.EntriesSeen.fetch_add(delta.EntriesSeen, std::memory_order_relaxed);
  if (delta.FilesSearched) {
    shared.FilesSearched.fetch_add(delta.FilesSearched, std::memory_order_relaxed);
  }
  if (delta.FilesListed) shared.FilesListed.fetch_add(delta.FilesListed, std::memory_order_relaxed);
  if (delta.FilesFailed) shared.FilesFailed.fetch_add(delta.FilesFailed, std::memory_order_relaxed);
  if (delta.BytesRead) shared.BytesRead.fetch_add(delta.BytesRead, std::memory_order_relaxed);
}

RunProgress Difference(const RunProgress& now, const RunProgress& before) {
  return RunProgress{now.EntriesSeen - before.EntriesSeen, now.FilesSearched - before.FilesSearched,
                     now.FilesListed - before.FilesListed, now.FilesFailed - before.FilesFailed,
                     now.BytesRead - before.BytesRead};
}

void Accumulate(RunProgress& total, const RunProgress& part) {
  total.EntriesSeen += part.EntriesSeen;
  total.FilesSearched += part.FilesSearched;
  total.FilesListed += part.FilesListed;
  total.FilesFailed += part.FilesFailed;
  total.BytesRead += part.BytesRead;
}

// The sink of one thread's context. It passes each call on to the run's one sink, never
// two at once, and first publishes what its thread has done, so that the shared totals
// are current whenever the sink looks at them.
class ThreadSink : public RunSink {
 public:
  ThreadSink(RunSink& target, std::mutex& targetLock, SharedProgress* progress)
      : target_(target), lock_(targetLock), progress_(progress) {}

  void Attach(const RunContext& context) { context_ = &context; }

  void FileListed(const std::string& path) override {
    Publish();
    std::lock_guard<std::mutex> hold(lock_);
    target_.FileListed(path);
  }
  void FileFailed(const std::string& path, const std::string& reason) override {
    Publish();
    std::lock_guard<std::mutex> hold(lock_);
    target_.FileFailed(path, reason);
  }
  void DirectoryEntered(const std::string& path) override {
    Publish();
    std::lock_guard<std::mutex> hold(lock_);
    target_.DirectoryEntered(path);
  }
  // Pump and Repaint only give the sink a chance to draw: when another thread is in
  // the sink already, this chance is simply passed over rather than waited for.
  void Pump() override {
    Publish();
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    if (hold.owns_lock()) target_.Pump();
  }
  void Repaint() override {
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    if (hold.owns_lock()) target_.Repaint();
  }

  void Publish() {
    if (progress_ == nullptr || context_ == nullptr) return;
    const RunProgress now = context_->Progress;
    AddTo(*progress_, Difference(now, published_));
    published_ = now;
  }

 private:
  RunSink& target_;
  std::mutex& lock_;
  SharedProgress* progress_;
  const RunContext* context_ = nullptr;
  RunProgress published_;
};

// The walk's side: each selected file goes into the queue with its directory.
class QueueFiles : public FileVisitor {
 public:
  QueueFiles(JobQueue& queue, RunSink& sink) : queue_(queue), sink_(sink) {}

  void VisitFile(const std::string& directoryPath, int directoryFd, const char* name) override {
    if (!current_ || currentFd_ != directoryFd || current_->Path != directoryPath) {
      current_.reset();
      const int fd = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        // Out of descriptors: the file is not touched, and said so.
        sink_.FileFailed(directoryPath + name, std::strerror(errno));
        return;
      }
      current_ = std::make_shared<const OpenDirectory>(directoryPath, fd);
      currentFd_ = directoryFd;
    }
    queue_.Push(Job{current_, name});
  }

  void Release() { current_.reset(); }

 private:
  JobQueue& queue_;
  RunSink& sink_;
  std::shared_ptr<const OpenDirectory> current_;
  int currentFd_ = -1;
};

struct Worker {
  std::thread Thread;
  RunProgress Totals;
};

void Work(const RunRequest& request, const std::atomic<bool>& running, JobQueue& queue,
          RunRecord& record, RunSink& target, std::mutex& targetLock, const ParallelRun& run,
          RunProgress& totals) {
  ThreadSink sink(target, targetLock, run.Progress);
  RunContext context(running, sink, record);
  context.BlockSize = run.BlockSize;
  sink.Attach(context);
  Job job;
  while (queue.Pop(job)) {
    // After a stop the queue is only emptied: nothing new starts.
    if (running.load(std::memory_order_relaxed)) {
      RewriteFile(request, job.Directory->Path, job.Directory->Fd, job.Name.c_str(), context);
      sink.Publish();
    }
    job = Job{};  // the directory closes as soon as its last file is done
  }
  totals = context.Progress;
}

RunProgress ScanOnThisThread(const RunRequest& request, const std::string& directoryPath,
                             DirectorySearch& search, const std::atomic<bool>& running,
                             RunSink& target, const ParallelRun& run) {
  std::mutex targetLock;
  ThreadSink sink(target, targetLock, run.Progress);
  RunContext context(running, sink);
  context.BlockSize = run.BlockSize;
  sink.Attach(context);
  ScanDirectory(request, directoryPath, search, context);
  sink.Publish();
  return context.Progress;
}

}  // namespace

RunProgress SharedProgress::Snapshot() const {
  return RunProgress{
      EntriesSeen.load(std::memory_order_relaxed), FilesSearched.load(std::memory_order_relaxed),
      FilesListed.load(std::memory_order_relaxed), FilesFailed.load(std::memory_order_relaxed),
      BytesRead.load(std::memory_order_relaxed)};
}

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

RunProgress ParallelScanDirectory(const RunRequest& request, const std::string& directoryPath,
                                  DirectorySearch& search, const std::atomic<bool>& running,
                                  RunSink& sink, const ParallelRun& run) {
  const unsigned jobs = run.Jobs == 0 ? ProcessorCount() : run.Jobs;
  if (jobs <= 1) return ScanOnThisThread(request, directoryPath, search, running, sink, run);

  RunRecord record;
  std::mutex sinkLock;
  JobQueue queue(4 * static_cast<std::size_t>(jobs) + 16);
  std::vector<Worker> workers(jobs);
  unsigned started = 0;
  for (Worker& worker : workers) {
    try {
      worker.Thread = std::thread(Work, std::cref(request), std::cref(running), std::ref(queue),
                                  std::ref(record), std::ref(sink), std::ref(sinkLock),
                                  std::cref(run), std::ref(worker.Totals));
      ++started;
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: go on with those it gave
    }
  }
  if (started == 0) return ScanOnThisThread(request, directoryPath, search, running, sink, run);

  ThreadSink walkSink(sink, sinkLock, run.Progress);
  RunContext walkContext(running, walkSink, record);
  walkContext.BlockSize = run.BlockSize;
  walkSink.Attach(walkContext);
  QueueFiles visitor(queue, walkSink);
  WalkDirectory(request, directoryPath, search, walkContext, visitor);
  visitor.Release();
  walkSink.Publish();
  queue.Close();

  RunProgress totals = walkContext.Progress;
  for (Worker& worker : workers) {
    if (worker.Thread.joinable()) {
      worker.Thread.join();
      Accumulate(totals, worker.Totals);
    }
  }
  return totals;
}

}  // namespace quillfen
