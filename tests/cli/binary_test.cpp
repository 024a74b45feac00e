// Binary files (a NUL byte in the first 8,000 bytes): --skip-binary passes them over and
// counts them; without it they are searched and replaced as before, and the summary of a
// replace says how many of the changed files were binary.
#include <gtest/gtest.h>

#include <set>

#include "cli_harness.h"

namespace quillfen::testing {
namespace {

// The files of the tree, each with the text "needle", and whether it is binary by the rule.
struct BinaryCase {
  const char* name;
  std::string content;
  bool binary;
};

std::vector<BinaryCase> Cases() {
  const std::string needle = "needle";
  return {
      {"text.txt", "a line with needle\n", false},
      {"nul-first.bin", std::string("\0", 1) + needle, true},
      {"nul-after-needle.bin", needle + std::string("\0", 1), true},
      {"nul-at-7999.bin", needle + std::string(7999 - needle.size(), 'x') + std::string("\0", 1),
       true},
      {"nul-at-8000.txt", needle + std::string(8000 - needle.size(), 'x') + std::string("\0", 1),
       false},
      // The text lies beyond the first read of a file that is only searched.
      {"late-needle.bin", std::string("\0", 1) + std::string(300000, 'y') + needle, true},
      {"late-nul.txt", std::string(9000, 'z') + std::string("\0", 1) + needle, false},
      {"utf8.txt", "\xc3\xa9l\xc3\xa0n needle \xe2\x82\xac\n", false},
  };
}

void MakeTree(const TempTree& tree) {
  for (const BinaryCase& c : Cases()) tree.Write(std::string("d/") + c.name, c.content);
}

TEST(SkipBinary, PassesOverExactlyTheBinaryFilesAndCountsThemInEveryMode) {
  TempTree tree;
  MakeTree(tree);
  std::set<std::string> text;
  std::size_t binary = 0;
  for (const BinaryCase& c : Cases()) {
    if (c.binary) {
      ++binary;
    } else {
      text.insert(tree / (std::string("d/") + c.name));
    }
  }
  const std::string summary = ", " + std::to_string(binary) + " binary files passed over.";
  struct Mode {
    const char* name;
    std::vector<std::string> args;
  };
  const Mode modes[] = {
      {"-o", {"-o", "--skip-binary", "needle"}},
      {"-o -j 1", {"-o", "--skip-binary", "-j", "1", "needle"}},
      {"--dry-run", {"--dry-run", "--skip-binary", "-j", "3", "needle"}},
      {"--lines", {"--lines", "--skip-binary", "needle"}},
  };
  for (const Mode& mode : modes) {
    CliLaunch launch;
    launch.Args = {"-d", tree.Path()};
    launch.Args.insert(launch.Args.end(), mode.args.begin(), mode.args.end());
    const CliResult result = RunCli(launch);
    EXPECT_EQ(result.Status, 0) << mode.name << "\n" << result.Err;
    std::set<std::string> paths;
    for (const std::string& row : Listed(result)) {
      paths.insert(row.substr(0, row.find(':', tree.Path().size())));
    }
    EXPECT_EQ(paths, text) << mode.name;
    EXPECT_NE(result.Err.find(summary), std::string::npos) << mode.name << "\n" << result.Err;
    EXPECT_NE(result.Err.find(std::to_string(text.size()) + " searched"), std::string::npos)
        << mode.name << "\n" << result.Err;
  }

  // Without it, every file is searched as before.
  const CliResult all = Cli({"-o", "-d", tree.Path(), "needle"});
  EXPECT_EQ(Listed(all).size(), Cases().size());
  EXPECT_EQ(all.Err.find("binary"), std::string::npos) << all.Err;
}

TEST(SkipBinary, AReplaceLeavesBinaryFilesByteForByteAndOneIsCountedInTheSingular) {
  TempTree tree;
  tree.Write("a.txt", "needle\n");
  tree.Write("b.bin", std::string("needle\0", 7));
  for (const char* jobs : {"1", "3"}) {
    const auto before = Snapshot(tree.Path());
    const CliResult result = Cli({"-y", "--skip-binary", "-j", jobs, "-d", tree.Path(),
                                      "needle", "pin"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(Listed(result), std::set<std::string>{tree / "a.txt"});
    EXPECT_EQ(tree.Read("b.bin"), std::string("needle\0", 7));
    EXPECT_EQ(Snapshot(tree.Path()).at("b.bin").Inode, before.at("b.bin").Inode);
    EXPECT_NE(result.Err.find("1 file changed, 1 searched, 7 B read, 1 binary file passed over."),
              std::string::npos)
        << result.Err;
    tree.Write("a.txt", "needle\n");
  }
}

TEST(BinaryChanged, TheSummaryOfAReplaceSaysHowManyOfTheChangedFilesWereBinary) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* summary;
  };
  const Case cases[] = {
      {"none binary", {{"a.txt", "needle"}, {"b.txt", "needle"}}, "2 files changed, 2 searched"},
      {"one binary",
       {{"a.txt", "needle"}, {"b.bin", std::string("needle\0", 7)}},
       "2 files changed (1 binary), 2 searched"},
      {"two binary, one without the text",
       {{"a.bin", std::string("\0needle", 7)},
        {"b.bin", std::string("needle\0", 7)},
        {"c.bin", std::string("\0none", 5)}},
       "2 files changed (2 binary), 3 searched"},
      {"the first occurrence beyond the first block",
       {{"late.bin", std::string("\0", 1) + std::string(600000, 'q') + "needle"}},
       "1 file changed (1 binary), 1 searched"},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "3"}) {
      TempTree tree;
      for (const auto& [name, content] : c.files) tree.Write(name, content);
      const CliResult result = Cli({"-y", "-j", jobs, "-d", tree.Path(), "needle", "pin"});
      EXPECT_EQ(result.Status, 0) << c.name << "\n" << result.Err;
      EXPECT_NE(result.Err.find(std::string("quillfen-cli: ") + c.summary), std::string::npos)
          << c.name << " -j " << jobs << "\n" << result.Err;
      // Searched as before: the binary files are changed too.
      for (const auto& [name, content] : c.files) {
        if (content.find("needle") == std::string::npos) continue;
        EXPECT_EQ(tree.Read(name).find("needle"), std::string::npos) << c.name << " " << name;
      }
    }
  }
}

}  // namespace
}  // namespace quillfen::testing
