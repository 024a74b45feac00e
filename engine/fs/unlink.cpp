/*
 * Names pass through a locked queue to helper threads, which unlink with the lock released so that
 * slow removals overlap. Without helpers, the caller unlinks instead. Finish lets the queue drain,
 * then joins.
 */
#include "engine/fs/unlink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace quillfen {

void Unlinker::Remove(std::string name) {
  {
    MutexLock hold(lock_);
    // With threads_ at 0, or no thread created, failed_ stops later calls from trying again.
    if (helpers_.empty() && !failed_) Start();
    if (!helpers_.empty()) {
      names_.push_back(std::move(name));
      wake_.notify_one();
      return;
    }
  }
  unlinkat(directoryFd_, name.c_str(), 0);  // no thread to be had
}

void Unlinker::Finish() {
  {
    MutexLock hold(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  // Joined without lock_, which the helpers need to take the remaining names.
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
  MutexLock hold(lock_);
  // Lets a later Remove start helpers that stay.
  closing_ = false;
}

void Unlinker::Start() {
  for (unsigned i = 0; i < threads_; ++i) {
    try {
      helpers_.emplace_back(&Unlinker::Serve, this);
    } catch (const std::system_error&) {
      break;
    }
  }
  failed_ = helpers_.empty();
}

void Unlinker::Serve() {
  MutexLock hold(lock_);
  for (;;) {
    while (!closing_ && names_.empty()) hold.Wait(wake_);
    if (names_.empty()) return;  // closing, and nothing left
    const std::string name = std::move(names_.front());
    names_.pop_front();
    hold.Unlock();
    unlinkat(directoryFd_, name.c_str(), 0);
    hold.Lock();
  }
}

void UnlinkAll(int directoryFd, const std::vector<std::string>& names) {
  constexpr std::size_t kNamesPerThread = 256;
  constexpr std::size_t kMaxThreads = 8;
  const std::size_t wanted = std::min(kMaxThreads, names.size() / kNamesPerThread);
  // 511 names give 1, passed as 0 since one helper overlaps nothing; 600 give 2.
  Unlinker unlinker(directoryFd, wanted > 1 ? static_cast<unsigned>(wanted) : 0);
  for (const std::string& name : names) unlinker.Remove(name);
}

}  // namespace quillfen
