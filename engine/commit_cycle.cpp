#include "engine/commit_cycle.h"

#include <unistd.h>

#include <map>
#include <new>
#include <string>

#include "engine/fs/file_io.h"

namespace quillfen {

CommitCycle::CommitCycle(OriginalKeeper* keeper, bool helpers)
    : keeper_(keeper), flushers_(helpers ? kMostFlushThreads - 1 : 0) {}

// A cycle that runs out of memory before its exchanges gives its batch up: each file
// stays as it was (its work file goes) and counts as failed; the reports would need the
// memory that is missing.
void CommitCycle::Run(CommitBatch& batch, Outlet& outlet) {
  try {
    Cycle(batch, outlet);
  } catch (const std::bad_alloc&) {
    std::size_t count = 0;
    for (PendingFile& file : batch) {
      if (!file.Work.IsOpen()) continue;  // dealt with already
      file.Work.Discard();
      if (file.Kept) keeper_->Forget(file.KeptToken);
      ++count;
    }
    outlet.Abandoned(count, placed_.size());
  }
  batch.clear();
}

namespace {

// Adds the file system `device` to a round's, by a descriptor `fd` there; false when its
// syncfs would not promise what each fsync would (see FlushPool::SyncfsEnough).
bool AddFileSystem(std::vector<std::pair<dev_t, int>>& systems, FlushPool& pool, dev_t device,
                   int fd) {
  for (const auto& known : systems) {
    if (known.first == device) return true;
  }
  if (!pool.SyncfsEnough(device, fd)) return false;
  systems.emplace_back(device, fd);
  return true;
}

}  // namespace

// The round by one syncfs of each file system it touches (the new files', the last
// batch's directories', the journal's), where the pool's policy allows it (FlushPool,
// SyncfsEnough). False when it does not, or a syncfs failed: then the round is flushed
// file by file.
bool CommitCycle::FlushBySyncfs(const CommitBatch& batch, std::size_t count,
                                std::vector<int>& errors) {
  if (batch.size() < kSyncfsFrom) return false;
  std::vector<std::pair<dev_t, int>> systems;  // device, a directory there for syncfs
  for (const PendingFile& file : batch) {
    if (!AddFileSystem(systems, flushers_, file.Work.Info().st_dev, file.Work.DirectoryFd()))
      return false;
  }
  for (const PendingFile& file : placed_) {
    if (!AddFileSystem(systems, flushers_, file.Work.Info().st_dev, file.Work.DirectoryFd()))
      return false;
  }
  if (keeper_ != nullptr && !batch.empty() &&
      !AddFileSystem(systems, flushers_, keeper_->Device(), keeper_->Fd())) {
    return false;
  }
  if (systems.empty() || !flushers_.SyncfsAll(systems)) return false;
  errors.assign(count, 0);
  return true;
}

// One cycle: one round of flushes, all at once, makes the new batch's contents, the
// journal's record of them and the last batch's exchanges (their directories) durable;
// then the last batch is listed and the new batch exchanged (listed after the next
// cycle's round). The exchanges, too, run side by side.
void CommitCycle::Cycle(CommitBatch& batch, Outlet& outlet) {
  std::vector<CommitOutcome> outcomes(batch.size());
  std::vector<bool> alive(batch.size(), true);
  auto fail = [&](std::size_t i, Failure failure) {
    outcomes[i].Failure = std::move(failure);
    alive[i] = false;
    batch[i].Work.Discard();
    if (batch[i].Kept) keeper_->Forget(batch[i].KeptToken);
  };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    outcomes[i].Path = batch[i].Path;
    outcomes[i].Binary = batch[i].Binary;
  }

  std::vector<int> fds;
  for (const PendingFile& file : batch) fds.push_back(file.Work.Fd());
  // The journal's own descriptors join the round where flushing them is enough.
  const std::size_t keeperFrom = fds.size();
  const bool keeperInRound = keeper_ != nullptr && !batch.empty() && keeper_->FlushTargets(fds);
  const std::size_t keeperTo = fds.size();
  std::map<std::string, std::size_t> directories;  // path -> its place in fds
  std::vector<std::size_t> directoryOf(placed_.size());
  for (std::size_t k = 0; k < placed_.size(); ++k) {
    const auto [at, added] = directories.emplace(placed_[k].DirectoryPart(), fds.size());
    if (added) fds.push_back(placed_[k].Work.DirectoryFd());
    directoryOf[k] = at->second;
  }
  std::vector<int> errors;
  if (!FlushBySyncfs(batch, fds.size(), errors)) flushers_.FlushAll(fds, errors);

  for (std::size_t k = 0; k < placed_.size(); ++k) {
    if (errors[directoryOf[k]] != 0)
      placedOutcomes_[k].Failure = NotDurable(errors[directoryOf[k]]);
  }
  const std::size_t done = placed_.size();
  placed_.clear();  // their directories' descriptors close
  outlet.Publish(placedOutcomes_, done, 0);

  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (errors[i] != 0) fail(i, Failure::Of(errors[i]));
  }
  if (keeper_ != nullptr && !batch.empty()) {
    Failure failure;
    if (keeperInRound) {
      int flushError = 0;
      for (std::size_t at = keeperFrom; at < keeperTo && flushError == 0; ++at)
        flushError = errors[at];
      failure = keeper_->Flushed(flushError);
    } else {
      failure = keeper_->MakeDurable();
    }
    if (failure) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (alive[i]) fail(i, failure);
      }
    }
  }
  std::vector<Failure> exchangeFailures(batch.size());
  std::vector<char> outOfMemory(batch.size(), 0);
  // From the first exchange on nothing may fail for want of memory: the room is taken
  // now (a failure without a path takes none).
  std::vector<CommitOutcome> failures;
  failures.reserve(batch.size());
  placed_.reserve(placed_.size() + batch.size());
  placedOutcomes_.reserve(placedOutcomes_.size() + batch.size());
  flushers_.ForEach(
      batch.size(),
      [&](std::size_t i) {
        if (!alive[i]) return;
        try {
          exchangeFailures[i] = Exchange(batch[i]);
        } catch (const std::bad_alloc&) {
          // Only the path a failure names can run out of memory: the exchange's own
          // steps are done by then.
          outOfMemory[i] = 1;
        }
      },
      false);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (outOfMemory[i]) exchangeFailures[i] = Failure(FailureKind::OutOfMemory);
    if (alive[i] && exchangeFailures[i]) {
      outcomes[i].Failure = std::move(exchangeFailures[i]);
      alive[i] = false;
      if (batch[i].Kept) keeper_->Forget(batch[i].KeptToken);
    }
    if (!alive[i]) {
      failures.push_back(std::move(outcomes[i]));
      batch[i].Work.Discard();
      continue;
    }
    outcomes[i].Listed = true;
    placedOutcomes_.push_back(std::move(outcomes[i]));
    placed_.push_back(std::move(batch[i]));
  }
  outlet.Publish(failures, failures.size(), placed_.size());
}

}  // namespace quillfen
