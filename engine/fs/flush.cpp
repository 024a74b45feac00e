#include "engine/fs/flush.h"

#include <sys/vfs.h>

namespace quillfen {

FlushPool::~FlushPool() {
  {
    MutexLock hold(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void FlushPool::Grow(unsigned threads) {
  threads = std::min(threads, most_);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, kHelperStack);
  while (threads_.size() < threads && !refused_) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &FlushPool::Start, this) != 0) {
      refused_ = true;
      break;
    }
    threads_.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
}

void FlushPool::Serve() {
  MutexLock hold(lock_);
  std::uint64_t seen = 0;
  for (;;) {
    while (!closing_ && round_ == seen) hold.Wait(wake_);
    if (closing_) return;
    seen = round_;
    Work();
  }
}

void* FlushPool::Start(void* pool) {
  static_cast<FlushPool*>(pool)->Serve();
  return nullptr;
}

// Whether one syncfs of its file system makes what was written there durable, as an
// fsync of each file would: local file systems that write back every dirty inode and
// flush the device at a syncfs. Not FUSE (whose server may ignore it), network file
// systems or anything unknown, where each file's own flush is what the server promises.
bool FlushPool::SyncfsEnough(dev_t device, int fd) {
  for (const auto& [known, enough] : syncfsEnough_) {
    if (known == device) return enough;
  }
  struct statfs info;
  bool enough = false;
  if (fstatfs(fd, &info) == 0) {
    switch (static_cast<unsigned long>(info.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // xfs
      case 0x9123683E:  // btrfs
      case 0xF2F52010:  // f2fs
      case 0x01021994:  // tmpfs: nothing to flush
        enough = true;
        break;
      default:
        break;
    }
  }
  syncfsEnough_.emplace_back(device, enough);
  return enough;
}

bool FlushPool::SyncfsAll(const std::vector<std::pair<dev_t, int>>& systems) {
  for (const auto& system : systems) {
    if (syncfs(system.second) != 0) {
      for (auto& [device, enough] : syncfsEnough_) {
        if (device == system.first) enough = false;
      }
      return false;
    }
  }
  return true;
}

int FlushOnce(const std::vector<int>& fds) {
  FlushPool pool(fds.empty() ? 0 : static_cast<unsigned>(fds.size() - 1));
  std::vector<int> errors;
  pool.FlushAll(fds, errors);
  for (const int error : errors) {
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace quillfen
