// The texts that report a run: the status line, the summary and the failure warning.
#include <gtest/gtest.h>

#include <cerrno>

#include "ui/run_report.h"

namespace quillfen {
namespace {

// Checks the wording of the run's texts without opening a window: each test fills a progress, a
// result or a list by hand and passes it to the formatting functions. Short texts are compared
// whole, and long lists by their beginning and end. Several tests change one object step by step,
// so a later expectation depends on the values set before it.
TEST(RunReport, CountsAreGroupedByThousands) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0"},
                                                         {7, "7"},
                                                         {999, "999"},
                                                         {1000, "1,000"},
                                                         {12345, "12,345"},
                                                         {100000, "100,000"},
                                                         {1234567, "1,234,567"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(FormatCount(count), text) << count;
}

TEST(RunReport, SummaryNamesCountsFailuresTimeAndAStop) {
  RunProgress progress;
  progress.FilesSearched = 12345;
  progress.FilesListed = 56;
  // 1250 ms must read "1.2 s", with one decimal. The 2 is the number of failures; with 0, as in
  // the next call, the "not changed" part is left out.
  EXPECT_EQ(SummaryText(progress, 2, std::chrono::milliseconds(1250), false),
            "12,345 files searched, 56 with hits, 2 not changed, 1.2 s");
  // Only this count changes. FilesListed stays at 56, which is why the texts below pair 1 file
  // searched with 56 hits.
  progress.FilesSearched = 1;
  EXPECT_EQ(SummaryText(progress, 0, std::chrono::seconds(0), true),
            "Stopped: 1 file searched, 56 with hits, 0.0 s");
  EXPECT_EQ(ProgressText("/d/", progress), "1 file searched, 56 with hits - searching /d/");
  struct BinaryCase {
    std::uint64_t changed, passedOver;
    const char* text;
  };
  // A count of zero drops its part of the sentence. Files passed over change from "file" to
  // "files" with the number, while "of them binary" stays the same for 1 and 1,234.
  const BinaryCase binaryCases[] = {
      {1, 0, "1 file searched, 56 with hits, 1 of them binary, 0.0 s"},
      {1234, 0, "1 file searched, 56 with hits, 1,234 of them binary, 0.0 s"},
      {0, 1, "1 file searched, 56 with hits, 1 binary file passed over, 0.0 s"},
      {2, 3, "1 file searched, 56 with hits, 2 of them binary, 3 binary files passed over, 0.0 s"},
  };
  for (const BinaryCase& c : binaryCases) {
    // A copy for each row, so that one row's binary counts do not reach the next row or the text
    // checked after the loop.
    RunProgress binary = progress;
    binary.BinaryChanged = c.changed;
    binary.BinaryPassedOver = c.passedOver;
    EXPECT_EQ(SummaryText(binary, 0, std::chrono::seconds(0), false), c.text) << c.text;
  }
  EXPECT_EQ(FinishingJournalText(progress),
            "1 file searched, 56 with hits - finishing the undo journal");
}

TEST(RunReport, FailuresShowTheFirstTwentyAndCountTheRest) {
  std::vector<std::pair<std::string, std::string>> failures;
  for (int i = 0; i < 20; ++i) failures.emplace_back("/f" + std::to_string(i), "read-only");
  // The list holds only the 20 failures to show, and the total comes separately: 23 - 20 gives
  // "and 3 others".
  const std::string text = FailureText(failures, 23, false);
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this.
  EXPECT_EQ(text.rfind("23 files could not be changed:\n\n/f0: read-only\n/f1: read-only", 0), 0u)
      << text;
  EXPECT_NE(text.find("/f19: read-only\n\nand 3 others."), std::string::npos) << text;

  failures.resize(1);
  // The flag turns "changed" into "searched". With one failure listed out of one, nothing is left
  // over and the closing line is missing.
  EXPECT_EQ(FailureText(failures, 1, true), "1 file could not be searched:\n\n/f0: read-only");
  // The rest is counted from the entries really passed, not from a fixed twenty: 21 - 1 gives 20
  // others.
  const std::string many = FailureText(failures, 21, false);
  EXPECT_TRUE(many.ends_with("/f0: read-only\n\nand 20 others.")) << many;
}

TEST(RunReport, AnUndoSaysWhatItRestoredAndNamesWhatItLeftAlone) {
  UndoResult result;
  result.Restored = {"/a", "/b"};
  struct Case {
    UndoStatus status;
    std::size_t leftAlone;
    const char* text;
  };
  const Case cases[] = {
      {UndoStatus::Done, 0, "Undo: 2 files restored."},
      {UndoStatus::Done, 1, "Undo: 2 files restored, 1 left alone."},
      {UndoStatus::Stopped, 3, "Undo stopped: 2 files restored, 3 left alone; Ctrl+Z goes on."},
      {UndoStatus::AlreadyUndone, 0, "This run was undone already."},
      {UndoStatus::NothingToUndo, 0, "This run was undone already."},
      {UndoStatus::UnknownRun, 0, "This run is no longer kept: it cannot be undone."},
      {UndoStatus::LaterRunsConflict, 0, "Not undone: a later run changed some of its files."},
      {UndoStatus::Busy, 0, "Not undone: the run is in use by another program; try again."},
  };
  for (const Case& c : cases) {
    // Restored keeps its two files in each row, so the rows whose text has no number also show
    // that the count is left out for those statuses.
    result.Status = c.status;
    // Replaces the entries of the row before. Only their number matters to the summary, so they
    // can all be alike.
    result.LeftAlone.assign(c.leftAlone, LeftAloneFile{"/x", kChangedSinceRun});
    EXPECT_EQ(UndoSummaryText(result), c.text) << static_cast<int>(c.status);
  }
  result.Restored.resize(1);
  result.LeftAlone.clear();
  result.Status = UndoStatus::Done;
  EXPECT_EQ(UndoSummaryText(result), "Undo: 1 file restored.");
  result.Status = UndoStatus::Failed;
  // The text must quote the system's message for this error, here the one for ENOENT.
  result.Error = Failure::Of(ENOENT);
  EXPECT_EQ(UndoSummaryText(result),
            "Not undone: the run's journal cannot be read (No such file or directory).");

  std::vector<LeftAloneFile> files;
  // Unlike the failures above, all 23 files are passed in and LeftAloneText itself cuts the list:
  // /f0 to /f19 are shown and /f20 must not appear.
  for (int i = 0; i < 23; ++i) files.push_back({"/f" + std::to_string(i), kRemovedSinceRun});
  const std::string text = LeftAloneText(files);
  EXPECT_EQ(text.rfind("23 files were not restored:\n\n/f0: " + std::string(kRemovedSinceRun), 0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with("/f19: " + std::string(kRemovedSinceRun) + "\n\nand 3 others."))
      << text;
  EXPECT_EQ(text.find("/f20"), std::string::npos) << text;
  files.resize(1);
  EXPECT_EQ(LeftAloneText(files),
            "1 file was not restored:\n\n/f0: " + std::string(kRemovedSinceRun));

  // The work files of dead runs a run removed: the CLI's line for each, first twenty.
  std::vector<std::string> leftovers;
  for (int i = 0; i < 20; ++i) leftovers.push_back("/w" + std::to_string(i));
  // Here the caller has cut the list again and gives the total of 23 beside it.
  const std::string removed = LeftoversText(leftovers, 23);
  EXPECT_EQ(removed.rfind("/w0: removed, a work file left by an earlier run\n/w1: removed, ", 0),
            0u)
      << removed;
  EXPECT_TRUE(
      removed.ends_with("/w19: removed, a work file left by an earlier run\n\nand 3 others."))
      << removed;
  EXPECT_EQ(LeftoversText({"/w0"}, 1), "/w0: removed, a work file left by an earlier run");

  std::vector<std::string> conflicts;
  // One more than is shown: /c0 to /c19 are listed, and the single one left over needs the
  // singular "1 other".
  for (int i = 0; i < 21; ++i) conflicts.push_back("/c" + std::to_string(i));
  const std::string later = LaterRunConflictText(conflicts);
  EXPECT_EQ(
      later.rfind("A later run changed 21 files of this run; undo that run first:\n\n/c0\n", 0), 0u)
      << later;
  EXPECT_TRUE(later.ends_with("/c19\n\nand 1 other.")) << later;
}

}  // namespace
}  // namespace quillfen
