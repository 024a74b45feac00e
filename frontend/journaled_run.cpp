#include "frontend/journaled_run.h"

#include <algorithm>
#include <cerrno>

#include "frontend/texts.h"

namespace quillfen {

RetentionLimits RetentionFrom(std::uint64_t keepDays, std::uint64_t keepRuns,
                              std::uint64_t keepPercentOfFree, std::uint64_t keepBytes) {
  RetentionLimits limits;
  // A century in days still fits the journal's nanoseconds many times over.
  limits.MaxAgeDays = static_cast<std::int64_t>(std::min<std::uint64_t>(keepDays, 36500));
  limits.MaxRuns = static_cast<std::size_t>(keepRuns);
  limits.FreeSpaceShare =
      static_cast<double>(std::min<std::uint64_t>(keepPercentOfFree, 100)) / 100;
  limits.MaxBytes = keepBytes;
  return limits;
}

JournaledRun::JournaledRun(const RunRequest& request, const std::string& root) : root_(root) {
  replaces_ = !request.OnlyFinding && !request.CountOnly;
  if (!replaces_) return;
  if (root_.empty()) {  // no home to keep it in
    unavailable_ = Failure::Of(ENOENT);
    return;
  }
  unavailable_ = JournalAvailable(root_);
  if (unavailable_) return;
  Failure failure;
  journal_ = RunJournal::Start(root_, RunHeader::Of(request, WallClockNs()), failure);
  if (journal_ == nullptr) {
    unavailable_ = failure ? failure : Failure::Of(EIO);
    return;
  }
  keeper_ = std::make_unique<JournalKeeper>(*journal_);
}

JournaledRun::~JournaledRun() {
  pruning_.reset();  // before the journal it watches
  if (journal_ != nullptr && !finished_) journal_->Close();
}

void JournaledRun::PruneAlongside(const RetentionLimits& limits) {
  if (journal_ == nullptr || pruning_ != nullptr || finished_) return;
  // The kept files of what it drops are removed once the run has ended (see Finish).
  pruning_ = std::make_unique<quillfen::PruneAlongside>(root_, limits, *journal_,
                                                        DroppedFiles::Later);
}

std::string JournaledRun::Warning() const {
  return unavailable_ ? UndoUnavailableText(unavailable_) : std::string();
}

std::vector<std::string> JournaledRun::Finish(const RetentionLimits& limits) {
  if (finished_ || !replaces_ || root_.empty()) return {};
  finished_ = true;
  std::vector<std::string> dropped;
  std::string id;
  if (journal_ != nullptr) {
    journal_->Close();
    id = journal_->Id();
  }
  if (pruning_ != nullptr) {
    // The last pass of the drops made while the run worked is the end's Prune.
    const bool done = pruning_->Finish(dropped);
    keptDamaged_ = pruning_->KeptDamaged();
    pruning_.reset();
    if (done) return dropped;
  }
  // Also when this run had no journal: dropping older runs may give back the room it
  // lacked.
  const std::vector<std::string> more =
      Prune(root_, limits, id, WallClockNs(), &keptDamaged_, DroppedFiles::Later);
  dropped.insert(dropped.end(), more.begin(), more.end());
  return dropped;
}

}  // namespace quillfen
