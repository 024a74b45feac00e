// The shared helpers the other tests stand on: a removal that follows a link or stops
// at a locked directory, or a child whose output is cut or whose status is misread,
// would make every test above them lie.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/tree.h"

namespace quillfen::test_support {
namespace {

TEST(SupportFiles, RemoveTreeTakesLockedAndDeepDirectoriesButNeverFollowsALink) {
  TempTree outside;
  outside.Write("keep/precious.txt", "mine");
  // Kept outside the block: the tree's destructor, which does the removal, runs at its end, before
  // the checks.
  std::string removed;
  {
    TempTree tree;
    removed = tree.Path();
    tree.Write("locked/inner/file.txt", "x");
    // Inner first: once the outer directory is locked, an ordinary user can no longer reach what
    // is below it.
    ASSERT_EQ(chmod((tree / "locked/inner").c_str(), 0), 0);
    ASSERT_EQ(chmod((tree / "locked").c_str(), 0), 0);
    std::string deep = tree.Path();
    // Each turn adds 121 bytes, so 40 turns make 4840, where Linux's PATH_MAX is 4096.
    for (int i = 0; i < 40; ++i) deep += "/" + std::string(120, 'd');  // past PATH_MAX
    // MakeParents leaves out the last component, so the final '/' is needed to have the deepest
    // directory made too.
    MakeParents(deep + "/");
    ASSERT_EQ(symlink(outside.Path().c_str(), (tree / "link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "keep").c_str(), (tree / "dirlink").c_str()), 0);
  }
  EXPECT_FALSE(Exists(removed));
  EXPECT_EQ(outside.Read("keep/precious.txt"), "mine");
}

TEST(SupportFiles, WritesAndReadsEveryByteAndReportsWhatItCannotDo) {
  TempTree tree;
  const std::string big(3 * 65536 + 7, '\0');
  struct Case {
    const char* Name;
    // The binary case passes its length of 5, since a string built from the bare literal would end
    // at the first NUL.
    std::string Bytes;
  } cases[] = {{"empty", ""}, {"binary with NULs", std::string("a\0b\r\n", 5)}, {"big", big}};
  for (const Case& c : cases) {
    const std::string path = tree / c.Name;
    ASSERT_TRUE(WriteFile(path, c.Bytes)) << c.Name;
    // Old content shows that ReadFile replaces the string, even for the empty file; below, a
    // failed read must clear it.
    std::string back = "stale";
    EXPECT_TRUE(ReadFile(path, back)) << c.Name;
    EXPECT_EQ(back, c.Bytes) << c.Name;
  }
  std::string back = "stale";
  EXPECT_FALSE(ReadFile(tree / "missing", back));
  EXPECT_EQ(back, "");
  EXPECT_FALSE(WriteFile(tree / "no/such/dir/file", "x"));
  std::vector<std::string> names;
  EXPECT_FALSE(SortedNames(tree / "missing", names));
  // The failed write must leave nothing behind, so only the three files of the loop are listed.
  ASSERT_TRUE(SortedNames(tree.Path(), names));
  EXPECT_EQ(names, (std::vector<std::string>{"big", "binary with NULs", "empty"}));
}

TEST(SupportChild, StatusAndBothOutputsComeBackWhole) {
  // Only the size of Out is compared, 300000 NULs plus echo's newline making 300001, but Err is
  // compared whole.
  struct Case {
    const char* Name;
    std::vector<std::string> Argv;
    int Status;
    std::size_t OutSize;
    std::string Err;
  } cases[] = {
      {"exit status", {"/bin/sh", "-c", "exit 7"}, 7, 0, ""},
      // More than a pipe holds on both at once: neither may block the other.
      {"large outputs on both",
       {"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; echo"},
       0,
       300001,
       std::string(200000, '\0')},
      {"killed by a signal", {"/bin/sh", "-c", "kill -9 $$"}, 1000 + 9, 0, ""},
      {"a program that does not exist", {"/nonexistent/program"}, 127, 0, ""},
      {"standard input is empty", {"/bin/cat"}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    ChildLaunch launch;
    launch.Argv = c.Argv;
    const ChildResult result = RunChild(launch);
    EXPECT_EQ(result.Status, c.Status) << c.Name;
    EXPECT_EQ(result.Out.size(), c.OutSize) << c.Name;
    EXPECT_EQ(result.Err, c.Err) << c.Name;
  }
}

TEST(SupportChild, WorkingDirectoryAndFileSizeLimitApplyToTheChildOnly) {
  TempTree tree;
  ChildLaunch launch;
  launch.Argv = {"/bin/sh", "-c", "pwd; head -c 10000 /dev/zero > big || echo refused >&2"};
  launch.WorkingDirectory = tree.Path();
  // head is killed at 4096 of its 10000 bytes, and the shell goes on to echo. The limit concerns
  // regular files, so the output pipes are not cut by it.
  launch.FileSizeLimit = 4096;
  const ChildResult result = RunChild(launch);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_NE(std::string(here), tree.Path());
  EXPECT_EQ(result.Out, tree.Path() + "\n");
  EXPECT_NE(result.Err.find("refused"), std::string::npos) << result.Err;
  struct stat st;
  ASSERT_EQ(stat((tree / "big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096);
}

TEST(SupportChild, InChildReturnsTheBodysOutputAndTellsAFailedPreparation) {
  bool ok = false;
  // 100000 bytes are more than a Linux pipe holds by default (65536), so this passes only if the
  // parent reads while the child writes.
  EXPECT_EQ(InChild([] { return true; }, [] { return std::string(100000, 'z'); }, ok),
            std::string(100000, 'z'));
  EXPECT_TRUE(ok);
  // prepare fails, so the body never runs, and `ok` must go from true back to false.
  EXPECT_EQ(InChild([] { return false; }, [] { return std::string("never"); }, ok), "");
  EXPECT_FALSE(ok);
  if (!IsRoot()) GTEST_SKIP() << "dropping to nobody needs root";
  EXPECT_EQ(
      AsNobody([] { return std::to_string(geteuid()) + ":" + std::to_string(getegid()); }, ok),
      std::to_string(kNobody) + ":" + std::to_string(kNogroup));
  EXPECT_TRUE(ok);
}

// A program killed while it runs is told from one that ended first and from one that
// never started; the id of an ended process names no process any more.
TEST(SupportChild, RunAndKillTellsAKillFromAnEndAndEndedProcessIdNamesNoProcess) {
  struct Row {
    const char* Name;
    std::vector<std::string> Argv;
    std::chrono::microseconds Delay;
    std::optional<bool> Killed;
  };
  // The delays leave wide margins: 20 ms into a 10 s sleep, and 500 ms for a program that ends at
  // once.
  const Row rows[] = {
      {"still running", {"/bin/sleep", "10"}, std::chrono::microseconds(20000), true},
      {"ended first", {"/bin/true"}, std::chrono::microseconds(500000), false},
      {"no such program", {"/nonexistent/program"}, std::chrono::microseconds(0), std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RunAndKill(row.Argv, row.Delay), row.Killed) << row.Name;
  }
  const pid_t ended = EndedProcessId();
  ASSERT_GT(ended, 0);
  // Signal 0 sends nothing and only checks that the process exists. EndedProcessId has reaped it,
  // so not even a zombie answers.
  EXPECT_NE(kill(ended, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace quillfen::test_support
