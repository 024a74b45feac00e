#include "engine/commit_batches.h"

#include <algorithm>
#include <utility>

namespace quillfen {

namespace {

constexpr std::size_t kReadyBatches = 2;  // full batches that may wait for the disk
// Files whose outcome may wait for the sink. A file is heard of only after two flush
// rounds (its contents', then its exchange's); at one job a run finishes some 5,000
// small files a second, more than 256 in two rounds of 30 - 100 ms, so a bound of 256
// made its one thread wait on the disk after all. The bound is still what holds a run
// whose front end stopped reading: at most this many files change unheard.
constexpr std::size_t kUnseen = 1024;

}  // namespace

void CommitBatches::Add(PendingFile&& file) {
  openBytes_ += static_cast<std::uint64_t>(file.Work.Info().st_size);
  open_.push_back(std::move(file));
  if (open_.size() >= files_ || openBytes_ >= bytes_) Seal();
}

void CommitBatches::Seal() {
  if (open_.empty()) return;
  ready_.push_back(std::move(open_));
  open_.clear();
  openBytes_ = 0;
}

bool CommitBatches::Take(CommitBatch& batch) {
  if (!ready_.empty()) {
    batch = std::move(ready_.front());
    ready_.pop_front();
    return true;
  }
  if (!open_.empty()) {
    batch = std::move(open_);
    open_.clear();
    openBytes_ = 0;
    return true;
  }
  return false;
}

bool CommitBatches::MustWait() const {
  return inFlight_ > files_ || ready_.size() > kReadyBatches || unseen_ > kUnseen;
}

}  // namespace quillfen
