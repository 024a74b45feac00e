// The fixture of the tests of --undo, --runs and the journal of quillfen-cli's own runs: a
// tree of files and a journal folder of a test's own, quillfen-cli started with some
// arguments, and journaled replace runs made by the tests themselves, as the engine's
// commit makes them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "engine/journal/run_journal.h"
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

// A tree of files to change, and a journal beside it (not inside: the runs walk the tree).
struct JournalFixture {
  test_support::TempTree tree;   // the files
  test_support::TempTree state;  // XDG_STATE_HOME
  StateHome home{state.Path()};

  std::string Root() const { return DefaultJournalRoot(); }
  std::string Dir() const { return tree.Path() + "/"; }
};

// Files that hold "hello" (five of them, kUndoTreeChanged; one with a NUL byte, one
// executable, one private) and one that does not.
void MakeUndoTree(const test_support::TempTree& tree);
extern const std::vector<std::string> kUndoTreeChanged;

// A replace run of `find` by `replace` over `names` (relative to `tree`, whose path is
// the run's start directory), journaled under DefaultJournalRoot(); returns the run's
// id. Fails the test when the journal cannot be started or a file fails.
std::string JournaledReplace(const test_support::TempTree& tree,
                             const std::vector<std::string>& names, const std::string& find,
                             const std::string& replace);

}  // namespace quillfen::testing
