// quillfen-cli --interactive: the hunks of the replace's diff shown one by one on the
// terminal, and the occurrences of the hunks chosen, for a replace of those alone.
#pragma once

#include <atomic>
#include <memory>

#include "cli/options.h"
#include "engine/run_request.h"

namespace quillfen {

struct HunkChoice {
  // Null when the run ends before any replace: refused, stopped, or the diff failed.
  std::shared_ptr<const ChosenOccurrences> Chosen;
  int Status = 0;       // the exit status when Chosen is null
  bool Failed = false;  // a file could not be read for its diff (reported)
};

// Refuses (one line, status 2) without a terminal to ask on; otherwise reads the diff
// the replace would make (as --diff, writing nothing), asks about each hunk, and
// returns what was chosen, each file with what it was when its hunks were read.
HunkChoice ChooseHunks(const CliOptions& options, std::atomic<bool>& running);

}  // namespace quillfen
