/*
 * Redirects the journal root through an environment variable, then builds files and a finished,
 * closed replace run under it. DefaultJournalRoot() is asked when JournaledReplace starts its
 * journal, so a StateHome must already be alive by then. The variable belongs to the whole
 * process, so nested instances must end in reverse order.
 */
#include "journal_runs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "engine/journal/run_journal.h"
#include "tests/engine/journal_commit.h"

namespace quillfen::testing {

StateHome::StateHome(const std::string& path) {
  const char* old = std::getenv("XDG_STATE_HOME");
  // Copied, because setenv may invalidate the pointer getenv returned. A null old_ means the
  // variable was unset, which differs from set but empty.
  if (old != nullptr) old_ = std::make_unique<std::string>(old);
  setenv("XDG_STATE_HOME", path.c_str(), 1);
}

StateHome::~StateHome() {
  if (old_ != nullptr) {
    setenv("XDG_STATE_HOME", old_->c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

void MakeUndoTree(const test_support::TempTree& tree) {
  tree.Write("a.txt", "hello world");
  tree.Write("sub/b.txt", "hello, hello\nhello");
  // The length is explicit because the text starts with a NUL; 9 counts eight written bytes and
  // the literal's own terminator.
  tree.Write("sub/deeper/c.bin", std::string("\0hello\0\xff", 9));
  tree.Write("run.sh", "#!/bin/sh\necho hello\n");
  ASSERT_EQ(chmod((tree / "run.sh").c_str(), 0755), 0);
  tree.Write("private.txt", "hello secret");
  ASSERT_EQ(chmod((tree / "private.txt").c_str(), 0600), 0);
  tree.Write("nohit.txt", "nothing here");
}
const std::vector<std::string> kUndoTreeChanged = {"a.txt", "sub/b.txt", "sub/deeper/c.bin",
                                                   "run.sh", "private.txt"};

std::string JournaledReplace(const test_support::TempTree& tree,
                             const std::vector<std::string>& names, const std::string& find,
                             const std::string& replace) {
  RunRequest request;
  request.FindText = find;
  request.ReplaceText = replace;
  request.StartDirectory = tree.Path() + "/";
  request.FileFilter = "*";
  Failure failure;
  std::unique_ptr<RunJournal> journal =
      RunJournal::Start(DefaultJournalRoot(), RunHeader::Of(request, WallClockNs()), failure);
  // ASSERT_NE needs a void function, hence the separate early return.
  EXPECT_NE(journal, nullptr) << FailureText(failure);
  if (journal == nullptr) return "";
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(tree / name);
  const test::CommitOutcome outcome = test::CommitRun(*journal, paths, find, replace);
  EXPECT_TRUE(outcome.Failed.empty());
  const std::string id = journal->Id();
  journal->Close();
  return id;
}

}  // namespace quillfen::testing
