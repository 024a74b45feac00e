// The matching options through the command line: -i, --preserve-case, -w and -E with
// each way of running (-o, --dry-run, --lines, a replace, one job and many), -E against
// perl on a file larger than the engine's read blocks, the files a pattern fails, and
// the options in the journal that --runs shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "journal_runs.h"

namespace quillfen::testing {
namespace {

// The argument is a copy, so the caller's list keeps its order. Runs with several jobs may list
// files in varying order, which is why both sides are compared sorted.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The counts in kModes follow from these bytes, so a change here needs new counts there. In
// words.c the underscore joins foo_bar and my_u8 into single words, which the -w and \b rows rely
// on.
void Fill(const TempTree& tree) {
  tree.Write("latin.txt", "Élan élan ÉLAN\nfoo Foo FOO fOo\n");
  tree.Write("greek.txt", "Ω ω Ωmega\n");
  tree.Write("words.c", "u8 x; u16 y; u8x z; my_u8 w;\nfoo_bar foo(foo)\n");
  tree.Write("none.txt", "nothing\n");
  // The literal is split after \xff because the f of foo would otherwise be read as a further hex
  // digit. The length of 10 covers both invalid bytes, the two words, the space and the line end.
  tree.Write("bytes.bin", std::string("\xff" "foo\xc3 FOO\n", 10));
}

// DryRun is the one expectation each row states. The test derives the rest from it: the path is
// the text before ':', the count the text after ": ".
struct ModeCase {
  const char* Name;
  std::vector<std::string> Options;  // before FIND
  const char* Find;
  std::vector<std::string> DryRun;   // sorted 'PATH: N' lines
};

// Take "foo" in words.c: ignoring case it has 3 hits, but 2 as a whole word, since foo_bar is one
// word. In bytes.bin the invalid bytes on both sides of foo do not count as word characters, so -w
// still finds it. \bu(8|16|32|64)\b takes u8 and u16 but neither u8x nor my_u8.
const ModeCase kModes[] = {
    {"ignoring case", {"-i"}, "élan", {"./latin.txt: 3"}},
    {"ignoring case, Greek", {"--ignore-case"}, "ω", {"./greek.txt: 3"}},
    {"ignoring case, invalid bytes beside", {"-i"}, "foo", {"./bytes.bin: 2", "./latin.txt: 4",
                                                             "./words.c: 3"}},
    {"whole words", {"-w"}, "foo", {"./bytes.bin: 1", "./latin.txt: 1", "./words.c: 2"}},
    {"whole words ignoring case", {"-w", "-i"}, "foo", {"./bytes.bin: 2", "./latin.txt: 4",
                                                         "./words.c: 2"}},
    {"a regular expression", {"-E"}, "\\bu(8|16|32|64)\\b", {"./words.c: 2"}},
    {"a regular expression with -w", {"-E", "-w"}, "u(8|16)", {"./words.c: 2"}},
    {"a regular expression of lines", {"--regex"}, "^foo\\w*", {"./latin.txt: 1", "./words.c: 1"}},
};

// For each row and job count, the modes that write nothing run first on a fresh tree, and the
// replace comes last because it destroys the hits the others count.
TEST(Matching, EachOptionCountsTheSameInEveryWayOfRunning) {
  for (const ModeCase& row : kModes) {
    for (const char* jobs : {"1", "4"}) {
      TempTree tree;
      Fill(tree);
      // FIND goes in last, so a replacing run can simply append REPLACE to the result.
      auto args = [&](std::vector<std::string> mode) {
        std::vector<std::string> all = {"-d", ".", "-j", jobs};
        all.insert(all.end(), mode.begin(), mode.end());
        all.insert(all.end(), row.Options.begin(), row.Options.end());
        all.push_back(row.Find);
        return all;
      };
      const CliResult dry = RunCli({args({"--dry-run"}), tree.Path()});
      EXPECT_EQ(dry.Status, 0) << row.Name << dry.Err;
      EXPECT_EQ(Sorted(SplitPaths(dry.Out)), row.DryRun) << row.Name << " -j " << jobs;

      std::vector<std::string> listed;
      // "./latin.txt: 3" becomes "./latin.txt", which is the form that -o and a replacing run
      // print.
      for (const std::string& line : row.DryRun) listed.push_back(line.substr(0, line.find(':')));
      const CliResult find = RunCli({args({"-o"}), tree.Path()});
      EXPECT_EQ(Sorted(SplitPaths(find.Out)), listed) << row.Name << " -j " << jobs;

      // Each occurrence has its own output line, even where two share a line of text: -w foo finds
      // 2 in "foo_bar foo(foo)". Without colour codes the path stands at the very start of the
      // line.
      const CliResult lines = RunCli({args({"--lines", "--color=never"}), tree.Path()});
      std::map<std::string, int> perFile;
      for (const std::string& line : SplitPaths(lines.Out)) ++perFile[line.substr(0, line.find(':'))];
      for (const std::string& line : row.DryRun) {
        const std::string path = line.substr(0, line.find(':'));
        // A path missing from the output counts as 0 here, so it fails the comparison instead of
        // throwing.
        EXPECT_EQ(std::to_string(perFile[path]), line.substr(line.find(": ") + 2))
            << row.Name << " --lines of " << path;
      }

      std::vector<std::string> replace = args({"-y"});
      // The text must not bring back a hit, whether or not $1 stands for a group. With u(8|16),
      // "u8 x" becomes "<8> x", which has no u left to match.
      replace.push_back("<$1>");
      const CliResult replaced = RunCli({replace, tree.Path()});
      EXPECT_EQ(replaced.Status, 0) << row.Name << replaced.Err;
      EXPECT_EQ(Sorted(SplitPaths(replaced.Out)), listed) << row.Name;
      // Replaced, nothing is found any more (REPLACE holds no occurrence of these).
      const CliResult again = RunCli({args({"--dry-run"}), tree.Path()});
      // Status 1 means that the run found nothing, as opposed to 0 for hits and 2 for a failure.
      EXPECT_EQ(again.Status, 1) << row.Name << " " << again.Out;
      EXPECT_EQ(tree.Read("none.txt"), "nothing\n");
    }
  }
}

// Three forms carry over: all small, first letter capital, all capitals. The mixed fOo fits none
// of them and gets the replacement as typed, and food becomes bard because -w is not given.
TEST(Matching, PreserveCaseWritesEachFormOfTheHit) {
  TempTree tree;
  tree.Write("a.txt", "foo Foo FOO fOo food\nÉLAN Élan élan\n");
  const CliResult result =
      RunCli({{"-y", "-d", ".", "--preserve-case", "foo", "bar"}, tree.Path()});
  EXPECT_EQ(result.Status, 0) << result.Err;
  // This second run works on the file the first one left. It checks letters outside ASCII: ÉLAN
  // must turn into ΩMEGA, so the case is judged and applied by letter and not by byte.
  const CliResult greek =
      RunCli({{"-y", "-d", ".", "--preserve-case", "élan", "ωmega"}, tree.Path()});
  EXPECT_EQ(greek.Status, 0) << greek.Err;
  EXPECT_EQ(tree.Read("a.txt"), "bar Bar BAR bar bard\nΩMEGA Ωmega ωmega\n");
}

// Perl's s///gm on the whole file, for a pattern and a replacement in Perl's own terms.
std::string Perl(const std::string& program, const std::string& path) {
  test_support::ChildLaunch launch;
  // -0777 makes perl read the file as one string, so that a pattern can cross line ends. Without
  // -i, perl prints the result and leaves the file alone.
  launch.Argv = {"/usr/bin/perl", "-0777", "-pe", program, path};
  const CliResult result = test_support::RunChild(launch);
  EXPECT_EQ(result.Status, 0) << result.Err;
  return result.Out;
}

TEST(Matching, ARegularExpressionReplacesAsPerlAcrossTheEnginesBlocks) {
  if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no perl";
  // Lines of every length, so that matches and line ends fall on each side of the
  // engine's 256 KiB blocks, and one match that spans a block boundary whatever the
  // lines before it: a run of 600 KiB of one line.
  std::string large;
  for (int i = 0; large.size() < (1u << 20); ++i) {
    large += "key" + std::to_string(i) + " = value_lock(" + std::string(i % 97, 'x') + ");\n";
    if (i == 3000) large += "begin" + std::string(600 * 1024, 'y') + "end\n";
  }
  // The last row tests empty matches: no line ends in x, so x*$ matches nothing but the empty
  // place before each line end and once more after the final one.
  struct Row {
    const char* pattern;
    const char* replace;
    const char* perl;
  } rows[] = {
      {"(\\w+)_lock\\(", "${1}_guard(", "s/(\\w+)_lock\\(/${1}_guard(/gm"},
      {"^key(\\d+)", "K$1", "s/^key(\\d+)/K$1/gm"},
      {"\\);\\nkey", "@", "s/\\);\\nkey/@/gm"},
      {"begin(y+)end", "[${1}]", "s/begin(y+)end/[${1}]/gm"},
      {"x*$", "!", "s/x*$/!/gm"},
  };
  for (const Row& row : rows) {
    for (const char* jobs : {"1", "3"}) {
      TempTree tree;
      tree.Write("large.txt", large);
      // A second file gives the run with 3 jobs something to do in parallel.
      tree.Write("sub/copy.txt", large);
      // Perl has to read the file before the run below rewrites it in place.
      const std::string expected = Perl(row.perl, tree / "large.txt");
      const CliResult result =
          RunCli({{"-y", "-q", "-j", jobs, "-d", ".", "-E", row.pattern, row.replace}, tree.Path()});
      EXPECT_EQ(result.Status, 0) << row.pattern << result.Err;
      // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
      EXPECT_TRUE(tree.Read("large.txt") == expected) << row.pattern << " -j " << jobs;
      EXPECT_TRUE(tree.Read("sub/copy.txt") == expected) << row.pattern << " -j " << jobs;
    }
  }
}

TEST(Matching, AFileThePatternFailsIsLeftAsItIsAndTheRunGoesOn) {
  TempTree tree;
  // (a+)+ can split 20000 letters in an exponential number of ways, and the '!' makes $ fail for
  // each of them, so the matcher runs into its limit.
  const std::string backtracking = std::string(20000, 'a') + "!\n";
  // The whole line is one match for a+$, 100 bytes over 16 MiB.
  const std::string overlong = std::string((16u << 20) + 100, 'a') + "\n";
  tree.Write("backtracking.txt", backtracking);
  tree.Write("overlong.txt", overlong);
  tree.Write("good.txt", "aaa\nb\n");
  struct Row {
    const char* pattern;
    const char* failed;
    const char* reason;
  } rows[] = {
      {"(a+)+$", "backtracking.txt", "its match limit was reached"},
      {"a+$", "overlong.txt", "longer than 16 MiB"},
  };
  for (const Row& row : rows) {
    // The previous row turned "aaa" into "x", so the file has to be restored before each row.
    tree.Write("good.txt", "aaa\nb\n");
    const CliResult result = RunCli({{"-y", "-d", ".", "-E", row.pattern, "x"}, tree.Path()});
    // One failed file is enough for status 2, although good.txt was changed in the same run.
    EXPECT_EQ(result.Status, 2) << row.pattern;
    EXPECT_NE(result.Err.find(std::string("./") + row.failed), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find(row.reason), std::string::npos) << result.Err;
    EXPECT_EQ(tree.Read("good.txt"), "x\nb\n") << row.pattern;
    // Both large files are compared in both rows, not just the one whose message is checked.
    EXPECT_TRUE(tree.Read("backtracking.txt") == backtracking) << row.pattern;
    EXPECT_TRUE(tree.Read("overlong.txt") == overlong) << row.pattern;
  }
}

TEST(Matching, TheDiffShowsEachOccurrenceWithItsOwnReplacement) {
  TempTree tree;
  tree.Write("f.c", "a_lock();\nx\nb_lock(); c_lock();\n");
  tree.Write("g.txt", "Foo foo\nFOO\n");
  const CliResult regex = RunCli(
      {{"--diff", "--color=never", "-d", ".", "-f", "*.c", "-E", "(\\w+)_lock\\(", "${1}_guard("},
       tree.Path()});
  EXPECT_EQ(regex.Status, 0) << regex.Err;
  EXPECT_EQ(regex.Out,
            "--- a/f.c\n+++ b/f.c\n@@ -1,3 +1,3 @@\n-a_lock();\n+a_guard();\n x\n"
            "-b_lock(); c_lock();\n+b_guard(); c_guard();\n");
  const CliResult cased =
      RunCli({{"--diff", "--color=never", "-d", ".", "-f", "*.txt", "--preserve-case", "foo", "bar"},
              tree.Path()});
  EXPECT_EQ(cased.Status, 0) << cased.Err;
  // Neighbouring changed lines form one block, with the old lines first and the new ones after
  // them.
  EXPECT_EQ(cased.Out, "--- a/g.txt\n+++ b/g.txt\n@@ -1,2 +1,2 @@\n-Foo foo\n-FOO\n+Bar bar\n+BAR\n");
  EXPECT_EQ(tree.Read("f.c"), "a_lock();\nx\nb_lock(); c_lock();\n");  // a diff writes nothing
}

TEST(Matching, TheRunsListShowsHowARunMatched) {
  TempTree tree;
  // The state directory lies beside files/, outside what -d files searches.
  StateHome home(tree / "state");
  tree.Write("files/a.txt", "Hello u8\n");
  struct Row {
    std::vector<std::string> options;
    const char* find;
    const char* shown;  // the last column
  } rows[] = {
      {{"-i"}, "hello", "\t--ignore-case"},
      {{"--preserve-case", "-w"}, "bye", "\t--preserve-case --word-regexp"},
      {{"-E", "-i"}, "u(8)", "\t--regex --ignore-case"},
      {{}, "hi", ""},
  };
  // Entry i belongs to rows[i], and each run works on the previous result: "Hello u8", "bye u8",
  // "hi u8", "hi u8x", "x u8x". The second step writes "hi" and not "Hi" because the case of "bye"
  // is kept, and the fourth row's find text depends on that.
  const char* replaces[] = {"bye", "Hi", "u$1x", "x"};
  int index = 0;
  for (const Row& row : rows) {
    std::vector<std::string> args = {"-y", "-q", "-d", "files"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back(row.find);
    args.push_back(replaces[index++]);
    const CliResult result = RunCli({args, tree.Path()});
    // A failed run would leave the wrong text for the rows after it, so the test stops here.
    ASSERT_EQ(result.Status, 0) << row.find << result.Err;
    const CliResult runs = RunCli({{"--runs"}, tree.Path()});
    // The list starts with the latest run, so its first line belongs to the run just made.
    const std::string newest = runs.Out.substr(0, runs.Out.find('\n'));
    const std::string ending = std::string("not undone") + row.shown;
    // The size is checked first because the subtraction would wrap round on a shorter line. For
    // the row without options, ending in "not undone" shows that no options column follows.
    EXPECT_TRUE(newest.size() >= ending.size() &&
                newest.compare(newest.size() - ending.size(), ending.size(), ending) == 0)
        << newest;
  }
  EXPECT_EQ(tree.Read("files/a.txt"), "x u8x\n");
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro, Clang through __has_feature. The two tests
// below are nested because a preprocessor without __has_feature could not parse a call of it.
#define QUILLFEN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLFEN_ADDRESS_SANITIZER 1
#endif
#endif

// Short of memory, a valid pattern that cannot be compiled or matched with fails its
// files for the want of memory, never as an invalid pattern, and each file is whole:
// old, or wholly new.
TEST(Matching, ARegularExpressionShortOfMemoryFailsFilesForThatAndLeavesEachWhole) {
#ifdef QUILLFEN_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer needs more address space than any small limit";
#else
  bool sawSuccess = false;
  // From 150 to 900 MiB in steps of 50 there are at most 16 limits, and the first run that
  // succeeds ends the loop.
  for (std::uint64_t limit = 150u << 20; limit <= (900u << 20) && !sawSuccess; limit += 50u << 20) {
    SCOPED_TRACE("limit " + std::to_string(limit >> 20) + " MiB");
    TempTree tree;
    for (int i = 0; i < 12; ++i) {
      tree.Write("f" + std::to_string(i) + ".txt", "foo_lock(x);\nbar_lock(y);\n");
    }
    CliLaunch launch{{"-y", "-q", "-j", "4", "-E", "(\\w+)_lock\\(", "${1}_guard("}, tree.Path()};
    launch.AddressSpaceLimit = limit;
    const CliResult result = RunCli(launch);
    // A status of 1000 or more stands for death by a signal. Neither case says anything about how
    // a pattern fails, so the next limit is tried.
    if (result.Status == 127 || result.Status >= 1000) continue;  // the program did not fit
    EXPECT_EQ(result.Err.find("invalid regular expression"), std::string::npos) << result.Err;
    for (int i = 0; i < 12; ++i) {
      const std::string now = tree.Read("f" + std::to_string(i) + ".txt");
      // Each file has two hits, so a file with just one of them replaced matches neither text and
      // fails.
      EXPECT_TRUE(now == "foo_lock(x);\nbar_lock(y);\n" || now == "foo_guard(x);\nbar_guard(y);\n")
          << now;
    }
    sawSuccess = result.Status == 0;
  }
  EXPECT_TRUE(sawSuccess) << "no limit let the run end";
#endif
}

}  // namespace
}  // namespace quillfen::testing
