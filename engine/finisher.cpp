#include "engine/finisher.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/file_io.h"

namespace quillfen {

int PutInPlace(int workFd, int directoryFd, const char* workName, const char* name) {
  if (fsync(workFd) != 0) {
    const int error = errno;
    close(workFd);
    return error;
  }
  // The rename goes by name, and the name is only ours while it holds our file: another
  // program (a second run over the same tree) may have put one of its own there.
  struct stat written, named;
  if (fstat(workFd, &written) != 0 ||
      fstatat(directoryFd, workName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    close(workFd);
    return error;
  }
  if (named.st_ino != written.st_ino || named.st_dev != written.st_dev) {
    close(workFd);
    return kErrorWorkFileTaken;
  }
  // A late write error shows here; the descriptor is gone either way.
  if (close(workFd) != 0) return errno;
  // One step, never delete-then-rename: after a crash the file is old or new, whole.
  if (renameat(directoryFd, workName, directoryFd, name) != 0) return errno;
  fsync(directoryFd);  // makes the new name last
  return 0;
}

Finisher::Finisher(RunRecord& record) : record_(record) {
  // The helpers take no signals, so that a front end's handlers (Ctrl-C clearing
  // Running) run on its own thread, as they would without them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer helpers, or none: then the walk puts files in place itself.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Finisher::~Finisher() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void Finisher::Submit(Job job) {
  std::unique_lock<std::mutex> hold(lock_);
  settled_.wait(hold, [this] { return inFlight_ < kMaxInFlight; });
  ++inFlight_;
  entries_.push_back(Entry{std::move(job), {}, false, false});
  hold.unlock();
  wake_.notify_one();
}

void Finisher::TakeOutcomes(std::vector<Outcome>& outcomes, bool wait) {
  std::unique_lock<std::mutex> hold(lock_);
  if (wait) settled_.wait(hold, [this] { return inFlight_ == 0; });
  while (!entries_.empty() && entries_.front().Done) {
    outcomes.push_back(std::move(entries_.front().Result));
    entries_.pop_front();
    --firstUnstarted_;
  }
  doneAtFront_.store(false, std::memory_order_release);
}

void Finisher::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return ending_ || firstUnstarted_ < entries_.size(); });
    if (firstUnstarted_ == entries_.size()) return;  // ending, and nothing left to start
    // A deque keeps its elements in place when others are added or taken at the ends.
    Entry& entry = entries_[firstUnstarted_++];
    entry.Started = true;
    Job& job = entry.Work;
    hold.unlock();

    int error = PutInPlace(job.WorkFd, job.DirectoryFd, job.WorkName.c_str(), job.Name.c_str());
    if (error != 0) {
      if (error != kErrorWorkFileTaken) unlinkat(job.DirectoryFd, job.WorkName.c_str(), 0);
      record_.Remove(job.WorkDevice, job.WorkInode);
    }
    close(job.DirectoryFd);

    hold.lock();
    entry.Result = Outcome{std::move(job.Path), error};
    entry.Done = true;
    --inFlight_;
    if (entries_.front().Done) doneAtFront_.store(true, std::memory_order_release);
    settled_.notify_all();
  }
}

}  // namespace quillfen
