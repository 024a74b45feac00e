// --dry-run: each file a replace would change, with the number of occurrences it would
// replace, and nothing written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "cli_harness.h"

namespace quillfen::testing {
namespace {

void Fill(const TempTree& tree) {
  tree.Write("a.txt", "hello hello\n");
  tree.Write("b.md", "hellohello-hello");
  tree.Write("none.txt", "nothing here\n");
  tree.Write("overlap.txt", "hhhhh");
  tree.Write("sub/d.txt", "hello");
  tree.Write("sub/read-only.txt", "say hello");
  ASSERT_EQ(chmod((tree / "sub/read-only.txt").c_str(), 0444), 0);
  // Across the engine's blocks: every occurrence counted, to the end of the file.
  std::string large;
  for (int i = 0; i < 30000; ++i) large += "..........hello";
  tree.Write("sub/large.txt", large);
}

struct DryRunCase {
  const char* Name;
  std::vector<std::string> Args;   // run in the tree
  std::vector<std::string> Lines;  // sorted
  int Status;
  char End = '\n';
};

const std::vector<std::string> kAllHello = {"./a.txt: 2", "./b.md: 3", "./sub/d.txt: 1",
                                            "./sub/large.txt: 30000", "./sub/read-only.txt: 1"};

const DryRunCase kDryRuns[] = {
    {"without REPLACE", {"--dry-run", "-d", ".", "hello"}, kAllHello, 0},
    {"with REPLACE", {"--dry-run", "-d", ".", "hello", "bye"}, kAllHello, 0},
    {"with --yes, and no terminal", {"-y", "--dry-run", "-d", ".", "hello", "bye"}, kAllHello, 0},
    {"an empty REPLACE", {"--dry-run", "-d", ".", "hello", ""}, kAllHello, 0},
    {"abbreviated", {"--dry", "-d", ".", "hello"}, kAllHello, 0},
    {"one job", {"--dry-run", "-j", "1", "-d", ".", "hello"}, kAllHello, 0},
    {"many jobs", {"--dry-run", "-j", "8", "-d", ".", "hello"}, kAllHello, 0},
    {"with -F", {"-F", "--dry-run", "-d", ".", "hello"}, kAllHello, 0},
    {"filter and no recursion",
     {"--dry-run", "-n", "-f", "*.txt", "-d", ".", "hello"},
     {"./a.txt: 2"},
     0},
    {"occurrences never overlap", {"--dry-run", "-d", ".", "hh", "x"}, {"./overlap.txt: 2"}, 0},
    {"no file with hits", {"--dry-run", "-d", ".", "absent"}, {}, 1},
    {"ended by NUL bytes with -0",
     {"--dry-run", "-0", "-n", "-d", ".", "hello"},
     {"./a.txt: 2", "./b.md: 3"},
     0,
     '\0'},
};

TEST(DryRun, ListsEachFileAReplaceWouldChangeWithItsCountAndWritesNothing) {
  TempTree tree;
  Fill(tree);
  const auto before = Snapshot(tree.Path());
  for (const DryRunCase& row : kDryRuns) {
    SCOPED_TRACE(row.Name);
    const CliResult result = RunCli({row.Args, tree.Path()});
    EXPECT_EQ(result.Status, row.Status) << result.Err;
    std::vector<std::string> lines = SplitPaths(result.Out, row.End);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, row.Lines);
    EXPECT_EQ(Snapshot(tree.Path()), before) << "a dry run wrote something";
  }
  const CliResult summary = RunCli({{"--dry-run", "-n", "-d", ".", "hello"}, tree.Path()});
  EXPECT_NE(summary.Err.find("quillfen-cli: 2 files to change (5 occurrences), "),
            std::string::npos)
      << summary.Err;
}

// What the dry run says is what the replace then does: the same files, and in each as
// many replaced occurrences as counted (the read-only file, which the replace cannot
// write, is the one difference, and is reported).
TEST(DryRun, TheCountsAreWhatTheReplaceReplaces) {
  TempTree tree;
  Fill(tree);
  const CliResult dry = RunCli({{"--dry-run", "-d", ".", "hello", "bye"}, tree.Path()});
  ASSERT_EQ(dry.Status, 0) << dry.Err;
  const CliResult replace = RunCli({{"-y", "-d", ".", "hello", "bye"}, tree.Path()});
  EXPECT_EQ(replace.Status, 2) << replace.Err;  // the read-only file
  EXPECT_NE(replace.Err.find("./sub/read-only.txt: read-only"), std::string::npos);
  std::vector<std::string> changed = SplitPaths(replace.Out);
  std::sort(changed.begin(), changed.end());
  std::vector<std::string> counted;
  for (const std::string& line : SplitPaths(dry.Out)) {
    const std::size_t colon = line.rfind(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string path = line.substr(0, colon);
    if (path == "./sub/read-only.txt") continue;
    counted.push_back(path);
    const std::string content = tree.Read(path.substr(2));
    std::size_t byes = 0;
    for (std::size_t at = content.find("bye"); at != std::string::npos;
         at = content.find("bye", at + 3)) {
      ++byes;
    }
    EXPECT_EQ(std::to_string(byes), line.substr(colon + 2)) << path;
  }
  std::sort(counted.begin(), counted.end());
  EXPECT_EQ(counted, changed);
}

// "--d" and "--f" are spelled out as --directory and --filter, but only where they are
// options: not as the argument of an option, nor after "--".
TEST(DryRun, AnArgumentThatLooksLikeAnAbbreviationIsLeftAsItIs) {
  TempTree tree;
  tree.Write("--d/x.txt", "a --f b");
  const std::vector<std::vector<std::string>> rows = {
      {"--dry-run", "-d", "--d", "--", "--f"},
      {"--dry-run", "--directory", "--d", "--", "--f"},
      {"--dry-run", "--dir", "--d", "--", "--f"},
      {"--dry-run", "-nd", "--d", "--", "--f"},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    const CliResult result = RunCli({args, tree.Path()});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out, "--d/x.txt: 1\n");
  }
}

}  // namespace
}  // namespace quillfen::testing
