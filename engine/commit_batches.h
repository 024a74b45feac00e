// What waits to be committed, and how much may (internal to the engine): the commit
// stage's batches and its back-pressure. Plain data with no lock of its own: the stage
// holds it under its lock (CommitStage::lock_), and every call is made with that held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/commit_exchange.h"

namespace quillfen {

using CommitBatch = std::vector<PendingFile>;

class CommitBatches {
 public:
  // A batch is full at `files` files (at least 1) or `bytes` of new content.
  CommitBatches(std::size_t files, std::uint64_t bytes) : files_(files), bytes_(bytes) {}

  // A prepared file joins the open batch, which goes to the ready ones once full.
  void Add(PendingFile&& file);
  // The open batch goes to the ready ones as it is (a job short of descriptors).
  void Seal();
  // The oldest ready batch, else the open one; false when neither holds a file.
  bool Take(CommitBatch& batch);
  bool Empty() const { return ready_.empty() && open_.empty(); }
  bool AnyFull() const { return !ready_.empty(); }

  // A file was submitted: it holds descriptors until it is released, and its outcome is
  // unheard until the sink has heard it.
  void Submitted() {
    ++inFlight_;
    ++unseen_;
  }
  // A submitted file went back to its submitter (which tells of it).
  void Withdrawn() {
    --inFlight_;
    --unseen_;
  }
  void Released(std::size_t files) { inFlight_ -= std::min(inFlight_, files); }
  void Heard(std::size_t outcomes) { unseen_ -= std::min(unseen_, outcomes); }
  std::size_t InFlight() const { return inFlight_; }
  std::size_t Unseen() const { return unseen_; }

  // A submitter waits (back-pressure) while this holds: the files in flight hold
  // descriptors and disk space, and files whose outcome the sink has not heard yet (a
  // front end blocked on its output) would let the run go on unseen.
  bool MustWait() const;

 private:
  std::size_t files_;
  std::uint64_t bytes_;
  CommitBatch open_;
  std::uint64_t openBytes_ = 0;
  std::deque<CommitBatch> ready_;
  std::size_t inFlight_ = 0;  // files submitted whose commit is not over (they hold descriptors)
  std::size_t unseen_ = 0;    // files submitted whose outcome the sink has not heard
};

}  // namespace quillfen
