// What quillfen-cli never enters: version-control records (a start inside one is
// refused; a real repository stays sound), pseudo file systems (a start in /proc ends
// at once), and directories it cannot list (reported, status 2).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace quillfen::testing {
namespace {

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string result = real != nullptr ? real : "";
  std::free(real);
  return result;
}

// Waits for the process, killing it after `seconds`: a run that never ends must fail the
// test, not hang it.
CliResult WaitAtMost(CliProcess& process, int seconds) {
  for (int tenth = 0; tenth < seconds * 10 && !process.Exited(); ++tenth) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!process.Exited()) kill(process.Pid(), SIGKILL);
  return process.Wait();
}

TEST(PassedOver, AStartInsideAVersionControlFolderIsRefusedBeforeAnythingIsTouched) {
  TempTree tree;
  for (const char* file : {".git/HEAD", ".git/refs/heads/main", ".hg/store/x", ".svn/entries",
                           ".bzr/x", "_darcs/x", "sub/CVS/Root", "a.txt"}) {
    tree.Write(file, "hello\n");
  }
  ASSERT_EQ(symlink((tree / ".git/refs").c_str(), (tree / "link").c_str()), 0);
  const std::string real = RealPath(tree.Path());
  struct StartCase {
    const char* Start;   // relative to the tree
    const char* Folder;  // the folder the refusal names
    std::vector<std::string> Args;
  };
  const StartCase cases[] = {
      {".git", ".git", {"-y", "hello", "x"}},
      {".git/refs/heads", ".git", {"-o", "hello"}},
      {".hg/store", ".hg", {"-o", "hello"}},
      {".svn", ".svn", {"-y", "-j", "1", "hello", "x"}},
      {".bzr", ".bzr", {"-o", "hello"}},
      {"_darcs", "_darcs", {"-o", "-n", "hello"}},
      {"sub/CVS/", "sub/CVS", {"-o", "hello"}},
      {"link", ".git", {"-o", "hello"}},  // a link into .git, resolved
      {"link/heads", ".git", {"-y", "hello", "x"}},
  };
  const auto before = Snapshot(tree.Path());
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.Start);
    CliLaunch launch;
    launch.Args = c.Args;
    launch.Args.insert(launch.Args.begin(), {"-d", tree / c.Start});
    const CliResult result = RunCli(launch);
    std::string start = tree / c.Start;
    if (start.back() != '/') start += '/';
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Err, "The directory " + start + " belongs to the version-control folder " +
                              real + "/" + c.Folder + "/, which is never searched or changed.\n");
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(Snapshot(tree.Path()), before);
  }
  // The working copy around them is searched, and they are not.
  CliLaunch launch;
  launch.Args = {"-o", "-d", tree.Path(), "hello"};
  const CliResult result = RunCli(launch);
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Out, tree.Path() + "/a.txt\n");
}

// The kernel's files are never opened: /proc/kmsg would block a read forever.
TEST(PassedOver, APseudoFileSystemAsTheStartIsReportedAndTheRunEnds) {
  struct PseudoCase {
    const char* Start;
    const char* Type;
  };
  for (const PseudoCase& c : {PseudoCase{"/proc", "proc"}, PseudoCase{"/proc/self/", "proc"},
                              PseudoCase{"/sys/kernel", "sysfs"}}) {
    struct stat st;
    if (stat(c.Start, &st) != 0) continue;  // not mounted here
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string(c.Start) + ", jobs " + jobs);
      CliLaunch launch;
      launch.Args = {"-o", "-q", "-j", jobs, "-d", c.Start, "kernel"};
      CliProcess process(launch);
      const CliResult result = WaitAtMost(process, 60);
      std::string start = c.Start;
      if (start.back() != '/') start += '/';
      EXPECT_EQ(result.Status, 2);
      EXPECT_EQ(result.Err, "quillfen-cli: " + start + ": not searched: a pseudo file system (" +
                                c.Type + ")\n");
      EXPECT_EQ(result.Out, "");
    }
  }
}

TEST(PassedOver, AReplaceAtTheRootOfARealGitRepositoryLeavesItSound) {
  int status = 0;
  Shell("/", "git --version", status);
  if (status != 0) GTEST_SKIP() << "git is not installed";
  TempTree tree;
  tree.Write("a.txt", "on branch main\n");
  tree.Write("src/b.c", "/* main */ int main(void) { return 0; }\n");
  tree.Write("docs/c.md", "nothing to see\n");
  const std::string git =
      "env -u GIT_DIR -u GIT_WORK_TREE HOME='" + tree.Path() +
      "' GIT_CONFIG_NOSYSTEM=1 git -c init.defaultBranch=main -c user.name=Test "
      "-c user.email=test@example.org ";
  Shell(tree.Path(), git + "init -q . && " + git + "add -A && " + git + "commit -q -m main",
        status);
  ASSERT_EQ(status, 0);

  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    CliLaunch launch;
    launch.Args = {"-y", "-j", jobs, "-d", tree.Path(), "main", "trunk"};
    const CliResult result = RunCli(launch);
    EXPECT_EQ(result.Status, 0) << result.Err;
    std::vector<std::string> listed = SplitPaths(result.Out);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{tree / "a.txt", tree / "src/b.c"}));

    EXPECT_EQ(Shell(tree.Path(), git + "fsck --strict --no-progress", status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Shell(tree.Path(), git + "status --porcelain", status), " M a.txt\n M src/b.c\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Shell(tree.Path(), git + "symbolic-ref HEAD", status), "refs/heads/main\n");
    // Back as committed, for the next round.
    Shell(tree.Path(), git + "checkout -q -- .", status);
    ASSERT_EQ(status, 0);
  }
}

// A directory nobody may list, with the tool run as nobody: the line on standard error,
// status 2, and every other file listed.
TEST(PassedOver, AnUnlistableDirectoryGivesItsLineAndStatus2) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  TempTree tree;
  tree.Write("a.txt", "hello\n");
  tree.Write("locked/b.txt", "hello\n");
  tree.Write("z/c.txt", "hello\n");
  ASSERT_EQ(chmod(tree.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((tree / "locked").c_str(), 0), 0);
  for (const char* jobs : {"1", "6"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    int status = 0;
    const std::string out = Shell("/",
                                  "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                      std::string(QUILLFEN_CLI_PATH) + " -o -q -j " + jobs +
                                      " -d '" + tree.Path() + "' hello 2>&1 | LC_ALL=C sort",
                                  status);
    EXPECT_EQ(out, tree.Path() + "/a.txt\n" + tree.Path() +
                       "/z/c.txt\nquillfen-cli: " + tree.Path() + "/locked/: Permission denied\n");
    // The status of the tool, not of sort.
    Shell("/",
          "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(QUILLFEN_CLI_PATH) +
              " -o -q -j " + jobs + " -d '" + tree.Path() + "' hello >/dev/null 2>&1",
          status);
    EXPECT_EQ(status, 2);
  }
  chmod((tree / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace quillfen::testing
