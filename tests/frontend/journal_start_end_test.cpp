// The start and end of a replace run's undo journal (JournaledRun), which the run session
// makes for both front ends, and the journal's limits from the settings.
#include "frontend/journaled_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "frontend/texts.h"
#include "tests/engine/journal_commit.h"

namespace quillfen {
namespace {

// Drives JournaledRun directly on temporary folders, with no front end or session around it. The
// JournaledRun tests construct a run from a request and a journal root, then look at the journal
// or the warning that construction left. Where the journal's end matters, they call Finish with
// retention limits and count the runs that remain. Changes go through test::CommitRun, because a
// run with nothing recorded leaves no run behind. The last test covers only the conversion from
// settings to limits.
class Folder {
 public:
  Folder() {
    std::string pattern = "/tmp/quillfen-journaled-run.XXXXXX";
    // mkdtemp rewrites the six X's in the buffer it is given, so the name is copied to path_ only
    // afterwards.
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the whole test program.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

RunRequest Request(bool onlyFinding, bool countOnly) {
  RunRequest request;
  request.FindText = "hello";
  request.ReplaceText = "bye";
  request.StartDirectory = "/nowhere/";
  request.FileFilter = "*";
  request.OnlyFinding = onlyFinding;
  request.CountOnly = countOnly;
  return request;
}

std::size_t Entries(const std::string& folder) {
  std::size_t count = 0;
  // The iterator throws when the folder does not exist, so the caller must know that it was
  // created.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(JournaledRun, OnlyARunThatReplacesStartsAJournal) {
  struct Case {
    const char* name;
    bool onlyFinding, countOnly, replaces;
  } const kCases[] = {
      {"replace", false, false, true},
      {"only finding", true, false, false},
      {"a dry run", true, true, false},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    // A new folder for each row: the root can then exist only if this row's run created it.
    Folder folder;
    const std::string root = folder.Path() + "/runs/";
    JournaledRun run(Request(row.onlyFinding, row.countOnly), root);
    EXPECT_EQ(run.Replaces(), row.replaces);
    EXPECT_EQ(run.Journal() != nullptr, row.replaces);
    EXPECT_FALSE(run.Unavailable()) << FailureText(run.Unavailable());
    EXPECT_EQ(run.Warning(), "");
    EXPECT_EQ(std::filesystem::exists(root), row.replaces);
    run.Finish(RetentionLimits{});
    // Nothing recorded: no run is left to undo.
    if (row.replaces) {
      // The root itself stays after Finish; only the entry of the empty run is gone. Counting raw
      // entries also catches leftovers that a listing of runs might pass over.
      EXPECT_EQ(Entries(root), 0u);
    }
  }
}

TEST(JournaledRun, AJournalThatCannotBeWrittenIsNamedInTheWarning) {
  Folder folder;
  const std::string file = folder.Path() + "/file";
  // The temporary stream is closed at the end of this statement, so the plain file is on disk
  // before a run tries to create a folder beneath it.
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    std::string root;
    int error;
  } const kCases[] = {
      {"under a plain file", file + "/runs/", ENOTDIR},
      {"no home at all", "", ENOENT},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    JournaledRun run(Request(false, false), row.root);
    EXPECT_TRUE(run.Replaces());
    // Replaces() stays true although there is no journal, so it is the pointer that tells whether
    // changes can be recorded.
    EXPECT_EQ(run.Journal(), nullptr);
    EXPECT_TRUE(run.Unavailable().IsError(row.error)) << FailureText(run.Unavailable());
    EXPECT_EQ(run.Warning(), UndoUnavailableText(Failure::Of(row.error)));
    EXPECT_EQ(WithUndoWarning("Ready to replace hello with bye ?", run.Warning()),
              "Ready to replace hello with bye ?\n" + UndoUnavailableText(Failure::Of(row.error)));
  }
  // An empty warning adds no line break either.
  EXPECT_EQ(WithUndoWarning("Ready to find hello ?", ""), "Ready to find hello ?");
}

TEST(JournaledRun, TheEndOfARunDropsOlderRunsBeyondTheLimits) {
  Folder folder;
  const std::string root = folder.Path() + "/runs/";
  const std::string file = folder.Path() + "/a.txt";
  std::string text = "v0";
  std::ofstream(file) << text;
  // Three earlier runs, each with a file.
  for (int i = 1; i <= 3; ++i) {
    JournaledRun earlier(Request(false, false), root);
    ASSERT_NE(earlier.Journal(), nullptr);
    const std::string next = "v" + std::to_string(i);
    // Each run's old text is the one the run before it wrote: v0 to v1, v1 to v2, v2 to v3.
    test::CommitRun(*earlier.Journal(), {file}, text, next);
    text = next;
    // The arguments are days, runs, percent and bytes. Twenty runs are allowed here, so all three
    // earlier runs survive until the run under test ends.
    earlier.Finish(RetentionFrom(30, 20, 100, UINT64_MAX));
  }
  ASSERT_EQ(ListRuns(root).size(), 3u);
  JournaledRun run(Request(false, false), root);
  ASSERT_NE(run.Journal(), nullptr);
  test::CommitRun(*run.Journal(), {file}, text, "v4");
  const std::string id = run.Journal()->Id();
  // Four runs exist by now and two may stay, this one included, so 4 - 2 = 2 are dropped.
  const std::vector<std::string> dropped = run.Finish(RetentionFrom(30, 2, 100, UINT64_MAX));
  EXPECT_EQ(dropped.size(), 2u);
  const std::vector<RunInfo> runs = ListRuns(root);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Id, id);  // this run, and the newest before it
  EXPECT_EQ(runs[0].FilesChanged, 1u);
  // A limit of zero runs would drop the two that are left if it were applied, so the empty result
  // shows that the second call ignores its limits.
  EXPECT_EQ(run.Finish(RetentionFrom(30, 0, 100, UINT64_MAX)), std::vector<std::string>{})
      << "a second Finish does nothing";
}

TEST(JournaledRun, ARunThatChangedNothingStillDropsOlderRuns) {
  // The room a run lacked may be given back by the runs before it.
  Folder folder;
  const std::string root = folder.Path() + "/runs/";
  const std::string file = folder.Path() + "/a.txt";
  std::ofstream(file) << "v0";
  {
    JournaledRun earlier(Request(false, false), root);
    ASSERT_NE(earlier.Journal(), nullptr);
    test::CommitRun(*earlier.Journal(), {file}, "v0", "v1");
    earlier.Finish(RetentionLimits{});
  }
  ASSERT_EQ(ListRuns(root).size(), 1u);
  JournaledRun run(Request(false, false), root);
  ASSERT_NE(run.Journal(), nullptr);  // (no file recorded: it keeps no run of its own)
  // Twenty runs are allowed, but a share of 0 percent leaves no room for any, so the earlier run
  // goes.
  EXPECT_EQ(run.Finish(RetentionFrom(30, 20, 0, UINT64_MAX)).size(), 1u);
  EXPECT_EQ(ListRuns(root).size(), 0u);
}

TEST(RetentionFrom, TheSettingsBecomeTheJournalsLimits) {
  struct Case {
    std::uint64_t days, runs, percent, bytes;
    std::int64_t maxAge;
    std::size_t maxRuns;
    double share;
  } const kCases[] = {
      {30, 20, 10, std::uint64_t{4} << 30, 30, 20, 0.10},
      {0, 0, 0, 0, 0, 0, 0.0},
      {36500, 1000000, 100, UINT64_MAX, 36500, 1000000, 1.0},
      {UINT64_MAX, 5, 250, 7, 36500, 5, 1.0},  // out of range: held at the largest
  };
  for (const Case& row : kCases) {
    // Percent becomes a fraction held at 1.0: 10 gives 0.10 and 250 gives 1.0. Days are held at
    // 36500, and zeros stay zeros instead of meaning no limit.
    const RetentionLimits limits = RetentionFrom(row.days, row.runs, row.percent, row.bytes);
    EXPECT_EQ(limits.MaxAgeDays, row.maxAge) << row.days;
    EXPECT_EQ(limits.MaxRuns, row.maxRuns) << row.runs;
    EXPECT_DOUBLE_EQ(limits.FreeSpaceShare, row.share) << row.percent;
    EXPECT_EQ(limits.MaxBytes, row.bytes);
  }
}

}  // namespace
}  // namespace quillfen
