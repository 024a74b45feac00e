// The retention of the run journal: older runs go at the limits, oldest first, the summaries
// that stand for a scan of a folder only while they hold, and what killed runs leave.
#include "journal_fixture.h"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

using namespace quillfen::test::journal;


// Builds a run of one kept original of `bytes` bytes, begun at `startedNs`.
std::string MakeRun(const std::string& root, const TempTree& tree, const std::string& name,
                    std::size_t bytes, std::int64_t startedNs) {
  tree.File(name, "old" + std::string(bytes, 'x'));
  auto journal = StartRun(root, tree.Path(), "old", "new", startedNs);
  if (!journal) return {};
  const CommitOutcome run = CommitRun(*journal, {tree / name}, "old", "new");
  EXPECT_EQ(run.Changed.size(), 1u);
  const std::string id = journal->Id();
  journal->Close();
  return id;
}

TEST(Retention, OlderRunsGoAtTheLimitsOldestFirst) {
  const std::int64_t now = WallClockNs();
  struct Case {
    const char* Name;
    std::vector<std::int64_t> AgesDays;  // the runs, oldest first
    std::size_t Bytes;                   // kept per run
    RetentionLimits Limits;
    std::size_t Keep;                  // the index of the run being made, or npos
    std::vector<std::size_t> Dropped;  // indexes, oldest first
  };
  const std::size_t none = static_cast<std::size_t>(-1);
  RetentionLimits fewRuns;
  fewRuns.MaxRuns = 3;
  RetentionLimits small;
  small.MaxBytes = 3 * 64 * 1024 + 32 * 1024;  // room for three runs of 64 KiB
  RetentionLimits noShare;
  noShare.FreeSpaceShare = 0;
  const Case cases[] = {
      {"30 days is kept, 31 goes", {40, 31, 30, 1}, 1000, {}, none, {0, 1}},
      {"just under 30 days stays", {29, 29}, 1000, {}, none, {}},
      {"beyond the count", {5, 4, 3, 2, 1}, 1000, fewRuns, none, {0, 1}},
      {"at the count", {3, 2, 1}, 1000, fewRuns, none, {}},
      {"beyond the bytes", {5, 4, 3, 2, 1}, 64 * 1024 - 3, small, none, {0, 1}},
      {"the run being made stays although old", {40, 35, 1}, 1000, {}, 0, {1}},
      {"the run being made stays although over budget", {3, 2, 1}, 1000, noShare, 2, {0, 1}},
  };
  for (const Case& c : cases) {
    TempTree tree;
    Home home(false);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.AgesDays.size(); ++i) {
      // A millisecond apart, so that equal ages keep the order of the table.
      const std::int64_t started =
          now - c.AgesDays[i] * kDay + std::int64_t{1000000} * static_cast<std::int64_t>(i);
      ids.push_back(MakeRun(home.Root, tree, "f" + std::to_string(i), c.Bytes, started));
    }
    std::vector<std::string> expected;
    for (std::size_t index : c.Dropped) expected.push_back(ids[index]);
    const std::string keep = c.Keep == none ? "" : ids[c.Keep];
    EXPECT_EQ(Prune(home.Root, c.Limits, keep, now), expected) << c.Name;
    std::vector<std::string> left;
    for (const RunInfo& run : ListRuns(home.Root)) left.push_back(run.Id);
    std::vector<std::string> expectedLeft;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (std::find(c.Dropped.begin(), c.Dropped.end(), i) == c.Dropped.end()) {
        expectedLeft.push_back(ids[i]);
      }
    }
    std::reverse(expectedLeft.begin(), expectedLeft.end());
    EXPECT_EQ(left, expectedLeft) << c.Name;
    EXPECT_EQ(Names(home.Root).size(), expectedLeft.size()) << c.Name << ": leftovers";
  }
}


