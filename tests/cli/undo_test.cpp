// quillfen-cli --undo and --runs over journals of runs the tests make, and the warning of
// a run whose journal cannot be written (the fixture: journal_runs.h).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "engine/journal/run_journal.h"
#include "journal_runs.h"

namespace quillfen::testing {
namespace {

using Fixture = JournalFixture;

// Takes a copy, so a caller can pass a list it still needs. The tests sort both sides before
// comparing because they do not depend on the order in which an undo reports its files.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Splits one line of --runs at its tabs. Empty fields are kept ("a\t\tb" gives "a", "" and "b"),
// and an empty line gives one empty field, so the result has at least one element.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // Without a further tab the length is npos, which makes substr run to the end of the line. The
    // last field is therefore stored before the loop returns.
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

const std::vector<std::string>& kChanged = kUndoTreeChanged;

TEST(Undo, TakesBackTheRunByteForByteWithInodesModesAndTimes) {
  Fixture fixture;
  MakeUndoTree(fixture.tree);
  const auto before = Snapshot(fixture.tree.Path());
  JournaledReplace(fixture.tree, kChanged, "hello", "bye");
  ASSERT_EQ(fixture.tree.Read("a.txt"), "bye world");

  const CliResult result = Cli({"--undo", "-y"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  std::vector<std::string> expected;
  for (const std::string& name : kChanged) expected.push_back(fixture.tree / name);
  EXPECT_EQ(Sorted(SplitPaths(result.Out)), Sorted(expected));
  EXPECT_EQ(result.Err, "quillfen-cli: 5 files restored.\n");
  // Kept by link: the original inodes themselves, with their times.
  EXPECT_EQ(Snapshot(fixture.tree.Path()), before);
}

TEST(Undo, TwoRunsAreTakenBackNewestFirstThenThereIsNoneLeft) {
  Fixture fixture;
  MakeUndoTree(fixture.tree);
  const auto before = Snapshot(fixture.tree.Path());
  JournaledReplace(fixture.tree, kChanged, "hello", "bye");
  JournaledReplace(fixture.tree, {"a.txt", "sub/b.txt"}, "bye", "ciao");
  ASSERT_EQ(fixture.tree.Read("sub/b.txt"), "ciao, ciao\nciao");

  CliResult result = Cli({"--undo", "-y", "-q"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Err, "");  // -q: no summary
  EXPECT_EQ(Sorted(SplitPaths(result.Out)),
            Sorted({fixture.tree / "a.txt", fixture.tree / "sub/b.txt"}));
  EXPECT_EQ(fixture.tree.Read("sub/b.txt"), "bye, bye\nbye");
  EXPECT_EQ(fixture.tree.Read("run.sh"), "#!/bin/sh\necho bye\n");

  result = Cli({"--undo", "-y"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(Snapshot(fixture.tree.Path()), before);

  result = Cli({"--undo", "-y"});
  EXPECT_EQ(result.Status, 1);
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err, "quillfen-cli: no run to undo.\n");
  EXPECT_EQ(Snapshot(fixture.tree.Path()), before);
}

TEST(Undo, FilesChangedOrRemovedSinceTheRunAreLeftAloneAndReported) {
  Fixture fixture;
  MakeUndoTree(fixture.tree);
  JournaledReplace(fixture.tree, kChanged, "hello", "bye");
  // Edited, removed, made read-only, and replaced by another file of the same content.
  fixture.tree.Write("a.txt", "bye world, edited");
  ASSERT_EQ(unlink((fixture.tree / "sub/b.txt").c_str()), 0);
  ASSERT_EQ(chmod((fixture.tree / "run.sh").c_str(), 0444), 0);
  const std::string other = fixture.tree.Read("private.txt");
  ASSERT_EQ(unlink((fixture.tree / "private.txt").c_str()), 0);
  fixture.tree.Write("private.txt", other);
  const auto after = Snapshot(fixture.tree.Path());

  const CliResult result = Cli({"--undo", "-y"});
  EXPECT_EQ(result.Status, 2);
  EXPECT_EQ(result.Out, fixture.tree / "sub/deeper/c.bin" + "\n");
  const std::string changed = ": changed since the run; left as it is\n";
  for (const std::string& line :
       {"quillfen-cli: " + fixture.tree / "a.txt" + changed,
        "quillfen-cli: " + fixture.tree / "sub/b.txt" + ": removed since the run; not restored\n",
        "quillfen-cli: " + fixture.tree / "run.sh" + changed,
        "quillfen-cli: " + fixture.tree / "private.txt" + changed}) {
    EXPECT_NE(result.Err.find(line), std::string::npos) << line << "in:\n" << result.Err;
  }
  EXPECT_TRUE(result.Err.ends_with("quillfen-cli: 1 file restored, 4 files left alone.\n"))
      << result.Err;
  EXPECT_EQ(fixture.tree.Read("sub/deeper/c.bin"), std::string("\0hello\0\xff", 9));
  // Everything else is as the other program left it.
  auto now = Snapshot(fixture.tree.Path());
  now.erase("sub/deeper/c.bin");
  auto expected = after;
  expected.erase("sub/deeper/c.bin");
  EXPECT_EQ(now, expected);
}

TEST(Undo, ARunNamedByItsIdIsRefusedWhileALaterRunChangedItsFiles) {
  Fixture fixture;
  MakeUndoTree(fixture.tree);
  const std::string first =
      JournaledReplace(fixture.tree, {"a.txt", "sub/b.txt", "run.sh"}, "hello", "bye");
  JournaledReplace(fixture.tree, {"sub/b.txt", "run.sh"}, "bye", "ciao");
  const auto between = Snapshot(fixture.tree.Path());

  CliResult result = Cli({"--undo=" + first, "-y"});
  EXPECT_EQ(result.Status, 2);
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err, "quillfen-cli: the run " + first +
                            " cannot be undone: a later run not undone changed 2 files of it; "
                            "undo that run first:\n"
                            "quillfen-cli: " +
                            fixture.tree / "run.sh" + "\n" +
                            "quillfen-cli: " + fixture.tree / "sub/b.txt" + "\n");
  EXPECT_EQ(Snapshot(fixture.tree.Path()), between);

  result = Cli({"--undo=20000101T000000.000000-1", "-y"});
  EXPECT_EQ(result.Status, 2);
  EXPECT_EQ(result.Err,
            "quillfen-cli: no kept run has the id 20000101T000000.000000-1 (see --runs).\n");
  EXPECT_EQ(Snapshot(fixture.tree.Path()), between);

  ASSERT_EQ(Cli({"--undo", "-y"}).Status, 0);  // the later run
  result = Cli({"--undo=" + first, "-y"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(fixture.tree.Read("sub/b.txt"), "hello, hello\nhello");
  result = Cli({"--undo=" + first, "-y"});
  EXPECT_EQ(result.Status, 1);
  EXPECT_EQ(result.Err, "quillfen-cli: the run " + first + " was undone already.\n");
}

TEST(Undo, AStoppedUndoLeavesEachFileWholeAndTheNextOneFinishesIt) {
  // SIGINT at a few moments of an undo of many files: each file is either put back or as
  // the run left it, and the next undo reaches the tree as it was before the run. Enough
  // files that the undo, which puts back thousands a second, is still under way at the
  // last moment.
  for (const int delayMs : {0, 3, 10, 30, 60}) {
    SCOPED_TRACE("SIGINT after " + std::to_string(delayMs) + " ms");
    Fixture fixture;
    std::vector<std::string> names;
    for (int i = 0; i < 1500; ++i) {
      names.push_back("d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt");
      fixture.tree.Write(names.back(), "hello " + std::to_string(i));
    }
    const auto before = Snapshot(fixture.tree.Path());
    JournaledReplace(fixture.tree, names, "hello", "bye");
    const auto replaced = Snapshot(fixture.tree.Path());

    CliLaunch launch;
    launch.Args = {"--undo", "-y", "-q"};
    CliProcess process(launch);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(process.Pid(), SIGINT);
    const CliResult stopped = process.Wait();
    // 130, or killed by the signal before the handler was in place (nothing done yet), or
    // 0 when the undo was over before the signal came (then it put back every file).
    ASSERT_TRUE(stopped.Status == 130 || stopped.Status == 1000 + SIGINT || stopped.Status == 0)
        << stopped.Status;
    if (stopped.Status == 0) {
      EXPECT_EQ(Snapshot(fixture.tree.Path()), before);
      EXPECT_EQ(SplitPaths(stopped.Out).size(), names.size());
    }
    const std::vector<std::string> restored = SplitPaths(stopped.Out);
    const auto between = Snapshot(fixture.tree.Path());
    for (const auto& [name, state] : between) {
      if (state != before.at(name)) {
        EXPECT_EQ(state, replaced.at(name)) << name;
      }
    }
    for (const std::string& path : restored) {  // what it says it put back, it did
      const std::string name = path.substr(fixture.tree.Path().size() + 1);
      EXPECT_EQ(between.at(name), before.at(name)) << name;
    }

    const CliResult again = Cli({"--undo", "-y", "-q"});
    // 1 when the first undo had reached every file before it looked at the stop.
    EXPECT_TRUE(again.Status == 0 || again.Status == 1) << again.Status << again.Err;
    EXPECT_EQ(Snapshot(fixture.tree.Path()), before);
  }
}

// A run killed before its first file holds nothing to take back: --undo passes over it
// to the run before it, as the engine does (it once took the empty run, said "0 files
// restored", and left the real run applied). A run whose header is damaged is listed as
// damaged, refused as the latest, and undone by its id.
TEST(Undo, EmptyAndDamagedRunsAreNeverTakenBlindly) {
  Fixture fixture;
  MakeUndoTree(fixture.tree);
  const auto before = Snapshot(fixture.tree.Path());
  const std::string real = JournaledReplace(fixture.tree, kChanged, "hello", "bye");
  // What a run killed before its first file leaves: its folder with its header only.
  const std::string empty = fixture.Root() + real + "9/";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  {
    std::ifstream in(fixture.Root() + real + "/header", std::ios::binary);
    std::ofstream out(empty + "header", std::ios::binary);
    out << in.rdbuf();
  }
  std::vector<std::string> runs = SplitPaths(Cli({"--runs"}).Out);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(Fields(runs[0])[5], "0 files");
  CliResult result = Cli({"--undo", "-y"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Err, "quillfen-cli: 5 files restored.\n");
  EXPECT_EQ(Snapshot(fixture.tree.Path()), before);

  // A later run's header damaged: refused as the latest, listed as damaged.
  const std::string later = JournaledReplace(fixture.tree, {"a.txt"}, "hello", "ciao");
  const std::string header = fixture.Root() + later + "/header";
  std::string text;
  {
    std::ifstream in(header, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  text[text.size() / 2] = static_cast<char>(text[text.size() / 2] ^ 1);
  std::ofstream(header, std::ios::binary | std::ios::trunc) << text;
  runs = SplitPaths(Cli({"--runs"}).Out);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(Fields(runs[0])[0], later);
  EXPECT_EQ(Fields(runs[0])[5], "1 file");
  EXPECT_EQ(Fields(runs[0])[6], "not undone, damaged: its header cannot be read");
  result = Cli({"--undo", "-y"});
  EXPECT_EQ(result.Status, 2);
  EXPECT_NE(result.Err.find("is damaged: its header cannot be read"), std::string::npos)
      << result.Err;
  EXPECT_EQ(fixture.tree.Read("a.txt"), "ciao world");
  result = Cli({"--undo=" + later, "-y"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(Snapshot(fixture.tree.Path()), before);
}

// A file that fails after its entry was written (an append-only file refuses its
// rename) gets its entry withdrawn: the run counts the files it changed, and so does
// its undo (it once said 3 of a run that changed 2).
TEST(Undo, AFileThatFailedAfterItsEntryIsNotCounted) {
  Fixture fixture;
  fixture.tree.Write("a", "foo 1\n");
  fixture.tree.Write("b", "foo 2\n");
  fixture.tree.Write("c", "foo 3\n");
  int status = 0;
  Shell(fixture.tree.Path(), "chattr +a b", status);
  if (status != 0) GTEST_SKIP() << "no append-only files here";
  const CliResult run = Cli({"-y", "-d", fixture.tree.Path(), "foo", "bar"});
  Shell(fixture.tree.Path(), "chattr -a b", status);
  ASSERT_EQ(run.Status, 2) << run.Err;
  EXPECT_EQ(fixture.tree.Read("b"), "foo 2\n");
  const std::vector<std::string> runs = SplitPaths(Cli({"--runs"}).Out);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Fields(runs[0])[5], "2 files");
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.Status, 0) << undo.Err;
  EXPECT_EQ(undo.Err, "quillfen-cli: 2 files restored.\n");
  EXPECT_EQ(fixture.tree.Read("a"), "foo 1\n");
  EXPECT_EQ(fixture.tree.Read("c"), "foo 3\n");
}

// The same file system mounted again with another device number, as btrfs does at each
// mount and as a tree mounted after another file system gets: the undo knows its files
// by their path and everything but the device, and takes the run back whole (it once
// found every file "changed since the run"). An image mounted through a loop device,
// then again through another one while the first is kept busy.
TEST(Undo, ATreeMountedAgainUnderAnotherDeviceNumberIsUndone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  Fixture fixture;
  int status = 0;
  const std::string dir = fixture.tree.Path();
  Shell(dir, "truncate -s 16M image && truncate -s 1M busy && mkfs.ext4 -q -F image && "
             "mkdir mnt && mount -o loop image mnt",
        status);
  if (status != 0) GTEST_SKIP() << "no loop mounts here";
  struct Unmount {
    std::string Dir;
    std::string Busy;
    ~Unmount() {
      int ignored = 0;
      Shell(Dir, "umount mnt 2>/dev/null; [ -n \"" + Busy + "\" ] && losetup -d " + Busy, ignored);
    }
  } unmount{dir, ""};
  const std::string mnt = dir + "/mnt";
  for (int i = 0; i < 5; ++i) {
    std::ofstream(mnt + "/f" + std::to_string(i) + ".txt") << "hello " << i << "\n";
  }
  struct stat first;
  ASSERT_EQ(stat(mnt.c_str(), &first), 0);
  CliResult run = Cli({"-y", "-q", "-d", mnt, "hello", "bye"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Unmounted, a loop device taken meanwhile, and mounted again through another one.
  std::string busy = Shell(dir, "umount mnt && losetup -f --show busy", status);
  ASSERT_EQ(status, 0) << busy;
  busy.erase(busy.find_last_not_of("\n") + 1);
  unmount.Busy = busy;
  const std::string again = Shell(dir, "mount -o loop image mnt", status);
  ASSERT_EQ(status, 0) << again;
  struct stat second;
  ASSERT_EQ(stat(mnt.c_str(), &second), 0);
  if (second.st_dev == first.st_dev) GTEST_SKIP() << "the same device number again";
  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.Status, 0) << undo.Err;
  EXPECT_EQ(undo.Err, "quillfen-cli: 5 files restored.\n");
  for (int i = 0; i < 5; ++i) {
    std::ifstream in(mnt + "/f" + std::to_string(i) + ".txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "hello " + std::to_string(i) + "\n") << i;
  }
}

TEST(Runs, ListsTheKeptRunsNewestFirstAndSaysWhichAreUndone) {
  Fixture fixture;
  CliResult result = Cli({"--runs"});
  EXPECT_EQ(result.Status, 0);  // nothing kept yet: no folder either
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err, "");

  MakeUndoTree(fixture.tree);
  const std::string first = JournaledReplace(fixture.tree, kChanged, "hello", "bye");
  const std::string second = JournaledReplace(fixture.tree, {"a.txt"}, "bye", "tab\there\\");
  result = Cli({"--runs"});
  EXPECT_EQ(result.Status, 0);
  std::vector<std::string> lines = SplitPaths(result.Out);
  ASSERT_EQ(lines.size(), 2u) << result.Out;
  const std::vector<std::string> newest = Fields(lines[0]);
  const std::vector<std::string> older = Fields(lines[1]);
  ASSERT_EQ(newest.size(), 7u) << lines[0];
  ASSERT_EQ(older.size(), 7u) << lines[1];
  EXPECT_EQ(newest[0], second);
  EXPECT_EQ(older[0], first);
  EXPECT_EQ(newest[1].size(), std::string("2026-12-22 10:15:00").size()) << newest[1];
  EXPECT_EQ(newest[2], fixture.Dir());
  EXPECT_EQ(newest[3], "bye");
  EXPECT_EQ(newest[4], "tab\\there\\\\");
  EXPECT_EQ(newest[5], "1 file");
  EXPECT_EQ(older[3], "hello");
  EXPECT_EQ(older[5], "5 files");
  EXPECT_EQ(newest[6], "not undone");

  ASSERT_EQ(Cli({"--undo", "-y"}).Status, 0);
  lines = SplitPaths(Cli({"--runs"}).Out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fields(lines[0])[6], "undone");
  EXPECT_EQ(Fields(lines[1])[6], "not undone");
}

TEST(Undo, WithoutATerminalOnlyYesTakesARunBack) {
  Fixture fixture;
  MakeUndoTree(fixture.tree);
  JournaledReplace(fixture.tree, {"a.txt"}, "hello", "bye");
  CliResult result = Cli({"--undo"});
  EXPECT_EQ(result.Status, 2);
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err,
            "quillfen-cli: no terminal to confirm the undo on; give --yes to undo without "
            "asking.\n");
  EXPECT_EQ(fixture.tree.Read("a.txt"), "bye world");
  EXPECT_EQ(Fields(SplitPaths(Cli({"--runs"}).Out).at(0))[6], "not undone");

  result = Cli({"--undo", "--yes", "--null"});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Out, fixture.tree / "a.txt" + std::string(1, '\0'));
  EXPECT_EQ(fixture.tree.Read("a.txt"), "hello world");
}

TEST(Undo, WrongCombinationsAreRefusedInOneLine) {
  struct Case {
    std::vector<std::string> Args;
    const char* Err;
  };
  const Case kCases[] = {
      {{"--undo", "hello"}, "quillfen-cli: --undo takes no FIND or REPLACE text.\n"},
      {{"--undo", "-y", "hello", "bye"}, "quillfen-cli: --undo takes no FIND or REPLACE text.\n"},
      {{"--runs", "hello"}, "quillfen-cli: --runs takes no FIND or REPLACE text.\n"},
      {{"--undo", "--runs"}, "quillfen-cli: --undo and --runs cannot be used together.\n"},
      {{"--undo="}, "quillfen-cli: --undo= needs the id of a run (see --runs).\n"},
      {{"--undo", "-d", "/tmp"}, "quillfen-cli: --undo cannot be used with --directory.\n"},
      {{"--undo", "-f", "*.txt"}, "quillfen-cli: --undo cannot be used with --filter.\n"},
      {{"--undo", "-n"}, "quillfen-cli: --undo cannot be used with --no-recurse.\n"},
      {{"--undo", "-o"}, "quillfen-cli: --undo cannot be used with --only-find.\n"},
      {{"--undo", "--dry-run"}, "quillfen-cli: --undo cannot be used with --dry-run.\n"},
      {{"--undo", "-j", "2"}, "quillfen-cli: --undo cannot be used with --jobs.\n"},
      {{"--undo", "--exclude-dir=x"}, "quillfen-cli: --undo cannot be used with --exclude-dir.\n"},
      {{"--runs", "-y"}, "quillfen-cli: --runs cannot be used with --yes.\n"},
      {{"--runs", "-0"}, "quillfen-cli: --runs cannot be used with --null.\n"},
      {{"--runs", "-q"}, "quillfen-cli: --runs cannot be used with --quiet.\n"},
      {{"--runs", "-d", "/tmp"}, "quillfen-cli: --runs cannot be used with --directory.\n"},
  };
  Fixture fixture;
  MakeUndoTree(fixture.tree);
  JournaledReplace(fixture.tree, {"a.txt"}, "hello", "bye");
  const auto before = Snapshot(fixture.tree.Path());
  for (const Case& row : kCases) {
    std::string name;
    for (const std::string& arg : row.Args) name += arg + " ";
    const CliResult result = Cli(row.Args);
    EXPECT_EQ(result.Status, 2) << name;
    EXPECT_EQ(result.Out, "") << name;
    EXPECT_EQ(result.Err, row.Err) << name;
  }
  EXPECT_EQ(Snapshot(fixture.tree.Path()), before);
  EXPECT_EQ(Fields(SplitPaths(Cli({"--runs"}).Out).at(0))[6], "not undone");
}

TEST(Journal, AReplaceWhoseJournalCannotBeWrittenSaysSoFirstAndStillReplaces) {
  // A state folder that is a plain file cannot hold a journal, whoever runs the test.
  Fixture fixture;
  const std::string file = fixture.state / "file";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program meets it.
  std::ofstream(file) << "x";
  // Replaces the state folder set by the fixture. Creating anything below a plain file fails with
  // "Not a directory", the reason the warning quotes.
  StateHome unwritable(file);
  const std::string warning =
      "quillfen-cli: This run cannot be undone: its journal cannot be written (Not a "
      "directory).\n";
  struct Case {
    std::vector<std::string> Args;
    int Status;
    bool Warned;
    const char* Content;
  };
  // The rows share one file and build on each other: the first turns hello into bye, the second
  // turns it back, and the rest must leave it alone. A run without a hit still warns, since the
  // journal is tried before the search; -o and --dry-run change nothing and do not warn.
  const Case kCases[] = {
      {{"-y", "hello", "bye"}, 0, true, "bye world"},
      {{"-y", "-q", "bye", "hello"}, 0, true, "hello world"},
      {{"-y", "-q", "-j", "1", "missing", "x"}, 1, true, "hello world"},
      {{"-o", "hello"}, 0, false, "hello world"},
      {{"--dry-run", "hello", "bye"}, 0, false, "hello world"},
      {{"hello", "bye"}, 2, true, "hello world"},  // no terminal: refused after the warning
  };
  fixture.tree.Write("a.txt", "hello world");
  for (const Case& row : kCases) {
    std::vector<std::string> args = {"-d", fixture.tree.Path()};
    args.insert(args.end(), row.Args.begin(), row.Args.end());
    std::string name;
    for (const std::string& arg : row.Args) name += arg + " ";
    const CliResult result = Cli(args);
    EXPECT_EQ(result.Status, row.Status) << name << result.Err;
    // A match at position 0 means that the warning comes before any other message.
    EXPECT_EQ(result.Err.rfind(warning, 0) == 0, row.Warned) << name << result.Err;
    // Searching from behind the warning finds a second copy, so it is given once. When Err is
    // shorter than that, find returns npos and the check holds.
    EXPECT_EQ(result.Err.find("cannot be undone", warning.size()), std::string::npos)
        << name << result.Err;
    EXPECT_EQ(fixture.tree.Read("a.txt"), row.Content) << name;
  }
}

TEST(Journal, TheLimitsComeFromQuillfenIni) {
  // Four runs kept; a run with the limit at two (here one that changes nothing, which
  // keeps no run of its own) leaves the newest two.
  Fixture fixture;
  MakeUndoTree(fixture.tree);
  std::vector<std::string> ids;
  std::string previous = "hello";
  for (const char* text : {"bye", "ciao", "salut", "hola"}) {
    ids.push_back(JournaledReplace(fixture.tree, {"a.txt"}, previous, text));
    previous = text;
  }
  TempTree config;
  config.Write("Quillfen.ini", "[Undo]\nKeepRuns=2\n");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  const CliResult result = Cli({"-y", "-d", fixture.tree.Path(), "nowhere", "x"});
  if (old != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_EQ(result.Status, 1) << result.Err;
  const std::vector<std::string> lines = SplitPaths(Cli({"--runs"}).Out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fields(lines[0])[0], ids[3]);
  EXPECT_EQ(Fields(lines[1])[0], ids[2]);
  EXPECT_EQ(config.Read("Quillfen.ini"), "[Undo]\nKeepRuns=2\n");  // read, never written
}

}  // namespace
}  // namespace quillfen::testing
