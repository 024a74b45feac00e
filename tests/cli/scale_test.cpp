// A tree of many small files in many folders, small enough for a two-core machine (the
// million-file tree is bench/cli/million.sh's): every file that holds the text is found
// and listed once at one job and at every processor, a replace changes exactly those and
// lists each, and the undo gives the whole tree back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "engine/journal/run_journal.h"
#include "journal_runs.h"

namespace quillfen::testing {
namespace {

constexpr int kFolders = 200;
constexpr int kPerFolder = 100;  // 20,000 files
constexpr int kEvery = 10;       // one in ten holds the text: 2,000

std::string Relative(int folder, int file) {
  return "d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt";
}

// The tree, and the relative paths of the files that hold "scale_hit".
std::set<std::string> MakeScaleTree(const TempTree& tree) {
  std::set<std::string> hits;
  int n = 0;
  for (int d = 0; d < kFolders; ++d) {
    for (int f = 0; f < kPerFolder; ++f, ++n) {
      std::string text = "file " + std::to_string(n) + " of folder " + std::to_string(d) + "\n";
      for (int line = 0; line < n % 5; ++line) text += "a line of words " + std::to_string(line) + "\n";
      if (n % kEvery == 0) {
        // Where the text stands varies: first, in the middle, at the very end.
        const std::size_t at = n % 3 == 0 ? 0 : n % 3 == 1 ? text.size() / 2 : text.size();
        text.insert(at, "scale_hit");
        hits.insert(Relative(d, f));
      }
      tree.Write(Relative(d, f), text);
    }
  }
  return hits;
}

// The listed paths relative to `root`, in the order given; a path listed outside it
// keeps its whole name, so that it shows in a failure.
std::vector<std::string> ListedRelative(const std::string& out, const std::string& root) {
  std::vector<std::string> listed;
  for (const std::string& path : SplitPaths(out)) {
    const std::string prefix = root + "/";
    listed.push_back(path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path);
  }
  return listed;
}

// Every listed path once, and exactly the expected ones.
void ExpectListedOnce(const std::vector<std::string>& listed, const std::set<std::string>& hits) {
  std::vector<std::string> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  EXPECT_EQ(twice, sorted.end()) << "listed twice: " << *twice;
  const std::set<std::string> once(sorted.begin(), sorted.end());
  std::vector<std::string> missing, extra;
  std::set_difference(hits.begin(), hits.end(), once.begin(), once.end(),
                      std::back_inserter(missing));
  std::set_difference(once.begin(), once.end(), hits.begin(), hits.end(),
                      std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << missing.size() << " not listed, e.g. " << missing.front();
  EXPECT_TRUE(extra.empty()) << extra.size() << " listed without the text, e.g. " << extra.front();
}

TEST(CliScale, ManyFoldersOfSmallFilesAreFoundChangedAndGivenBackWhole) {
  TempTree tree;
  TempTree state;
  StateHome home(state.Path());
  const std::set<std::string> hits = MakeScaleTree(tree);
  ASSERT_EQ(hits.size(), static_cast<std::size_t>(kFolders * kPerFolder / kEvery));
  const auto before = Snapshot(tree.Path());

  for (const char* jobs : {"1", "0"}) {
    SCOPED_TRACE(std::string("find-only at -j ") + jobs);
    std::vector<std::string> args = {"-o", "-q", "-d", tree.Path(), "scale_hit"};
    if (std::string(jobs) != "0") args.insert(args.begin(), {"-j", jobs});
    const CliResult result = Cli(args);
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_TRUE(result.Err.empty()) << result.Err;
    ExpectListedOnce(ListedRelative(result.Out, tree.Path()), hits);
  }
  EXPECT_EQ(Snapshot(tree.Path()), before);  // finding wrote nothing

  const CliResult replaced = Cli({"-y", "-q", "-d", tree.Path(), "scale_hit", "SCALE_HIT"});
  ASSERT_EQ(replaced.Status, 0) << replaced.Err;
  EXPECT_TRUE(replaced.Err.empty()) << replaced.Err;
  ExpectListedOnce(ListedRelative(replaced.Out, tree.Path()), hits);
  // Exactly the files with the text changed, each to its text with the new one in place;
  // every other entry as it was, its inode and time included.
  const auto after = Snapshot(tree.Path());
  ASSERT_EQ(after.size(), before.size());
  std::size_t wrong = 0;
  std::string firstWrong;
  for (const auto& [path, was] : before) {
    const auto now = after.find(path);
    bool right = now != after.end();
    if (right && hits.count(path) != 0) {
      std::string expected = was.Content;
      expected.replace(expected.find("scale_hit"), 9, "SCALE_HIT");
      right = now->second.Content == expected && now->second.Mode == was.Mode;
    } else if (right) {
      right = now->second == was;
    }
    if (!right && wrong++ == 0) firstWrong = path;
  }
  EXPECT_EQ(wrong, 0u) << "e.g. " << firstWrong;

  const std::vector<RunInfo> runs = ListRuns(DefaultJournalRoot());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].FilesChanged, hits.size());

  const CliResult undone = Cli({"--undo", "-y", "-q"});
  EXPECT_EQ(undone.Status, 0) << undone.Err;
  ExpectListedOnce(ListedRelative(undone.Out, tree.Path()), hits);
  EXPECT_EQ(Snapshot(tree.Path()), before);  // inodes, modes and times too
}

}  // namespace
}  // namespace quillfen::testing
