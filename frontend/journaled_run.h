// The undo journal of a replace run, opened and closed the same way by both front ends.
//
// A front end makes one before it asks to confirm a replace: the journal is started then,
// so that when it cannot be written the person is told before saying yes, and nothing
// can change between that warning and the run. A run that only finds, or only counts,
// keeps no journal. A question answered no leaves nothing behind: a journal that
// recorded no file leaves no folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/journal/journal_keeper.h"
#include "engine/journal/run_journal.h"
#include "engine/run_request.h"

namespace quillfen {

// The limits of the settings (section "Undo" of Quillfen.ini) as the journal takes them.
RetentionLimits RetentionFrom(std::uint64_t keepDays, std::uint64_t keepRuns,
                              std::uint64_t keepPercentOfFree, std::uint64_t keepBytes);

class JournaledRun {
 public:
  // Starts the journal of `request` under `root` (DefaultJournalRoot() for the person's
  // own), unless the run only reads.
  JournaledRun(const RunRequest& request, const std::string& root);
  ~JournaledRun();  // as Finish without pruning, when Finish was not called
  JournaledRun(const JournaledRun&) = delete;
  JournaledRun& operator=(const JournaledRun&) = delete;

  bool Replaces() const { return replaces_; }
  // The run replaces but cannot be undone: the failure that tells why, else none.
  const Failure& Unavailable() const { return unavailable_; }
  // The warning to show before the confirmation, empty when there is none.
  std::string Warning() const;
  // The journal; null when there is none.
  RunJournal* Journal() const { return journal_.get(); }
  // What the run takes as RunOptions::Journal; null when there is no journal.
  OriginalKeeper* Keeper() const { return keeper_.get(); }

  // Once the run is confirmed and starts: older runs that `limits` drop at its end
  // anyway are dropped while it works (engine/journal/run_journal.h, PruneAlongside).
  void PruneAlongside(const RetentionLimits& limits);

  // Ends the run's use of its journal, then drops older runs beyond `limits` (also
  // when this run had none). Returns the ids dropped, those dropped while the run worked
  // first. A dropped run is out of the journal once this returns (one durable rename
  // each); its kept files are not removed yet: that is RemoveDroppedRuns' work, which the
  // front end does after the run has ended (frontend/journal_cleaner.h).
  std::vector<std::string> Finish(const RetentionLimits& limits);
  // After Finish: runs the limits would have dropped, kept because their journal cannot
  // be read in full (see KeptDamagedText).
  const std::vector<std::string>& KeptDamaged() const { return keptDamaged_; }

 private:
  std::string root_;
  bool replaces_ = false;
  Failure unavailable_;
  std::unique_ptr<RunJournal> journal_;
  std::unique_ptr<JournalKeeper> keeper_;
  std::unique_ptr<quillfen::PruneAlongside> pruning_;
  bool finished_ = false;
  std::vector<std::string> keptDamaged_;
};

}  // namespace quillfen
