// Journaled replace runs made by the tests themselves, as the engine's commit makes
// them, for --undo and --runs; and a journal folder of a test's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/tree.h"

namespace quillfen::testing {

// Points XDG_STATE_HOME into `tree` for the test's life, so that the runs the test makes
// and the quillfen-cli it starts share a journal of their own.
class StateHome {
 public:
  explicit StateHome(const std::string& path);
  ~StateHome();
  StateHome(const StateHome&) = delete;
  StateHome& operator=(const StateHome&) = delete;

 private:
  std::unique_ptr<std::string> old_;
};

// A replace run of `find` by `replace` over `names` (relative to `tree`, whose path is
// the run's start directory), journaled under DefaultJournalRoot(); returns the run's
// id. Fails the test when the journal cannot be started or a file fails.
std::string JournaledReplace(const test_support::TempTree& tree,
                             const std::vector<std::string>& names, const std::string& find,
                             const std::string& replace);

}  // namespace quillfen::testing