// What a run's end writes in its folder stands for scanning the folder only while it
// holds: a summary that is missing, stale (the folder changed since), torn or malformed
// counts as none, and the retention drops what a scan of every file would. In each row
// the oldest run's folder gets a file of 256 KiB more than the limits leave room for, so
// that a summary wrongly believed would keep a run that must go.
TEST(Retention, RunSummariesStandForTheScanOnlyWhileTheyHold) {
  const std::int64_t now = WallClockNs();
  auto overwrite = [](const std::string& path, const std::string& data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  };
  struct Case {
    const char* Name;
    bool Grows;  // the oldest folder gets the big file
    // Changes the summary; true when the folder's time is then set back to what the
    // summary records (so that only its content tells it is not to be believed).
    std::function<bool(const std::string& folder)> Spoil;
    bool Dropped;  // the oldest run goes
  };
  const std::string big(256 * 1024, 'b');
  const Case cases[] = {
      {"whole and current", false, [](const std::string&) { return false; }, false},
      {"stale: a file added since", true, [](const std::string&) { return false; }, true},
      {"missing (an older journal, a run killed before its end)", true,
       [](const std::string& folder) {
         unlink((folder + kSummaryName).c_str());
         return false;
       },
       true},
      {"only the leftover of a write killed before its rename", true,
       [&](const std::string& folder) {
         rename((folder + kSummaryName).c_str(), (folder + kSummaryBuildingName).c_str());
         return true;
       },
       true},
      {"torn", true,
       [](const std::string& folder) {
         EXPECT_EQ(truncate((folder + kSummaryName).c_str(), 20), 0);
         return true;
       },
       true},
      {"garbage", true,
       [&](const std::string& folder) {
         overwrite(folder + kSummaryName, std::string(33, '\xff'));
         return true;
       },
       true},
      {"framed, but claims no file", true,
       [&](const std::string& folder) {
         RunSummary lie;
         lie.Usage = 1;
         lie.FolderModifiedNs = now;
         overwrite(folder + kSummaryName, Frame(EncodeSummary(lie)));
         return true;
       },
       true},
      {"two records", true,
       [&](const std::string& folder) {
         RunSummary small;
         small.FilesChanged = 1;
         small.Usage = 1;
         small.FolderModifiedNs = now;
         overwrite(folder + kSummaryName,
                   Frame(EncodeSummary(small)) + Frame(EncodeSummary(small)));
         return true;
       },
       true},
  };
  for (const Case& c : cases) {
    TempTree tree;
    Home home(false);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 3; ++i) {
      ids.push_back(MakeRun(home.Root, tree, "f" + std::to_string(i), 1000,
                            now - static_cast<std::int64_t>(3 - i) * 1000000));
    }
    std::uint64_t total = 0;
    for (const std::string& id : ids) {
      const int folderFd = open((home.Root + id).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folderFd, 0);
      RunSummary summary;
      ASSERT_TRUE(ReadRunSummary(folderFd, summary)) << c.Name << ": the end of " << id;
      EXPECT_EQ(summary.FilesChanged, 1u) << c.Name;
      EXPECT_EQ(summary.Usage, FolderUsage(folderFd)) << c.Name;
      total += summary.Usage;
      close(folderFd);
    }
    const std::string oldest = home.Root + ids[0] + '/';
    const int folderFd = open(oldest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    RunSummary written;
    ASSERT_TRUE(ReadRunSummary(folderFd, written));
    if (c.Grows) overwrite(oldest + "9.orig", big);
    if (c.Spoil(oldest)) {
      const struct timespec times[2] = {{0, UTIME_OMIT},
                                        {static_cast<time_t>(written.FolderModifiedNs / 1000000000),
                                         static_cast<long>(written.FolderModifiedNs % 1000000000)}};
      ASSERT_EQ(futimens(folderFd, times), 0);
    }
    const std::uint64_t scanned = FolderUsage(folderFd);
    RunSummary after;
    EXPECT_EQ(ReadRunSummary(folderFd, after), !c.Grows) << c.Name;
    close(folderFd);
    // The listing counts the entries as reading them does.
    for (const RunInfo& run : ListRuns(home.Root)) {
      std::vector<JournalEntry> entries;
      ASSERT_TRUE(ReadEntries(run.Folder, entries));
      EXPECT_EQ(run.FilesChanged, entries.size()) << c.Name << ": " << run.Id;
    }
    RetentionLimits limits;
    limits.FreeSpaceShare = 1.0;
    limits.MaxBytes = total + 128 * 1024;  // all three as they were, not the big file too
    if (c.Grows) {
      ASSERT_GT(total - written.Usage + scanned, limits.MaxBytes) << c.Name << ": would not tell";
    }
    const std::vector<std::string> expected =
        c.Dropped ? std::vector<std::string>{ids[0]} : std::vector<std::string>{};
    EXPECT_EQ(Prune(home.Root, limits, "", now), expected) << c.Name;
  }
}


