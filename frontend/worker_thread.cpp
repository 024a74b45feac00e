/*
 * One flag under the mutex carries the end of the work across threads: Start raises it before the
 * thread exists, the thread lowers it after the work, and TakeTurns polls it between turns and
 * finally joins.
 */
#include "frontend/worker_thread.h"

#include <chrono>
#include <system_error>

namespace quillfen {

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.join();
}

bool WorkerThread::Start(std::function<void()> work) {
  if (thread_.joinable()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    working_ = true;
  }
  try {
    thread_ = std::thread([this, work = std::move(work)] {
      work();
      std::lock_guard<std::mutex> lock(mutex_);
      working_ = false;
      ended_.notify_one();
    });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    working_ = false;
    return false;
  }
  return true;
}

void WorkerThread::TakeTurns(const std::function<bool(bool ended)>& turn) {
  if (!thread_.joinable()) return;
  for (;;) {
    bool ended = false;
    {
      // The lock covers only this look at the flag, so the work's thread can report its end while
      // a turn runs.
      std::lock_guard<std::mutex> lock(mutex_);
      ended = !working_;
    }
    if (turn(ended)) continue;  // more to do: no rest
    if (ended) break;
    std::unique_lock<std::mutex> lock(mutex_);
    // A few milliseconds at most between two looks at the event queue.
    ended_.wait_for(lock, std::chrono::milliseconds(2), [&] { return !working_; });
  }
  // Joining also leaves thread_ not joinable, so Start can be used again.
  thread_.join();
}

}  // namespace quillfen
