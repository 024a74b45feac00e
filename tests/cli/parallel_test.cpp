// Several jobs give the same files and the same bytes as one; two runs over one tree at
// once keep out of each other's way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cli_harness.h"

namespace quillfen::testing {
namespace {

// A tree of a few hundred files over several levels: some with hits (at the start, at
// the end, across the engine's read blocks, many times), some without, some filtered out.
void Fill(const TempTree& tree) {
  const std::string block(256 * 1024 - 3, 'z');
  for (int d = 0; d < 6; ++d) {
    const std::string dir = "d" + std::to_string(d) + (d % 2 ? "/inner" : "") + "/";
    for (int f = 0; f < 60; ++f) {
      const std::string name = dir + "f" + std::to_string(f) + (f % 5 == 0 ? ".skip" : ".txt");
      std::string content;
      switch (f % 4) {
        case 0:
          content = "needle at the start";
          break;
        case 1:
          content = "nothing to see " + std::to_string(f);
          break;
        case 2:
          content = block + "needle across a block boundary";
          break;
        case 3:
          content = std::string(f * 100, 'n') + "needleneedle\n" + "end needle";
          break;
      }
      tree.Write(name, content);
    }
  }
}

TEST(Parallel, EightJobsGiveTheSameFilesAndBytesAsOne) {
  for (const bool onlyFinding : {true, false}) {
    SCOPED_TRACE(onlyFinding ? "only finding" : "replacing");
    TempTree one;
    TempTree eight;
    Fill(one);
    Fill(eight);
    const auto untouchedOne = Snapshot(one.Path());
    const auto untouchedEight = Snapshot(eight.Path());
    std::vector<std::string> common = {"-q", "-f", "*.txt", "-d", "."};
    if (onlyFinding) {
      common.insert(common.end(), {"-o", "needle"});
    } else {
      common.insert(common.end(), {"-y", "needle", "thread"});
    }
    std::vector<std::string> argsOne = {"-j", "1"};
    std::vector<std::string> argsEight = {"-j", "8"};
    argsOne.insert(argsOne.end(), common.begin(), common.end());
    argsEight.insert(argsEight.end(), common.begin(), common.end());
    const CliResult resultOne = RunCli({argsOne, one.Path()});
    const CliResult resultEight = RunCli({argsEight, eight.Path()});
    ASSERT_EQ(resultOne.Status, 0) << resultOne.Err;
    ASSERT_EQ(resultEight.Status, 0) << resultEight.Err;

    std::vector<std::string> listedOne = SplitPaths(resultOne.Out);
    std::vector<std::string> listedEight = SplitPaths(resultEight.Out);
    EXPECT_EQ(listedOne.size(), 6u * 36) << "the fixture changed";
    std::sort(listedOne.begin(), listedOne.end());
    std::sort(listedEight.begin(), listedEight.end());
    EXPECT_EQ(listedOne, listedEight);
    EXPECT_EQ(std::adjacent_find(listedEight.begin(), listedEight.end()), listedEight.end())
        << "a file was listed twice";

    const auto afterOne = Snapshot(one.Path());
    const auto afterEight = Snapshot(eight.Path());
    ASSERT_EQ(afterOne.size(), afterEight.size());
    for (const auto& [name, state] : afterOne) {
      SCOPED_TRACE(name);
      ASSERT_EQ(afterEight.count(name), 1u);
      EXPECT_EQ(afterEight.at(name).Content, state.Content);
      const bool listed = std::binary_search(listedOne.begin(), listedOne.end(), "./" + name);
      if (!listed) {
        // Not listed: not written at all, in either run.
        EXPECT_EQ(state, untouchedOne.at(name));
        EXPECT_EQ(afterEight.at(name), untouchedEight.at(name));
      }
    }
    EXPECT_EQ(afterOne.size(), untouchedOne.size()) << "a work file was left";
    if (!onlyFinding) {
      EXPECT_EQ(eight.Read("d1/inner/f2.txt"),
                std::string(256 * 1024 - 3, 'z') + "thread across a block boundary");
      EXPECT_EQ(eight.Read("d2/f3.txt"), std::string(300, 'n') + "threadthread\nend thread");
    }
  }
}

}  // namespace
}  // namespace quillfen::testing

namespace quillfen::testing {
namespace {

std::string UsableStrace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(path, X_OK) != 0) continue;
    if (test_support::RunChild({{path, "-f", "-o", "/dev/null", "/bin/true"}, ""}).Status == 0) {
      return path;
    }
  }
  return {};
}

bool HoldsAHiddenWorkName(const std::string& directory) {
  for (const std::string& name : ListingOrder(directory)) {
    if (name.rfind(".quillfen-", 0) == 0) return true;
  }
  return false;
}

// A second run over a tree that a first run is still changing: the first is held for
// three seconds in the exchange of its first file, with its work files in the tree. The
// second must take none of them for a dead run's leftovers (it once removed them, and
// the first run then failed on files it had changed); each file must end with exactly
// the changes of the runs that listed it, every other file must be reported by the run
// that did not change it, and no work file may be left.
TEST(Parallel, ASecondRunLeavesALiveRunsWorkFilesAlone) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  TempTree tree;
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) tree.Write("f" + std::to_string(i) + ".txt", "foo baz\n");
  test_support::ChildProcess first({{strace, "-f", "-o", "/dev/null", "-P", tree.Path(), "-e",
                                     "inject=renameat2:delay_exit=3000000:when=1", "-E",
                                     "ASAN_OPTIONS=detect_leaks=0", QUILLFEN_CLI_PATH, "-y", "-q",
                                     "-j", "1", "-d", tree.Path(), "foo", "bar"},
                                    ""});
  ASSERT_TRUE(first.Started());
  for (int wait = 0; wait < 400 && !HoldsAHiddenWorkName(tree.Path()) && !first.Exited(); ++wait) {
    usleep(50 * 1000);
  }
  ASSERT_TRUE(HoldsAHiddenWorkName(tree.Path())) << "the first run was never held";
  const CliResult second = RunCli({{"-y", "-q", "-j", "1", "-d", tree.Path(), "baz", "qux"}, ""});
  const CliResult firstResult = first.Wait();
  EXPECT_EQ(second.Err.find("left by an earlier run"), std::string::npos) << second.Err;
  // 2 where a file was reported; never killed.
  EXPECT_LE(firstResult.Status, 2) << firstResult.Err;
  EXPECT_LE(second.Status, 2) << second.Err;

  const std::vector<std::string> listedFirst = SplitPaths(firstResult.Out);
  const std::vector<std::string> listedSecond = SplitPaths(second.Out);
  const auto listed = [](const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  };
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const std::string path = tree / name;
    SCOPED_TRACE(name);
    const bool byFirst = listed(listedFirst, path), bySecond = listed(listedSecond, path);
    const std::string content = tree.Read(name);
    if (byFirst) {
      EXPECT_EQ(content.substr(0, 4), "bar ");
    } else {
      EXPECT_NE(firstResult.Err.find(path + ": "), std::string::npos);
    }
    if (bySecond) {
      EXPECT_EQ(content.substr(3), " qux\n");
    } else {
      EXPECT_NE(second.Err.find(path + ": "), std::string::npos);
      EXPECT_EQ(content.substr(3), " baz\n");
    }
  }
  for (const std::string& name : ListingOrder(tree.Path())) {
    EXPECT_EQ(name.rfind(".quillfen-", 0), std::string::npos) << "a work file was left: " << name;
  }
}

}  // namespace
}  // namespace quillfen::testing
