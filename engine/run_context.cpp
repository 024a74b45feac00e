/*
 * Keeps the record of the inodes a run made, of the places whose rewrite is pending and of the
 * change times its own steps left, and builds the contexts that reach it. The first two share
 * lock_ and copy their sizes to atomics after each change, so that Contains and MayBeHeld can say
 * no without locking. The change times rely on ownLock_, which the caller must already hold.
 */
#include "engine/run_state.h"

namespace quillfen {

void RunRecord::Add(dev_t device, ino_t inode) {
  MutexLock hold(lock_);
  files_.insert(FileId{device, inode});
  size_.store(files_.size(), std::memory_order_release);
}

void RunRecord::Remove(dev_t device, ino_t inode) {
  MutexLock hold(lock_);
  files_.erase(FileId{device, inode});
  size_.store(files_.size(), std::memory_order_release);
}

bool RunRecord::Contains(dev_t device, ino_t inode) const {
  if (Empty()) return false;
  MutexLock hold(lock_);
  return files_.count(FileId{device, inode}) != 0;
}

RunRecord::HeldPlaces::const_iterator RunRecord::FindHeld(dev_t device, ino_t inode,
                                                          dev_t directoryDevice,
                                                          ino_t directoryInode,
                                                          const char* name) const {
  // One inode can be held under several names: with `a` and `b` held in one directory, asking
  // there for `c` compares both entries and gives end().
  auto [from, to] = held_.equal_range(FileId{device, inode});
  for (auto at = from; at != to; ++at) {
    if (at->second.DirectoryDevice == directoryDevice &&
        at->second.DirectoryInode == directoryInode && at->second.Name == name) {
      return at;
    }
  }
  return held_.end();
}

bool RunRecord::Hold(dev_t device, ino_t inode, dev_t directoryDevice, ino_t directoryInode,
                     const char* name) {
  MutexLock hold(lock_);
  // Check and insertion share one hold of the lock, so of two threads claiming the same place only
  // one gets true. Release does not ask who held it, so only that one may call it.
  if (FindHeld(device, inode, directoryDevice, directoryInode, name) != held_.end()) return false;
  held_.emplace(FileId{device, inode}, Place{directoryDevice, directoryInode, name});
  heldSize_.store(held_.size(), std::memory_order_release);
  return true;
}

void RunRecord::Release(dev_t device, ino_t inode, dev_t directoryDevice, ino_t directoryInode,
                        const char* name) {
  MutexLock hold(lock_);
  const auto at = FindHeld(device, inode, directoryDevice, directoryInode, name);
  // erase(end()) is undefined, so a place that is not held is left alone.
  if (at != held_.end()) held_.erase(at);
  heldSize_.store(held_.size(), std::memory_order_release);
}

void RunRecord::NoteOwnChange(const struct stat& after) {
  ownChanges_[FileId{after.st_dev, after.st_ino}] = after.st_ctim;
}

bool RunRecord::LastChangeWasOwn(const struct stat& now) const {
  const auto found = ownChanges_.find(FileId{now.st_dev, now.st_ino});
  // An inode never noted gives false, and both parts of the time must agree, since two changes can
  // fall within one second.
  return found != ownChanges_.end() && found->second.tv_sec == now.st_ctim.tv_sec &&
         found->second.tv_nsec == now.st_ctim.tv_nsec;
}

bool RunRecord::MayBeHeld(dev_t device, ino_t inode) const {
  if (heldSize_.load(std::memory_order_acquire) == 0) return false;
  MutexLock hold(lock_);
  return held_.count(FileId{device, inode}) != 0;
}

bool RunRecord::Held(dev_t device, ino_t inode, dev_t directoryDevice, ino_t directoryInode,
                     const char* name) const {
  MutexLock hold(lock_);
  return FindHeld(device, inode, directoryDevice, directoryInode, name) != held_.end();
}

RunContext::RunContext(const std::atomic<bool>& running, RunSink& sink)
    : Running(running),
      Sink(sink),
      state_(std::make_unique<State>()),
      ownRecord_(std::make_unique<RunRecord>()),
      record_(ownRecord_.get()) {}

RunContext::RunContext(const std::atomic<bool>& running, RunSink& sink, RunRecord& record)
    : Running(running), Sink(sink), state_(std::make_unique<State>()), record_(&record) {}

// Defined here because deleting state_ needs the complete State, which the header only declares.
RunContext::~RunContext() = default;

}  // namespace quillfen
