// quillfen-cli's removal of the kept files of runs the journal's limits dropped: in a
// detached process, so that the tool returns as soon as its own run's files are durable
// and listed (see frontend/journal_cleaner.h for why the removal waits).
#pragma once

#include <string>

namespace quillfen {

// Starts a process that removes what waits under `root` (RemoveDroppedRuns) and returns
// once it is started. The process is detached: a session of its own (no terminal), a
// grandchild nobody waits for, standard input and output on /dev/null and no other
// descriptor of this process, so that a script that reads this tool's output to its end
// is not held by it; its I/O is of the idle class and it is named "quillfen-clean" (ps).
// Where no process can be had the work waits for the next run.
void CleanInBackground(const std::string& root);

}  // namespace quillfen
