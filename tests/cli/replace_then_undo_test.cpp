// Replace runs of quillfen-cli itself keep their journal, and --undo takes them back:
// byte for byte at every job count, after a kill -9 at any moment, within the limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "engine/journal/run_journal.h"
#include "journal_runs.h"
#include "tests/support/files.h"

namespace quillfen::testing {
namespace {

// The entries of a snapshot a run may leave behind when it is killed (its hidden work
// files) are not the user's files.
std::map<std::string, FileState> UserFiles(const std::string& root) {
  std::map<std::string, FileState> files = Snapshot(root);
  for (auto it = files.begin(); it != files.end();) {
    const std::size_t slash = it->first.rfind('/');
    const char first = it->first[slash == std::string::npos ? 0 : slash + 1];
    it = first == '.' ? files.erase(it) : std::next(it);
  }
  return files;
}

// The undo tests' tree, with a file that becomes empty, a large one and many small ones.
void MakeMixedTree(const TempTree& tree) {
  MakeUndoTree(tree);
  tree.Write("empty-replace.txt", "hello");
  std::string large;
  for (int i = 0; i < 40000; ++i) large += "line " + std::to_string(i) + " hello\n";
  tree.Write("sub/large.txt", large);
  for (int i = 0; i < 60; ++i) tree.Write("many/f" + std::to_string(i) + ".txt", "x hello y");
}

TEST(CliJournal, ReplaceThenUndoGivesTheTreeBackAtEveryJobCount) {
  for (const char* jobs : {"1", "4", "0"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    JournalFixture fixture;
    const TempTree& tree = fixture.tree;
    MakeMixedTree(tree);
    const auto before = Snapshot(tree.Path());
    std::vector<std::string> args = {"-y", "-q", "-d", tree.Path(), "hello", ""};
    if (std::string(jobs) != "0") args.insert(args.begin(), {"-j", jobs});
    CliResult result = Cli(args);
    ASSERT_EQ(result.Status, 0) << result.Err;
    const std::size_t changed = SplitPaths(result.Out).size();
    ASSERT_EQ(tree.Read("a.txt"), " world");

    const std::vector<RunInfo> runs = ListRuns(DefaultJournalRoot());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].FilesChanged, changed);
    EXPECT_EQ(runs[0].Header.StartDirectory, tree.Path() + "/");
    EXPECT_EQ(runs[0].Header.FindText, "hello");

    result = Cli({"--undo", "-y"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(SplitPaths(result.Out).size(), changed);
    EXPECT_EQ(Snapshot(tree.Path()), before);  // inodes, modes and times too
  }
}

TEST(CliJournal, BothNamesOfAHardLinkedFileComeBackWhicheverWereChanged) {
  // Two names of one inode, with other files so that they share a batch. Each name is
  // either changed or, reported, left as it was; the undo gives back the tree's content.
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    JournalFixture fixture;
    const TempTree& tree = fixture.tree;
    tree.Write("linked.txt", "hello from both names");
    tree.Write("sub/nohit.txt", "nothing");
    ASSERT_EQ(link((tree / "linked.txt").c_str(), (tree / "sub/other-name.txt").c_str()), 0);
    for (int i = 0; i < 60; ++i) tree.Write("many/f" + std::to_string(i) + ".txt", "x hello");
    CliResult result = Cli({"-j", jobs, "-y", "-q", "-d", tree.Path(), "hello", "bye"});
    EXPECT_TRUE(result.Status == 0 || result.Status == 2) << result.Err;
    for (const char* name : {"linked.txt", "sub/other-name.txt"}) {
      const std::string content = tree.Read(name);
      const bool reported = result.Err.find(tree / name + ": ") != std::string::npos;
      EXPECT_EQ(content, reported ? "hello from both names" : "bye from both names") << name;
    }
    result = Cli({"--undo", "-y", "-q"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(tree.Read("linked.txt"), "hello from both names");
    EXPECT_EQ(tree.Read("sub/other-name.txt"), "hello from both names");
    EXPECT_EQ(tree.Read("many/f7.txt"), "x hello");
  }
}

// With its journal on another file system (kept by copies), an undo gives back every
// file, a sparse file with its holes and two names of one file as one file.
TEST(CliJournal, AcrossFileSystemsHolesStayHolesAndLinkedNamesStayOneFile) {
  TempTree tree;
  const std::string state = test_support::MakeTemporaryDirectory("/dev/shm", "quillfen-state-");
  if (state.empty()) GTEST_SKIP() << "no /dev/shm here";
  struct stat treeInfo, stateInfo;
  ASSERT_EQ(stat(tree.Path().c_str(), &treeInfo), 0);
  ASSERT_EQ(stat(state.c_str(), &stateInfo), 0);
  if (treeInfo.st_dev == stateInfo.st_dev) {
    test_support::RemoveTree(state);
    GTEST_SKIP() << "no second file system for the journal here";
  }
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    StateHome home(state);
    tree.Write("sub/nohit.txt", "nothing");
    // Enough copies that jobs flush them while others make theirs (a copy's identity was
    // once read from a descriptor another job had closed, and its undo refused it).
    for (int i = 0; i < 300; ++i) tree.Write("many/f" + std::to_string(i) + ".txt", "x hello");
    tree.Write("linked.txt", "hello from both names");
    ASSERT_EQ(link((tree / "linked.txt").c_str(), (tree / "sub/other-name.txt").c_str()), 0);
    {
      const int fd = open((tree / "sparse.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, "hello", 5, 0), 5);
      ASSERT_EQ(pwrite(fd, "hello", 5, off_t{3} << 20), 5);
      ASSERT_EQ(ftruncate(fd, off_t{5} << 20), 0);
      close(fd);
    }
    struct stat sparse;
    ASSERT_EQ(stat((tree / "sparse.bin").c_str(), &sparse), 0);
    ASSERT_LT(sparse.st_blocks, 512) << "no holes on this disk";
    CliResult result = Cli({"-j", jobs, "-y", "-q", "-d", tree.Path(), "hello", "bye"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(tree.Read("sub/other-name.txt"), "bye from both names");
    result = Cli({"--undo", "-y", "-q"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    struct stat one, other, back;
    ASSERT_EQ(stat((tree / "linked.txt").c_str(), &one), 0);
    ASSERT_EQ(stat((tree / "sub/other-name.txt").c_str(), &other), 0);
    EXPECT_EQ(one.st_ino, other.st_ino);
    EXPECT_EQ(one.st_nlink, 2u);
    EXPECT_EQ(tree.Read("linked.txt"), "hello from both names");
    ASSERT_EQ(stat((tree / "sparse.bin").c_str(), &back), 0);
    EXPECT_EQ(back.st_size, off_t{5} << 20);
    EXPECT_LE(back.st_blocks, sparse.st_blocks + 128) << "the holes were filled";
    const std::string content = tree.Read("sparse.bin");
    EXPECT_EQ(content.substr(0, 5), "hello");
    EXPECT_EQ(content.substr(std::size_t{3} << 20, 5), "hello");
    EXPECT_EQ(tree.Read("many/f123.txt"), "x hello");
    for (const char* name : {"linked.txt", "sub/other-name.txt", "sparse.bin"}) {
      unlink((tree / name).c_str());
    }
  }
  test_support::RemoveTree(state);
}

TEST(CliJournal, OnlyReplacingRunsThatChangeFilesKeepARun) {
  JournalFixture fixture;
  const TempTree& tree = fixture.tree;
  tree.Write("a.txt", "hello world");
  struct Case {
    std::vector<std::string> Args;
    std::size_t Runs;  // kept afterwards
  };
  const Case kCases[] = {
      {{"-o", "hello"}, 0},         {{"--dry-run", "hello", "bye"}, 0},
      {{"-y", "absent", "bye"}, 0}, {{"hello", "bye"}, 0},  // refused: no terminal
      {{"-y", "hello", "bye"}, 1},  {{"-y", "bye", "hello"}, 2},
  };
  for (const Case& row : kCases) {
    std::vector<std::string> args = {"-d", tree.Path()};
    args.insert(args.end(), row.Args.begin(), row.Args.end());
    const CliResult result = Cli(args);
    EXPECT_EQ(result.Err.find("cannot be undone"), std::string::npos) << result.Err;
    EXPECT_EQ(ListRuns(DefaultJournalRoot()).size(), row.Runs) << row.Args[0];
  }
}

TEST(CliJournal, TheLimitsOfQuillfenIniApplyAtTheEndOfEachRun) {
  JournalFixture fixture;
  const TempTree& tree = fixture.tree;
  TempTree config;
  config.Write("Quillfen.ini", "[Init]\nNotePad=/bin/ed\n[Undo]\nKeepRuns=2\n");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  tree.Write("a.txt", "t0");
  for (int i = 0; i < 4; ++i) {
    const CliResult result =
        Cli({"-y", "-q", "-d", tree.Path(), "t" + std::to_string(i), "t" + std::to_string(i + 1)});
    EXPECT_EQ(result.Status, 0) << result.Err;
  }
  if (old != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  const std::vector<RunInfo> runs = ListRuns(DefaultJournalRoot());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Header.FindText, "t3");
  EXPECT_EQ(runs[1].Header.FindText, "t2");
  EXPECT_EQ(config.Read("Quillfen.ini"), "[Init]\nNotePad=/bin/ed\n[Undo]\nKeepRuns=2\n");
}

TEST(CliJournal, AReplaceKilledAtAnyMomentIsTakenBackWhole) {
  // kill -9 at moments spread over a run of a few hundred files; then an undo gives back
  // every file the run changed, and nothing else changes.
  std::mt19937 random(20261222);
  for (int round = 0; round < 8; ++round) {
    JournalFixture fixture;
    const TempTree& tree = fixture.tree;
    for (int i = 0; i < 300; ++i) {
      tree.Write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                 std::string(static_cast<std::size_t>(i * 37 % 5000), 'x') + " hello " +
                     std::to_string(i));
    }
    tree.Write("nohit.txt", "nothing");
    const auto before = UserFiles(tree.Path());
    const int delayUs = std::uniform_int_distribution<int>(0, 120000)(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(delayUs) +
                 " us");
    CliLaunch launch;
    launch.Args = {"-y", "-q", "-d", tree.Path(), "hello", "bye"};
    CliProcess process(launch);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    kill(process.Pid(), SIGKILL);
    process.Wait();

    const CliResult undo = Cli({"--undo", "-y", "-q"});
    // 1: killed before its journal held a file (nothing was changed either).
    EXPECT_TRUE(undo.Status == 0 || undo.Status == 1) << undo.Status << undo.Err;
    EXPECT_EQ(UserFiles(tree.Path()), before);
  }
}

}  // namespace
}  // namespace quillfen::testing
