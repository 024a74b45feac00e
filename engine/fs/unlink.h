// One parallel unlink, for the journal's retention and undo alike. The last name of a
// file is where its blocks are given back (on a file system mounted with `discard`, a
// discard the unlink waits for): several threads unlink side by side, so that those
// waits overlap.
#pragma once

#include <condition_variable>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_safety.h"

namespace quillfen {

// Removes names of the directory `directoryFd` as they are handed over, on up to
// `threads` helpers started at the first name (none to be had: each name is removed by
// the caller at once). Errors are not told: a name left behind is a leftover for later.
class Unlinker {
 public:
  Unlinker(int directoryFd, unsigned threads) : directoryFd_(directoryFd), threads_(threads) {}
  ~Unlinker() { Finish(); }
  Unlinker(const Unlinker&) = delete;
  Unlinker& operator=(const Unlinker&) = delete;

  void Remove(std::string name);
  // Returns once every name handed over is removed.
  void Finish();

 private:
  void Start() QF_REQUIRES(lock_);
  void Serve();

  const int directoryFd_;
  const unsigned threads_;
  // The names handed over and whether the helpers are to end: the owner hands them over,
  // the helpers take them.
  Mutex lock_;
  std::condition_variable wake_;
  std::deque<std::string> names_ QF_GUARDED_BY(lock_);
  bool closing_ QF_GUARDED_BY(lock_) = false;
  bool failed_ QF_GUARDED_BY(lock_) = false;
  // Started (under lock_) and joined by the owner's thread alone; the helpers never look.
  std::vector<std::thread> helpers_;
};

// Removes `names` from the directory `directoryFd` and returns when all are gone: side
// by side where there are many (one helper per 256, up to 8), else one by one.
void UnlinkAll(int directoryFd, const std::vector<std::string>& names);

}  // namespace quillfen
