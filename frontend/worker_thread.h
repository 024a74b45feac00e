// A piece of work on a thread of its own while the thread that started it keeps
// answering: the window's runs and undos, whose own thread must go on handling events.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quillfen {

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();  // waits for the work to end
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts `work` on a new thread; false when no thread can be had (a limit on
  // processes), and then `work` has not run: the caller does it on its own thread.
  bool Start(std::function<void()> work);

  // Calls `turn` on this thread until the work has ended and `turn` has nothing more to
  // do, then waits for the thread. `turn(ended)` is told whether the work had ended
  // before the call, so that its last call sees everything the work left; it returns
  // true when it has more to do at once (no rest before the next call). Between two
  // calls that have nothing more to do there is a rest of at most a couple of
  // milliseconds, cut short when the work ends. Returns at once when nothing was started.
  void TakeTurns(const std::function<bool(bool ended)>& turn);

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool working_ = false;
};

}  // namespace quillfen
