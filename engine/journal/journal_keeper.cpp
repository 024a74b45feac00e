/*
 * Hands out a number for each original the journal has kept and recorded, and trades that number
 * back for the original when the file is given up.
 */
#include "engine/journal/journal_keeper.h"

namespace quillfen {

Failure JournalKeeper::Keep(int directoryFd, const char* name, const std::string& path,
                            int openedFd, const struct stat& opened, const struct stat& work,
                            std::uint64_t& token) {
  KeptOriginal kept = journal_.KeepOriginal(directoryFd, name, openedFd, opened);
  if (kept.Error) return kept.Error;
  if (Failure failure = journal_.Record(path, kept, opened, work)) return failure;
  MutexLock hold(lock_);
  // Counted up first, so the first token is 1; a failed Keep returns earlier and leaves the
  // caller's token untouched.
  token = ++next_;
  kept_.emplace(token, std::move(kept));
  return {};
}

void JournalKeeper::Forget(std::uint64_t token) {
  KeptOriginal kept;
  {
    MutexLock hold(lock_);
    const auto at = kept_.find(token);
    // Unknown or already forgotten: of two calls with one token, only the first reaches the
    // journal.
    if (at == kept_.end()) return;
    kept = std::move(at->second);
    kept_.erase(at);
  }
  journal_.Forget(kept);
}

}  // namespace quillfen
