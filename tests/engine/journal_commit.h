// A stand-in for the engine's commit stage in the journal's tests: each file is
// rewritten through a work file, its original kept and recorded, the batch made
// durable, then the files renamed, in the order the engine's commit follows.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/journal/run_journal.h"

namespace quillfen::test {

struct CommitOutcome {
  std::vector<std::string> Changed;                         // renamed into place
  std::vector<std::pair<std::string, std::string>> Failed;  // path, reason
  std::vector<std::string> NotRenamed;                      // recorded, rename left out
};

// Replaces `find` by `replace` in each of `paths` (absolute; files without it are only
// read). Batches of `batch` files; only the first `renameLimit` recorded files are
// renamed, as if the run were killed before the others' renames.
CommitOutcome CommitRun(RunJournal& journal, const std::vector<std::string>& paths,
                        const std::string& find, const std::string& replace, std::size_t batch = 4,
                        std::size_t renameLimit = std::numeric_limits<std::size_t>::max());

// The plain replace of the tests: every occurrence, left to right, never overlapping.
std::string Replaced(const std::string& content, const std::string& find,
                     const std::string& replace);

}  // namespace quillfen::test
