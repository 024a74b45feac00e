// The last steps of a rewrite (flush to disk, rename, flush the directory), and a helper
// thread that takes them off the walk's thread, so that waiting for the disk overlaps
// with reading the next files (internal to the engine).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan.h"

namespace quillfen {

// Flushes the work file to disk, closes it, renames it over `name` and flushes the
// directory. Returns 0, or the errno of the step that failed before the rename; the
// caller then removes the work file (the user's file was never touched), unless the
// error is kErrorWorkFileTaken: then the name is another program's. A failure of
// the directory's flush is not one: the file is complete in its place by then.
int PutInPlace(int workFd, int directoryFd, const char* workName, const char* name);

class Finisher {
 public:
  struct Job {
    int WorkFd = -1;
    int DirectoryFd = -1;  // owned: a duplicate, since the walk may close its own
    std::string WorkName;
    std::string Name;
    std::string Path;  // for the sink
    dev_t WorkDevice = 0;
    ino_t WorkInode = 0;
  };
  struct Outcome {
    std::string Path;
    int Error = 0;  // 0: the file is rewritten and in its place
  };

  explicit Finisher(RunRecord& record);
  ~Finisher();  // waits for every job
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

  // False when not even one helper thread could be started.
  bool Usable() const { return !threads_.empty(); }

  // Waits while too many jobs are in flight, so that descriptors stay few.
  void Submit(Job job);
  // The outcomes of the jobs done so far, in the order the jobs came (a job done early
  // waits for those before it); `wait` first waits for every job.
  void TakeOutcomes(std::vector<Outcome>& outcomes, bool wait);
  bool HasOutcomes() const { return doneAtFront_.load(std::memory_order_acquire); }

 private:
  // Several threads, since a file system flushes several files at once faster than one
  // after the other.
  static constexpr int kThreads = 4;
  static constexpr std::size_t kMaxInFlight = 64;
  struct Entry {
    Job Work;
    Outcome Result;
    bool Started = false;
    bool Done = false;
  };
  void Work();

  RunRecord& record_;
  std::mutex lock_;
  std::condition_variable wake_;     // a job came, or the end
  std::condition_variable settled_;  // a job was done
  std::deque<Entry> entries_;        // not yet taken, in the order they came
  std::size_t firstUnstarted_ = 0;   // index into entries_
  std::size_t inFlight_ = 0;         // submitted and not done
  std::atomic<bool> doneAtFront_{false};
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillfen
