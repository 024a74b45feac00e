// quillfen-cli --undo and --runs: taking back a replace run from its journal, and
// listing the runs kept.
#pragma once

#include <atomic>
#include <string>

#include "cli/options.h"

namespace quillfen {

// The refusal of a command line that mixes --undo or --runs with what they do not take
// (FIND, REPLACE, the options of a run, each other), as one line; empty when it is fine.
std::string JournalCommandRefusal(const CliOptions& options);

// Lists the runs kept under `root` (--runs); 0, or 2 when standard output fails.
int ListKeptRuns(const std::string& root);

// Takes back the run the options name (--undo, --undo=ID) under `root`, after asking
// unless --yes. Stops after the file in progress once `running` is cleared. Returns the
// exit status.
int UndoRun(const CliOptions& options, const std::string& root, const std::atomic<bool>& running);

}  // namespace quillfen
