// --diff: what a replace would change, as a unified diff that `git apply` turns into
// exactly the tree the replace makes, and that for texts without a LF is what `diff -u`
// prints; nothing written, no journal.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/support/files.h"

namespace quillfen::testing {
namespace {

using test_support::ChildLaunch;
using test_support::RunChild;

std::string Numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

struct DiffTreeCase {
  const char* Name;
  std::map<std::string, std::string> Files;
  std::string Find, Replace;
  std::vector<std::string> Options = {};  // how FIND is matched
};

const DiffTreeCase kCases[] = {
    {"an empty replace text",
     {{"a.txt", "one hit\nhit\n"}, {"d/b.txt", Numbered(1, 9) + "hit\n"}, {"c.txt", "none\n"}},
     "hit",
     ""},
    {"a replace text with a LF",
     {{"a.txt", Numbered(1, 4) + "x hit y\n" + Numbered(6, 9)}, {"b", "hit"}},
     "hit",
     "two\nlines"},
    {"a find text with a LF",
     {{"a.txt", Numbered(1, 4) + "end\nstart\n" + Numbered(7, 9)}, {"b", "end\nstart"}},
     "end\nstart",
     "joined"},
    {"files without a final LF",
     {{"a", "first\nthe hit"}, {"b", "hit\nb\nc\nd\ne"}, {"c", "hit"}},
     "hit",
     "HIT"},
    {"hits on adjacent lines",
     {{"a", Numbered(1, 5) + "hit 1\nhit 2\nhit 3\n" + Numbered(9, 20)}},
     "hit",
     "miss"},
    {"hits far apart",
     {{"a", "hit\n" + Numbered(2, 30) + "hit\n" + Numbered(32, 60) + "hit\n"}},
     "hit",
     "miss"},
    {"hits on the first and last lines",
     {{"a", "hit first\n" + Numbered(2, 5) + "last hit\n"}, {"deep/er/b", "hit\n"}},
     "hit",
     "miss"},
    {"contexts that just meet, and one line further",
     {{"a", "hit\n" + Numbered(2, 7) + "hit\n" + Numbered(9, 15) + "hit\n" + Numbered(17, 20)}},
     "hit",
     "miss"},
    {"CRLF lines and a binary file",
     {{"a", "one\r\nhit\r\n"}, {"bin", std::string("\0hit\n", 5)}},
     "hit",
     "two"},
    // The matching options: each match of its own size, replaced by its own text.
    {"a regular expression with a capture",
     {{"a.c", "foo_lock(x);\n" + Numbered(2, 9) + "bar_lock(y) baz_lock(z)\n"}},
     "(\\w+)_lock\\(",
     "${1}_guard(",
     {"-E"}},
    {"a regular expression's empty matches at each line's start",
     {{"a", "one\ntwo\n\nfour"}},
     "^",
     "> ",
     {"-E"}},
    {"a regular expression across a line's end",
     {{"a", Numbered(1, 4) + "end\nstart\n" + Numbered(7, 9)}},
     "end\\nstart",
     "joined",
     {"-E"}},
    {"ignoring case in UTF-8 text",
     {{"a", "\xc3\xa9lan \xc3\x89LAN\n" + Numbered(2, 9) + "ELAN\n"}},
     "\xc3\xa9lan",
     "x",
     {"-i"}},
    {"keeping each hit's case, whole words only",
     {{"a", "foo Foo FOO fOo food\n" + Numbered(2, 5)}},
     "foo",
     "bar",
     {"--preserve-case", "-w"}},
};

void WriteTree(const TempTree& tree, const DiffTreeCase& c) {
  for (const auto& [name, content] : c.Files) tree.Write(name, content);
}

std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> contents;
  for (const auto& [name, state] : Snapshot(root)) contents[name] = state.Content;
  return contents;
}

// The diff split by file: the text from each "--- a/REL" line to the next.
std::map<std::string, std::string> ByFile(const std::string& diff) {
  std::map<std::string, std::string> files;
  std::string current;
  std::size_t from = 0;
  while (from < diff.size()) {
    const std::size_t end = std::min(diff.find('\n', from), diff.size() - 1) + 1;
    const std::string line = diff.substr(from, end - from);
    if (line.starts_with("--- a/")) current = line.substr(6, line.size() - 7);
    if (line.starts_with("Binary file ")) {
      files["binary"] += line;
    } else {
      files[current] += line;
    }
    from = end;
  }
  return files;
}

bool HasLineFeed(const DiffTreeCase& c) {
  return c.Find.find('\n') != std::string::npos || c.Replace.find('\n') != std::string::npos ||
         c.Find.find("\\n") != std::string::npos;
}

std::vector<std::string> With(std::vector<std::string> args, const DiffTreeCase& c) {
  args.insert(args.begin(), c.Options.begin(), c.Options.end());
  return args;
}

TEST(Diff, GitApplyMakesTheTreeTheReplaceMakes) {
  for (const DiffTreeCase& c : kCases) {
    for (const char* jobs : {"1", "3"}) {
      const std::string where = std::string(c.Name) + ", -j " + jobs;
      TempTree shown, applied, replaced, patches;
      WriteTree(shown, c);
      WriteTree(applied, c);
      WriteTree(replaced, c);
      const auto before = Snapshot(shown.Path());
      const std::string runsBefore = Cli({"--runs"}).Out;

      const CliResult diff =
          Cli(With({"--diff", "-q", "-j", jobs, "-d", shown.Path(), c.Find, c.Replace}, c));
      EXPECT_EQ(diff.Status, 0) << where << ": " << diff.Err;
      EXPECT_EQ(diff.Err, "") << where;
      EXPECT_EQ(Snapshot(shown.Path()), before) << where << ": --diff wrote";
      EXPECT_EQ(Cli({"--runs"}).Out, runsBefore) << where << ": --diff kept a journal";

      patches.Write("p.diff", diff.Out);
      ChildLaunch apply;
      apply.Argv = {"/usr/bin/git", "apply", patches / "p.diff"};
      apply.WorkingDirectory = applied.Path();
      const auto done = RunChild(apply);
      ASSERT_EQ(done.Status, 0) << where << ": " << done.Err << "\n" << diff.Out;

      const CliResult replace =
          Cli(With({"-y", "-q", "-j", jobs, "-d", replaced.Path(), c.Find, c.Replace}, c));
      EXPECT_EQ(replace.Status, 0) << where << ": " << replace.Err;
      auto expected = Contents(replaced.Path());
      auto got = Contents(applied.Path());
      // A binary file is named, not patched.
      if (c.Files.count("bin") != 0) {
        EXPECT_EQ(ByFile(diff.Out)["binary"], "Binary file bin would change (1 occurrence)\n")
            << where;
        expected.erase("bin");
        got.erase("bin");
      }
      EXPECT_EQ(got, expected) << where << "\n" << diff.Out;

      if (HasLineFeed(c)) continue;
      // For texts without a LF, each file's part is what diff -u prints with the labels.
      std::map<std::string, std::string> fromDiff;
      for (const auto& [name, content] : c.Files) {
        if (name == "bin" || content == expected.at(name)) continue;
        ChildLaunch unified;
        unified.Argv = {"/usr/bin/diff", "-u",        "--label",    "a/" + name,
                        "--label",       "b/" + name, shown / name, replaced / name};
        fromDiff[name] = RunChild(unified).Out;
      }
      auto printed = ByFile(diff.Out);
      printed.erase("binary");
      EXPECT_EQ(printed, fromDiff) << where;
    }
  }
}

TEST(Diff, ExitStatusSaysWhetherAFileWouldChange) {
  TempTree tree;
  tree.Write("a", "nothing here\n");
  const CliResult none = Cli({"--diff", "-q", "-d", tree.Path(), "hit", "x"});
  EXPECT_EQ(none.Status, 1);
  EXPECT_EQ(none.Out, "");
  const CliResult missing = Cli({"--diff", "-q", "-d", tree / "missing", "hit", "x"});
  EXPECT_EQ(missing.Status, 2);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--diff", "-o", "hit"},
                                               {"--diff", "--lines", "hit"},
                                               {"--diff", "--dry-run", "hit", "x"},
                                               {"--diff", "-0", "hit", "x"},
                                               {"--diff", "hit"}}) {
    std::vector<std::string> full = args;
    full.insert(full.end(), {"-d", tree.Path()});
    const CliResult refused = Cli(full);
    EXPECT_EQ(refused.Status, 2) << args[1];
    EXPECT_NE(refused.Err, "") << args[1];
    EXPECT_EQ(refused.Out, "") << args[1];
  }
}

// With --color the removed lines are red and the added green, the changed bytes inverted;
// without it (not a terminal), not a single escape.
TEST(Diff, ColorsTheLinesAndTheChangedBytes) {
  TempTree tree;
  tree.Write("a", "keep\nsay hit now\n");
  const CliResult plain = Cli({"--diff", "-q", "-d", tree.Path(), "hit", "HIT"});
  EXPECT_EQ(plain.Out.find('\033'), std::string::npos);
  const CliResult color = Cli({"--diff", "-q", "--color=always", "-d", tree.Path(), "hit", "HIT"});
  EXPECT_EQ(color.Out,
            "\033[1m--- a/a\033[0m\n\033[1m+++ b/a\033[0m\n\033[36m@@ -1,2 +1,2 @@\033[0m\n"
            " keep\n"
            "\033[31m-say \033[7mhit\033[27m now\033[0m\n"
            "\033[32m+say \033[7mHIT\033[27m now\033[0m\n");
}

}  // namespace
}  // namespace quillfen::testing
