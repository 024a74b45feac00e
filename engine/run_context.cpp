#include "engine/run_state.h"

namespace quillfen {

void RunRecord::Add(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> hold(lock_);
  files_.insert(FileId{device, inode});
  size_.store(files_.size(), std::memory_order_release);
}

void RunRecord::Remove(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> hold(lock_);
  files_.erase(FileId{device, inode});
  size_.store(files_.size(), std::memory_order_release);
}

bool RunRecord::Contains(dev_t device, ino_t inode) const {
  if (Empty()) return false;
  std::lock_guard<std::mutex> hold(lock_);
  return files_.count(FileId{device, inode}) != 0;
}

RunContext::RunContext(const std::atomic<bool>& running, RunSink& sink)
    : Running(running),
      Sink(sink),
      state_(std::make_unique<State>()),
      ownRecord_(std::make_unique<RunRecord>()),
      record_(ownRecord_.get()) {}

RunContext::RunContext(const std::atomic<bool>& running, RunSink& sink, RunRecord& record)
    : Running(running), Sink(sink), state_(std::make_unique<State>()), record_(&record) {}

RunContext::~RunContext() = default;

}  // namespace quillfen
