// The engine's own reader of git's index against git: every form git writes that the
// reader takes must give the paths `git ls-files --cached` gives; every other form, and
// every index that does not hold together, is left to libgit2. And the working copy's
// answers while its index is still being read.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/write_all.h"
#include "engine/git_ignore.h"
#include "engine/git_index_paths.h"
#include "engine/run_context.h"
#include "engine/run_sink.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/git_home.h"
#include "tests/support/tree.h"

namespace quillfen::test {
namespace {

using test_support::PrivateGitHome;
using test_support::TempTree;

test_support::ChildResult Git(const std::string& directory, std::vector<std::string> args,
                              const std::string& input = {}) {
  test_support::ChildLaunch launch;
  if (input.empty()) {
    launch.Argv = {"/usr/bin/env", "git", "-C", directory};
    launch.Argv.insert(launch.Argv.end(), args.begin(), args.end());
  } else {
    // Standard input is /dev/null for a child: the input comes through a file.
    const std::string file = directory + "/.git/test-input";
    EXPECT_TRUE(test_support::WriteFile(file, input));
    std::string command = "git -C '" + directory + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    launch.Argv = {"/bin/sh", "-c", command + " <'" + file + "'"};
  }
  return test_support::RunChild(launch);
}

void MustGit(const std::string& directory, std::vector<std::string> args,
             const std::string& input = {}) {
  const test_support::ChildResult result = Git(directory, args, input);
  ASSERT_EQ(result.Status, 0) << args[0] << ": " << result.Err;
}

std::set<std::string> GitCached(const std::string& directory) {
  const test_support::ChildResult listed = Git(directory, {"ls-files", "--cached", "-z"});
  EXPECT_EQ(listed.Status, 0) << listed.Err;
  std::set<std::string> paths;
  std::size_t start = 0;
  for (std::size_t nul; (nul = listed.Out.find('\0', start)) != std::string::npos;
       start = nul + 1) {
    paths.insert(listed.Out.substr(start, nul - start));
  }
  return paths;
}

std::string BlobOf(const std::string& directory, const std::string& content) {
  const std::string file = directory + "/.git/test-blob";
  EXPECT_TRUE(test_support::WriteFile(file, content));
  test_support::ChildResult hashed = Git(directory, {"hash-object", "-w", file});
  EXPECT_EQ(hashed.Status, 0) << hashed.Err;
  while (!hashed.Out.empty() && hashed.Out.back() == '\n') hashed.Out.pop_back();
  return hashed.Out;
}

// A working copy with a commit, files in folders whose paths share long beginnings (what
// version 4 folds), and a path longer than the 12 bits an entry's length has.
void MakeRepository(const TempTree& tree) {
  MustGit(tree.Path(), {"init", "-q"});
  for (const char* path :
       {"a.txt", "b/c.txt", "b/c.txx", "b/cd/e.txt", "b-c.txt", "b0",
        "drivers/net/ethernet/intel/e1000/e1000_main.c",
        "drivers/net/ethernet/intel/e1000/e1000_hw.c", "drivers/net/ethernet/intel/e1000e/netdev.c",
        "z/\xc3\xa9t\xc3\xa9.txt"}) {
    tree.Write(path, "x\n");
  }
  MustGit(tree.Path(), {"add", "-A"});
  const std::string blob = BlobOf(tree.Path(), "long\n");
  std::string longPath;
  while (longPath.size() < 5000) longPath += std::string(200, 'l') + "/";
  longPath += "end.txt";
  MustGit(tree.Path(), {"update-index", "--add", "--cacheinfo", "100644," + blob + "," + longPath});
  // Exactly at the edge: 0xfff bytes is where the entry's length stops telling.
  std::string edge = "edge/";
  edge += std::string(0xfff - edge.size(), 'e');
  MustGit(tree.Path(), {"update-index", "--add", "--cacheinfo", "100644," + blob + "," + edge});
  MustGit(tree.Path(), {"commit", "-q", "-m", "start"});
}

std::string ReadBytes(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(test_support::ReadFile(path, bytes)) << path;
  return bytes;
}

TEST(GitIndexPaths, EveryFormGitWritesThatTheReaderTakesGivesGitsPaths) {
  PrivateGitHome home;
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> change;
    bool read;  // false: left to libgit2
  };
  const Case cases[] = {
      {"version 2",
       [](const TempTree& t) {
         MustGit(t.Path(), {"update-index", "--index-version", "2"});
       },
       true},
      {"version 3, an entry to be added (extended flags)",
       [](const TempTree& t) {
         t.Write("new.txt", "x\n");
         MustGit(t.Path(), {"add", "-N", "new.txt"});
         MustGit(t.Path(), {"update-index", "--index-version", "3"});
       },
       true},
      {"version 4, paths folded one into the next",
       [](const TempTree& t) {
         t.Write("new.txt", "x\n");
         MustGit(t.Path(), {"add", "-N", "new.txt"});
         MustGit(t.Path(), {"update-index", "--index-version", "4"});
       },
       true},
      {"a path in conflict, once per stage",
       [](const TempTree& t) {
         const std::string blob = BlobOf(t.Path(), "side\n");
         MustGit(t.Path(), {"update-index", "--index-info"},
                 "0 0000000000000000000000000000000000000000\tb/c.txt\n"
                 "100644 " +
                     blob + " 1\tb/c.txt\n100644 " + blob + " 2\tb/c.txt\n100644 " + blob +
                     " 3\tb/c.txt\n");
       },
       true},
      {"the cached trees and the untracked cache (optional extensions)",
       [](const TempTree& t) {
         MustGit(t.Path(), {"update-index", "--untracked-cache"});
         MustGit(t.Path(), {"status", "--porcelain"});
         MustGit(t.Path(), {"write-tree"});
       },
       true},
      {"a split index (a required extension)",
       [](const TempTree& t) {
         MustGit(t.Path(), {"update-index", "--split-index"});
       },
       false},
      {"a sparse index (a required extension)",
       [](const TempTree& t) {
         MustGit(t.Path(), {"sparse-checkout", "init", "--cone", "--sparse-index"});
         MustGit(t.Path(), {"sparse-checkout", "set", "b"});
       },
       false},
  };
  for (const Case& c : cases) {
    TempTree tree;
    MakeRepository(tree);
    c.change(tree);
    GitIndexPaths paths;
    const GitIndexRead got = ReadGitIndexPaths(tree / ".git/index", paths);
    ASSERT_EQ(got == GitIndexRead::Read, c.read) << c.name;
    if (!c.read) continue;
    EXPECT_TRUE(std::is_sorted(paths.Paths.begin(), paths.Paths.end())) << c.name;
    const std::set<std::string> read(paths.Paths.begin(), paths.Paths.end());
    const std::set<std::string> git = GitCached(tree.Path());
    EXPECT_EQ(read, git) << c.name;
    EXPECT_GT(git.size(), 10u) << c.name;
  }
}

TEST(GitIndexPaths, AnIndexThatDoesNotHoldTogetherIsLeftToLibgit2) {
  PrivateGitHome home;
  TempTree tree;
  MakeRepository(tree);
  MustGit(tree.Path(), {"update-index", "--index-version", "2"});
  const std::string v2 = ReadBytes(tree / ".git/index");
  MustGit(tree.Path(), {"update-index", "--index-version", "4"});
  const std::string v4 = ReadBytes(tree / ".git/index");
  ASSERT_GT(v2.size(), 200u);
  // After the 12-byte header, the first entry's flags stand at 60 and its path at 62.
  const std::size_t flags = 12 + 60;
  const std::size_t firstPath = 12 + 62;
  const std::size_t hashAt = v2.size() - 20;
  struct Case {
    const char* name;
    std::string bytes;
  };
  auto with = [](std::string bytes, std::size_t at, char byte) {
    bytes[at] = byte;
    return bytes;
  };
  std::string swapped = v2;   // the first two paths' first bytes exchanged: out of order
  std::string inserted = v2;  // a lowercase extension before the hash
  inserted.insert(hashAt, std::string("link\0\0\0\0", 8));
  std::string overrun = v2;  // an extension longer than what is left
  overrun.insert(hashAt, std::string("TREE\0\0\1\0", 8));
  const Case cases[] = {
      {"nothing", ""},
      {"the header only", v2.substr(0, 12)},
      {"cut in the first entry", v2.substr(0, 40)},
      {"cut in a path", v2.substr(0, firstPath + 2)},
      {"cut in the middle", v2.substr(0, v2.size() / 2)},
      {"no hash at the end", v2.substr(0, hashAt)},
      {"version 4 cut in the middle", v4.substr(0, v4.size() / 2)},
      {"another signature", with(v2, 0, 'X')},
      {"version 5", with(v2, 7, 5)},
      {"version 1", with(v2, 7, 1)},
      {"more entries than there are", with(v2, 10, '\x7f')},
      {"fewer entries than there are", with(v2, 11, static_cast<char>(v2[11] - 1))},
      {"a path longer than its entry says", with(v2, firstPath + 5, 'q')},
      {"a padding byte that is not NUL", with(v2, firstPath + 6, 'q')},
      {"extended flags in version 2", with(v2, flags, static_cast<char>(v2[flags] | 0x40))},
      {"version 4 dropping more than the path before held", with(v4, firstPath, '\x7f')},
      {"paths out of order", with(swapped, firstPath, 'z')},
      {"a required extension", inserted},
      {"an extension longer than the file", overrun},
  };
  for (const Case& c : cases) {
    GitIndexPaths paths;
    EXPECT_EQ(ParseGitIndexPaths(c.bytes, paths), GitIndexRead::NotRead) << c.name;
    EXPECT_TRUE(paths.Paths.empty()) << c.name;
  }
  // And the untouched ones are read, so that the rows above fail for their fault alone.
  for (const std::string* bytes : {&v2, &v4}) {
    GitIndexPaths paths;
    EXPECT_EQ(ParseGitIndexPaths(*bytes, paths), GitIndexRead::Read);
    EXPECT_EQ(std::set<std::string>(paths.Paths.begin(), paths.Paths.end()),
              GitCached(tree.Path()));
  }
}

TEST(GitIndexPaths, NoIndexFileTracksNothing) {
  TempTree tree;
  GitIndexPaths paths;
  EXPECT_EQ(ReadGitIndexPaths(tree / "index", paths), GitIndexRead::Absent);
  ASSERT_EQ(mkdir((tree / "folder").c_str(), 0755), 0);
  EXPECT_EQ(ReadGitIndexPaths(tree / "folder", paths), GitIndexRead::NotRead);
}

// The index is a FIFO here, so that the working copy's reader waits in it until the test
// writes the index: the questions asked meanwhile are those of a walk that is faster than
// the index. A path the rules ignore must wait for the index and be kept when tracked.
TEST(GitWorkingCopy, APathTheRulesIgnoreAskedBeforeTheIndexIsReadIsKeptWhenTracked) {
  PrivateGitHome home;
  TempTree tree;
  MustGit(tree.Path(), {"init", "-q"});
  tree.Write(".gitignore", "*.log\nbuild/\n");
  for (const char* path : {"tracked.log", "untracked.log", "plain.txt", "build/tracked.txt",
                           "build/new.txt", "other/new.txt"}) {
    tree.Write(path, "x\n");
  }
  MustGit(tree.Path(), {"add", "-f", "tracked.log", "build/tracked.txt", "plain.txt"});
  const std::string index = ReadBytes(tree / ".git/index");
  ASSERT_EQ(unlink((tree / ".git/index").c_str()), 0);
  ASSERT_EQ(mkfifo((tree / ".git/index").c_str(), 0644), 0);

  const std::string start = tree.Path() + "/";
  auto copy = GitWorkingCopy::Find(start);
  ASSERT_NE(copy, nullptr);
  GitIgnoreCheck check(copy);
  struct Question {
    const char* directory;  // below the start
    const char* name;
    bool folder;
    bool ignored;
  };
  // Those the rules do not ignore are answered without the index.
  const Question early[] = {
      {"", "plain.txt", false, false},
      {"", "other", true, false},
      {"other/", "new.txt", false, false},
  };
  for (const Question& q : early) {
    EXPECT_EQ(check.Ignored(start, start + q.directory, q.name, q.folder), q.ignored) << q.name;
  }
  EXPECT_FALSE(copy->IndexRead());
  // The others wait for it.
  const Question late[] = {
      {"", "tracked.log", false, false},
      {"", "untracked.log", false, true},
      {"", "build", true, false},  // holds a tracked file: entered
      {"build/", "tracked.txt", false, false},
      {"build/", "new.txt", false, true},
  };
  auto answers = std::async(std::launch::async, [&] {
    std::vector<bool> ignored;
    GitIgnoreCheck own(copy);
    for (const Question& q : late)
      ignored.push_back(own.Ignored(start, start + q.directory, q.name, q.folder));
    return ignored;
  });
  {
    // Blocks until the loader opens the FIFO for reading.
    const int fd = open((tree / ".git/index").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WriteAll(fd, index));
    close(fd);
  }
  const std::vector<bool> ignored = answers.get();
  ASSERT_EQ(ignored.size(), std::size(late));
  for (std::size_t i = 0; i < std::size(late); ++i) {
    EXPECT_EQ(ignored[i], late[i].ignored) << late[i].directory << late[i].name;
  }
  EXPECT_TRUE(copy->IndexRead());
}

// A sink that keeps the failures reported to it.
class FailureSink : public RunSink {
 public:
  void FailureReported(const std::string& path, const Failure& failure) override {
    failures.emplace_back(path, failure.Kind);
  }
  std::vector<std::pair<std::string, FailureKind>> failures;
};

// With no descriptor to be had, a thread's first question cannot open the repository:
// an untracked path is then passed over and reported, a tracked one kept without a
// word, and once descriptors are back the next question is answered.
TEST(GitWorkingCopy, AQuestionTheRulesCannotAnswerPassesAnUntrackedPathOverAndReportsIt) {
#ifdef QUILLFEN_SANITIZED
  GTEST_SKIP() << "the undefined-behaviour checker needs a descriptor of its own";
#endif
  PrivateGitHome home;
  TempTree tree;
  MustGit(tree.Path(), {"init", "-q"});
  tree.Write(".gitignore", "*.log\n");
  for (const char* path : {"tracked.txt", "new.txt", "new.log"}) tree.Write(path, "x\n");
  MustGit(tree.Path(), {"add", "tracked.txt"});
  const std::string start = tree.Path() + "/";
  auto copy = GitWorkingCopy::Find(start);
  copy->WaitForIndex();
  ASSERT_TRUE(copy->IndexRead());

  const std::atomic<bool> running{true};
  FailureSink sink;
  RunContext context(running, sink);
  GitIgnoreCheck check(copy, &context);
  // Every descriptor left is held while the questions are asked, under a limit low
  // enough to take them all quickly.
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const struct rlimit lowered = {std::min<rlim_t>(limit.rlim_cur, 256), limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const int error = errno;
  const bool trackedIgnored = check.Ignored(start, start, "tracked.txt", false);
  const bool newIgnored = check.Ignored(start, start, "new.txt", false);
  for (const int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_EQ(error, EMFILE);
  EXPECT_FALSE(trackedIgnored);
  EXPECT_TRUE(newIgnored) << "searched although the rules could not be asked";
  ASSERT_EQ(sink.failures.size(), 1u);
  EXPECT_EQ(sink.failures[0].first, start + "new.txt");
  EXPECT_EQ(sink.failures[0].second, FailureKind::GitRulesUnknown);
  EXPECT_EQ(context.Progress.FilesFailed, 1u);
  // Descriptors back: asked again, and answered.
  EXPECT_FALSE(check.Ignored(start, start, "new.txt", false));
  EXPECT_TRUE(check.Ignored(start, start, "new.log", false));
  EXPECT_EQ(sink.failures.size(), 1u);
}

}  // namespace
}  // namespace quillfen::test