// An undo changes its run's folder: the summary is rewritten, whole and current, once
// the run is marked undone, and stands for the folder as it is then.
TEST(Retention, AnUndoneRunHasASummaryOfWhatIsLeft) {
  TempTree tree;
  Home home(false);
  const std::string id = MakeRun(home.Root, tree, "f", 100000, WallClockNs());
  ASSERT_EQ(UndoLatest(home.Root).Status, UndoStatus::Done);
  const int folderFd = open((home.Root + id).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folderFd, 0);
  RunSummary summary;
  EXPECT_TRUE(ReadRunSummary(folderFd, summary));
  EXPECT_EQ(summary.FilesChanged, 1u);
  EXPECT_EQ(summary.Usage, FolderUsage(folderFd));
  EXPECT_EQ(faccessat(folderFd, "1.orig", F_OK, AT_SYMLINK_NOFOLLOW), -1) << "put back";
  close(folderFd);
  const std::vector<RunInfo> runs = ListRuns(home.Root);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].Undone);
  EXPECT_EQ(runs[0].FilesChanged, 1u);
}


// What killed runs leave: a run that never recorded a file (its entries empty), and a
// folder still under its building name; an old leftover of a drop.
TEST(Retention, LeftoversOfKilledRunsGo) {
  TempTree tree;
  Home home(false);
  const std::int64_t now = WallClockNs();
  const std::string older = MakeRun(home.Root, tree, "a", 10, now - 2 * kDay);
  const std::string empty = MakeRun(home.Root, tree, "b", 10, now - kDay);
  const std::string newer = MakeRun(home.Root, tree, "c", 10, now - 1000);
  ASSERT_EQ(truncate((home.Root + empty + "/entries").c_str(), 0), 0);
  const struct timespec old[2] = {{now / 1000000000 - 3600, 0}, {now / 1000000000 - 3600, 0}};
  for (const char* name : {".new-stale", ".new-fresh", ".drop-x"}) {
    ASSERT_EQ(mkdir((home.Root + name).c_str(), 0700), 0);
    const int fd = open((home.Root + name + "/header").c_str(), O_WRONLY | O_CREAT, 0600);
    close(fd);
  }
  ASSERT_EQ(utimensat(AT_FDCWD, (home.Root + ".new-stale").c_str(), old, 0), 0);
  // Run folders whose header never reached the disk (a power cut before the run's first
  // flush): missing or cut off, they go once nobody holds them and they are a minute
  // old; a header that is there, whole, is a run's, even one that cannot be decoded.
  struct Headerless {
    const char* Name;
    bool HasHeader;
    std::string Header;
    bool Old;
    bool Held;
    bool Gone;
  };
  const std::string whole = Frame(EncodeHeader(RunHeader{}));
  const Headerless headerless[] = {
      {"20260101T000000.000001-1", false, "", true, false, true},
      {"20260101T000000.000002-1", true, "", true, false, true},
      {"20260101T000000.000003-1", true, whole.substr(0, whole.size() - 1), true, false, true},
      {"20260101T000000.000004-1", false, "", false, false, false},
      {"20260101T000000.000005-1", false, "", true, true, false},
      {"20260101T000000.000006-1", true, Frame("not a header"), true, false, false},
  };
  std::vector<int> held;
  std::vector<std::string> kept = {".new-fresh", older, newer};
  for (const Headerless& h : headerless) {
    SCOPED_TRACE(h.Name);
    const std::string folder = home.Root + h.Name;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (h.HasHeader) {
      ASSERT_TRUE(test_support::WriteFile(folder + "/header", h.Header));
    }
    ASSERT_TRUE(test_support::WriteFile(folder + "/entries", ""));
    if (h.Old) {
      ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
    }
    if (h.Held) {
      held.push_back(open(folder.c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
    }
    if (!h.Gone) kept.push_back(h.Name);
  }
  EXPECT_EQ(Prune(home.Root, {}, "", now), std::vector<std::string>{empty});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(home.Root), kept);
  for (const int fd : held) close(fd);
}


TEST(Retention, ARunAnotherProcessHoldsIsNotDropped) {
  TempTree tree;
  Home home(false);
  const std::string old = MakeRun(home.Root, tree, "a", 10, WallClockNs() - 40 * kDay);
  // As a live run or an undo in another process does: flock locks belong to the open
  // folder, so Prune's own open of it conflicts just as another process's would.
  const int fd = open((home.Root + old).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Prune(home.Root, {}, "", WallClockNs()), std::vector<std::string>{});
  close(fd);
  EXPECT_EQ(Prune(home.Root, {}, "", WallClockNs()), std::vector<std::string>{old});
}


// While a run is being made, the older runs that its end drops anyway go meanwhile, and
// only those: never the run itself, never a run another process holds, and a run being
// made that has recorded no file yet does not count (it leaves no folder if it never
// does). The ids come back from Stop; the Prune at the end then finds nothing more.
TEST(Retention, RunsTheEndWouldDropGoWhileTheRunIsMade) {
  const std::int64_t now = WallClockNs();
  struct Case {
    const char* Name;
    std::vector<std::int64_t> AgesDays;  // the older runs, oldest first
    std::size_t Bytes;                   // kept per older run
    RetentionLimits Limits;
    std::size_t RecordedBytes;  // the run being made keeps a file of this size; 0: none
    bool HoldOldest;            // another process holds the oldest run
    std::vector<std::size_t> Dropped;
  };
  RetentionLimits three;
  three.MaxRuns = 3;
  const Case cases[] = {
      {"beyond the count, the run being made counted",
       {5, 4, 3, 2},
       1000,
       three,
       1000,
       false,
       {0, 1}},
      {"the run being made has no file yet: not counted", {5, 4, 3, 2}, 1000, three, 0, false, {0}},
      {"beyond the age, at any count", {40, 31, 2}, 1000, {}, 0, false, {0, 1}},
      {"a held run stays, the next goes", {5, 4, 3, 2}, 1000, three, 1000, true, {1, 2}},
      {"within every limit nothing goes", {3, 2}, 1000, three, 1000, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempTree tree;
    Home home(false);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.AgesDays.size(); ++i) {
      const std::int64_t started =
          now - c.AgesDays[i] * kDay + std::int64_t{1000000} * static_cast<std::int64_t>(i);
      ids.push_back(MakeRun(home.Root, tree, "f" + std::to_string(i), c.Bytes, started));
    }
    int held = -1;
    if (c.HoldOldest) {
      held = open((home.Root + ids[0]).c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(held, 0);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    auto journal = StartRun(home.Root, tree.Path(), "old", "new");
    ASSERT_TRUE(journal);
    if (c.RecordedBytes > 0) {
      tree.File("made", "old" + std::string(c.RecordedBytes, 'y'));
      ASSERT_EQ(CommitRun(*journal, {tree / "made"}, "old", "new").Changed.size(), 1u);
    }
    std::vector<std::string> expected;
    for (std::size_t index : c.Dropped) expected.push_back(ids[index]);
    PruneAlongside pruning(home.Root, c.Limits, *journal);
    // Its passes come every 100 ms: the drops are there well within a few seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ListRuns(home.Root).size() > ids.size() + 1 - expected.size() &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // two more passes
    EXPECT_EQ(pruning.Stop(), expected);
    std::set<std::string> left;
    for (const RunInfo& run : ListRuns(home.Root)) left.insert(run.Id);
    EXPECT_EQ(left.count(journal->Id()), 1u) << "the run being made was dropped";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const bool dropped = std::find(c.Dropped.begin(), c.Dropped.end(), i) != c.Dropped.end();
      EXPECT_EQ(left.count(ids[i]), dropped ? 0u : 1u) << ids[i];
    }
    for (const std::string& name : Names(home.Root)) {
      EXPECT_NE(name.rfind(".drop-", 0), 0u) << "a drop left " << name;
    }
    journal->Close();
    if (held >= 0) close(held);
    // What is left is within the limits: the end's own Prune drops nothing more (a held
    // run aside, which it may drop once let go).
    if (!c.HoldOldest) {
      EXPECT_EQ(Prune(home.Root, c.Limits, c.RecordedBytes > 0 ? journal->Id() : "", now),
                std::vector<std::string>{});
    }
  }
}


// The originals the run keeps as it goes count against the bytes: nothing goes while the
// older runs and the run's start fit, the oldest go once what it keeps passes the limit.
TEST(Retention, WhatTheRunKeepsAsItGoesCountsAgainstTheBytes) {
  TempTree tree;
  Home home(false);
  const std::int64_t now = WallClockNs();
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    // 64 KiB kept, and a header and entries of a block each: 72 KiB a run.
    ids.push_back(
        MakeRun(home.Root, tree, "f" + std::to_string(i), 64 * 1024 - 3, now - (10 - i) * kDay));
  }
  RetentionLimits limits;
  limits.MaxBytes = 4 * 72 * 1024 + 12 * 1024;  // and the new run's header, not much more
  auto journal = StartRun(home.Root, tree.Path(), "old", "new");
  ASSERT_TRUE(journal);
  PruneAlongside pruning(home.Root, limits, *journal);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few passes
  EXPECT_EQ(ListRuns(home.Root).size(), 5u) << "dropped before the run kept anything";
  tree.File("made", "old" + std::string(128 * 1024, 'y'));
  ASSERT_EQ(CommitRun(*journal, {tree / "made"}, "old", "new").Changed.size(), 1u);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ListRuns(home.Root).size() > 3 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(pruning.Stop(), (std::vector<std::string>{ids[0], ids[1]}));
  journal->Close();
  EXPECT_EQ(Prune(home.Root, limits, journal->Id(), now), std::vector<std::string>{});
  EXPECT_EQ(ListRuns(home.Root).size(), 3u);
}


// Under a low limit of open descriptors the drops hold none while the run works (its
// jobs count on what is free: a run at 16 failed files with them): nothing goes early,
// Finish says the end's Prune is still to be made, and that Prune drops what must go.
TEST(Retention, UnderALowDescriptorLimitRunsGoOnlyAtTheEnd) {
  TempTree tree;
  Home home(false);
  const std::int64_t now = WallClockNs();
  const std::string old = MakeRun(home.Root, tree, "a", 10, now - 40 * kDay);
  bool ok = false;
  const std::string out = InChild(
      [] {
        const rlimit limit = {64, 64};
        return setrlimit(RLIMIT_NOFILE, &limit) == 0;
      },
      [&] {
        auto journal = StartRun(home.Root, tree.Path(), "old", "new");
        if (!journal) return std::string("no journal");
        PruneAlongside pruning(home.Root, {}, *journal);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string text = "runs " + std::to_string(ListRuns(home.Root).size());
        journal->Close();
        std::vector<std::string> dropped;
        text += pruning.Finish(dropped) ? " finished" : " left to the end";
        text += " dropped " + std::to_string(dropped.size());
        const std::vector<std::string> atTheEnd = Prune(home.Root, {}, "", now);
        text += " then " + (atTheEnd.size() == 1 ? atTheEnd[0] : std::string("?"));
        return text;
      },
      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, "runs 2 left to the end dropped 0 then " + old);
}

// A run the limits drop is out of the journal once Prune returns: one rename to a hidden
// name, with all its files; left for later, those go only with the cleaner.
TEST(Retention, ADroppedRunLeavesTheJournalAtOnceAndItsFilesGoWithTheCleaner) {
  TempTree tree;
  Home home(false);
  const std::int64_t now = WallClockNs();
  const std::string oldest = MakeRun(home.Root, tree, "a", 10, now - 3 * kDay);
  const std::string older = MakeRun(home.Root, tree, "b", 10, now - 2 * kDay);
  const std::string newest = MakeRun(home.Root, tree, "c", 10, now - kDay);
  RetentionLimits limits;
  limits.MaxRuns = 1;
  EXPECT_FALSE(DroppedRunsWaiting(home.Root));
  EXPECT_EQ(Prune(home.Root, limits, "", now, nullptr, DroppedFiles::Later),
            (std::vector<std::string>{oldest, older}));
  ASSERT_EQ(ListRuns(home.Root).size(), 1u);
  EXPECT_EQ(ListRuns(home.Root)[0].Id, newest);
  EXPECT_EQ(Names(home.Root), (std::vector<std::string>{".drop-" + oldest, ".drop-" + older, newest}));
  for (const std::string& id : {oldest, older}) {
    EXPECT_EQ(Names(home.Root + ".drop-" + id), Names(home.Root + newest)) << id << " is not whole";
  }
  EXPECT_TRUE(DroppedRunsWaiting(home.Root));
  // A Prune of the next run leaves them as they are.
  EXPECT_EQ(Prune(home.Root, limits, "", now, nullptr, DroppedFiles::Later),
            std::vector<std::string>{});
  EXPECT_EQ(Names(home.Root).size(), 3u);
  EXPECT_EQ(RemoveDroppedRuns(home.Root), CleanEnd::Done);
  EXPECT_EQ(Names(home.Root), std::vector<std::string>{newest});
  EXPECT_FALSE(DroppedRunsWaiting(home.Root));
}

// What a person or a program put where the cleaner looks, or in a dropped run's folder,
// makes it remove nothing that is not the journal's own.
TEST(Retention, TheCleanerRemovesOnlyWhatTheJournalMade) {
  TempTree tree;
  TempTree outside;
  Home home(false);
  outside.File("own/1.orig", "the user's");
  outside.File("own/header", "the user's");
  outside.File("linked.txt", "the user's");
  const std::int64_t now = WallClockNs();
  const std::string dropped = MakeRun(home.Root, tree, "a", 10, now - 2 * kDay);
  MakeRun(home.Root, tree, "b", 10, now - kDay);
  // A dropped run's folder with something of the user's in it.
  ASSERT_TRUE(test_support::WriteFile(home.Root + dropped + "/notes.txt", "the user's"));
  RetentionLimits limits;
  limits.MaxRuns = 1;
  ASSERT_EQ(Prune(home.Root, limits, "", now, nullptr, DroppedFiles::Later),
            std::vector<std::string>{dropped});
  struct Planted {
    const char* Name;
    std::function<void(const std::string& path)> Make;
    std::vector<std::string> Left;  // what stays in it ({} : nothing, the folder gone)
  };
  const std::string linkedFile = outside / "linked.txt";
  const Planted planted[] = {
      {".drop-link",
       [&](const std::string& path) {
         ASSERT_EQ(symlink((outside / "own").c_str(), path.c_str()), 0);
       },
       {"1.orig", "header"}},
      {".drop-foreign",
       [&](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_TRUE(test_support::WriteFile(path + "/notes.txt", "the user's"));
         ASSERT_EQ(mkdir((path + "/sub").c_str(), 0700), 0);
         ASSERT_TRUE(test_support::WriteFile(path + "/sub/1.orig", "the user's"));
         ASSERT_EQ(symlink(linkedFile.c_str(), (path + "/2.orig").c_str()), 0);
         ASSERT_EQ(symlink((outside / "own/header").c_str(), (path + "/header").c_str()), 0);
         ASSERT_EQ(mkfifo((path + "/3.orig").c_str(), 0600), 0);
         ASSERT_TRUE(test_support::WriteFile(path + "/x1.orig", "the user's"));
         ASSERT_TRUE(test_support::WriteFile(path + "/4.orig", "kept"));
       },
       {"2.orig", "3.orig", "header", "notes.txt", "sub", "x1.orig"}},
      {".drop-hardlink",
       [&](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(link(linkedFile.c_str(), (path + "/1.orig").c_str()), 0);
       },
       {}},
      {".drop-nobody",
       [&](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_TRUE(test_support::WriteFile(path + "/1.orig", "kept"));
         ASSERT_TRUE(test_support::WriteFile(path + "/header", "kept"));
         if (test_support::IsRoot()) {
           ASSERT_EQ(chown(path.c_str(), test_support::kNobody, test_support::kNogroup), 0);
         }
       },
       {"1.orig", "header"}},
  };
  for (const Planted& p : planted) p.Make(home.Root + p.Name);
  EXPECT_EQ(RemoveDroppedRuns(home.Root), CleanEnd::Done);
  for (const Planted& p : planted) {
    if (!test_support::IsRoot() && std::string(p.Name) == ".drop-nobody") continue;  // own folder
    EXPECT_EQ(Names(home.Root + p.Name), p.Left) << p.Name;
  }
  EXPECT_EQ(Names(home.Root + ".drop-" + dropped), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(Names(outside / "own"), (std::vector<std::string>{"1.orig", "header"}));
  std::string content;
  ASSERT_TRUE(test_support::ReadFile(linkedFile, content));
  EXPECT_EQ(content, "the user's");
  ASSERT_TRUE(test_support::ReadFile(outside / "own/header", content));
  EXPECT_EQ(content, "the user's");
}

// One cleaner at a time: another at work is left to it, or waited for; a stop ends the
// work between two files, and the next cleaner finishes it.
TEST(Retention, TheCleanerTakesTurnsAndStops) {
  TempTree tree;
  Home home(false);
  const std::int64_t now = WallClockNs();
  const std::string dropped = MakeRun(home.Root, tree, "a", 10, now - 2 * kDay);
  MakeRun(home.Root, tree, "b", 10, now - kDay);
  RetentionLimits limits;
  limits.MaxRuns = 1;
  ASSERT_EQ(Prune(home.Root, limits, "", now, nullptr, DroppedFiles::Later).size(), 1u);
  const std::vector<std::string> whole = Names(home.Root + ".drop-" + dropped);
  ASSERT_FALSE(whole.empty());
  const int other = open(home.Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_EQ(RemoveDroppedRuns(home.Root), CleanEnd::OtherCleaner);
  std::atomic<bool> stop{false};
  CleanOptions waiting;
  waiting.Stop = &stop;
  waiting.WaitTurn = true;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  EXPECT_EQ(RemoveDroppedRuns(home.Root, waiting), CleanEnd::Stopped);
  stopper.join();
  EXPECT_EQ(Names(home.Root + ".drop-" + dropped), whole);
  close(other);
  EXPECT_EQ(RemoveDroppedRuns(home.Root, waiting), CleanEnd::Stopped) << "stopped before a file";
  EXPECT_EQ(Names(home.Root + ".drop-" + dropped), whole);
  stop = false;
  EXPECT_EQ(RemoveDroppedRuns(home.Root, waiting), CleanEnd::Done);
  EXPECT_EQ(Names(home.Root).size(), 1u);
}

// A run's folder made by someone else than this user or the journal's owner is not the
// journal's to remove: the limits pass over it rather than hide what would then stay.
TEST(Retention, AFolderOfAnotherUserIsNeitherDroppedNorHidden) {
  if (!test_support::IsRoot()) GTEST_SKIP() << "needs root to give a folder away";
  TempTree tree;
  Home home(false);
  const std::int64_t now = WallClockNs();
  const std::string foreign = MakeRun(home.Root, tree, "a", 10, now - 3 * kDay);
  const std::string older = MakeRun(home.Root, tree, "b", 10, now - 2 * kDay);
  const std::string newest = MakeRun(home.Root, tree, "c", 10, now - kDay);
  ASSERT_EQ(chown((home.Root + foreign).c_str(), test_support::kNobody, test_support::kNogroup), 0);
  // Two kept: the foreign one, passed over, still counts.
  RetentionLimits limits;
  limits.MaxRuns = 2;
  EXPECT_EQ(Prune(home.Root, limits, "", now, nullptr, DroppedFiles::Later),
            std::vector<std::string>{older});
  EXPECT_EQ(Names(home.Root), (std::vector<std::string>{".drop-" + older, foreign, newest}));
  EXPECT_EQ(RemoveDroppedRuns(home.Root), CleanEnd::Done);
  EXPECT_EQ(Names(home.Root), (std::vector<std::string>{foreign, newest}));
}

}  // namespace
}  // namespace quillfen::test
