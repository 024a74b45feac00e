// What git ignores in the working copy a run starts in, for RunRequest::RespectGitignore
// (internal to the engine).
//
// git's own rules decide, through libgit2: the .gitignore files of every level,
// .git/info/exclude and core.excludesFile (the global excludes file). A path is passed
// over as `git status --ignored` counts it: ignored by those rules and not tracked (a
// file in the index is never ignored, whatever the rules say, and a folder that holds
// tracked files is entered, its untracked files then asked one by one).
//
// Threads. A GitWorkingCopy is found once per run and shared by its threads. libgit2
// objects are not to be shared between threads, so each thread asks through a
// GitIgnoreCheck of its own, which opens the repository for itself; the working copy's
// own repository and index are the loader's (below) until the index is read, and only
// read afterwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_safety.h"

struct git_repository;
struct git_index;

namespace quillfen {

class GitWorkingCopy {
 public:
  // The working copy `startDirectory` (ending with '/') lies in; null outside a working
  // copy (or when its repository cannot be opened: then nothing is passed over, as
  // outside one). Its index is read on a thread of its own meanwhile: reading and
  // checking it takes tens of milliseconds on a large tree, which the walk need not
  // wait for.
  static std::shared_ptr<const GitWorkingCopy> Find(const std::string& startDirectory);
  GitWorkingCopy() = default;
  ~GitWorkingCopy();  // waits for the index to be read
  GitWorkingCopy(const GitWorkingCopy&) = delete;
  GitWorkingCopy& operator=(const GitWorkingCopy&) = delete;

  // The working copy's top folder, ending with '/'.
  const std::string& Top() const { return top_; }
  // Where the start directory lies below Top(): "" or "drivers/net/".
  const std::string& StartBelowTop() const { return startBelowTop_; }

  // Whether the index has been read; once true, it stays so.
  bool IndexRead() const { return indexRead_.load(std::memory_order_acquire); }
  // Waits until it has.
  void WaitForIndex() const QF_EXCLUDES(lock_);
  // Only once IndexRead(). A path relative to Top(), a folder's with its final '/'. An
  // index that could not be read tracks nothing.
  bool Tracked(std::string_view path) const;
  bool HoldsTracked(std::string_view folder) const;

 private:
  void ReadIndex();

  std::string top_;
  std::string startBelowTop_;
  // The loader's until indexRead_ is set (with release), then only read: the paths of
  // the index entries, sorted bytewise, pointing into index_, which lives as long.
  git_repository* repository_ = nullptr;
  git_index* index_ = nullptr;
  std::vector<std::string_view> tracked_;
  std::atomic<bool> indexRead_{false};
  // lock_ guards the copy of the flag that WaitForIndex waits on; the loader sets it and
  // notifies `read_` once the index is read.
  mutable Mutex lock_;
  mutable std::condition_variable read_;
  bool readUnderLock_ QF_GUARDED_BY(lock_) = false;
  std::thread loader_;
};

// One thread's questions to the working copy.
class GitIgnoreCheck {
 public:
  explicit GitIgnoreCheck(std::shared_ptr<const GitWorkingCopy> copy);
  ~GitIgnoreCheck();
  GitIgnoreCheck(const GitIgnoreCheck&) = delete;
  GitIgnoreCheck& operator=(const GitIgnoreCheck&) = delete;

  // Whether the entry `name` of the directory `directoryPath` (a path the walk names,
  // beginning with the run's start directory `startDirectory` and ending with '/') is
  // passed over. A question libgit2 cannot answer passes nothing over.
  bool Ignored(const std::string& startDirectory, const std::string& directoryPath,
               const char* name, bool folder);

 private:
  bool TrackedHere(bool folder);
  bool RulesIgnore(bool folder);

  std::shared_ptr<const GitWorkingCopy> copy_;
  git_repository* repository_ = nullptr;
  bool openFailed_ = false;  // asked once: each path is then taken as not ignored
  std::string path_;         // scratch: the entry's path below the top
};

}  // namespace quillfen
