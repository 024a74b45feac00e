// Several jobs give the same files and the same bytes as one.
#include <gtest/gtest.h>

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
