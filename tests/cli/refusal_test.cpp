// Every refusal: its exact text on standard error, status 2, and the tree untouched.
#include <gtest/gtest.h>

#include "cli_harness.h"

namespace quillfen::testing {
namespace {

// One refused command line and the complete standard error it must give. The exit status and the
// empty standard output are not in the row, because the loop below expects the same two values for
// each case. Name only labels a failure, so it has no effect on the run.
struct RefusalCase {
  const char* Name;
  // Only an "@" at the very start is replaced and the rest of the argument is kept, so "@/missing"
  // becomes the tree's path followed by "/missing". An argument that needs a literal leading "@"
  // cannot be written in this table.
  std::vector<std::string> Args;  // "@" stands for the test tree
  // Compared whole, final newline included. A refusal that also prints the "Try ..." hint
  // therefore needs both lines here.
  const char* Err;
};

// Rows with several faults at once pin the order of the checks: {"-o", "-d", "", "-f", "[a",
// "hello", "x"} has a surplus operand, an empty directory and an unclosed bracket, and only the
// operand may be reported. Moving a check in the tool can break such a row though each message is
// unchanged. The length rows sit one byte past the limit: 2047 against 2046, and 254 letters plus
// "*" make 255 against 254. That last filter is well formed, so its length is the only fault,
// while 255 "[" are wrong in both ways and show that length is checked first.
const RefusalCase kRefusals[] = {
    {"no operand at all", {"-y", "-d", "@"}, "You must precise a Find text.\n"},
    {"empty find text", {"-y", "-d", "@", "", "x"}, "You must precise a Find text.\n"},
    {"empty find text comes before a bad filter",
     {"-y", "-d", "@", "-f", "[a-", "", "x"},
     "You must precise a Find text.\n"},
    {"empty find text comes before an empty directory",
     {"-y", "-d", "", "-f", "[]", ""},
     "You must precise a Find text.\n"},
    {"filter without wildcard",
     {"-y", "-d", "@", "-f", "readme.txt", "hello", "x"},
     "The filter string is not a good pattern.\n"},
    {"filter with a lone escape",
     {"-y", "-d", "@", "-f", "a\\", "hello", "x"},
     "The pattern filter have invalid literal escape.\n"},
    {"filter with a range without end",
     {"-y", "-d", "@", "-f", "[a-]", "hello", "x"},
     "The pattern filter have no end range in a '-' pair.\n"},
    {"filter with a negated dash",
     {"-o", "-d", "@", "-f", "[!-]", "hello"},
     "The pattern filter have no end range in a '-' pair.\n"},
    {"filter without end bracket",
     {"-y", "-d", "@", "-f", "[a-z", "hello", "x"},
     "The pattern filter have no end bracket.\n"},
    {"filter with an empty set",
     {"-y", "-d", "@", "-f", "[]a]", "hello", "x"},
     "The pattern filter have an empty constructor '[]'.\n"},
    {"bad filter comes before an empty directory",
     {"-y", "-d", "", "-f", "[a", "hello", "x"},
     "The pattern filter have no end bracket.\n"},
    {"empty directory", {"-y", "-d", "", "hello", "x"}, "You must precise a valid directory.\n"},
    {"directory that does not exist",
     {"-y", "-d", "@/missing", "hello", "x"},
     "An error has occured !!\n"},
    {"directory that is a file", {"-o", "-d", "@/a.txt", "hello"}, "An error has occured !!\n"},
    {"replacing without a REPLACE operand",
     {"-y", "-d", "@", "hello"},
     "quillfen-cli: give a REPLACE text ('' deletes the occurrences), or --only-find.\n"},
    {"only finding with a REPLACE operand",
     {"-o", "-d", "@", "hello", "x"},
     "quillfen-cli: --only-find takes no REPLACE text.\n"},
    {"the command line's own refusals come before a bad filter and an empty directory",
     {"-o", "-d", "", "-f", "[a", "hello", "x"},
     "quillfen-cli: --only-find takes no REPLACE text.\n"},
    {"an over-long filter is refused for its length before its form",
     {"-o", "-d", "@", "-f", std::string(255, '['), "hello"},
     "quillfen-cli: the filter is longer than 254 bytes.\n"},
    {"a dry run that only finds",
     {"--dry-run", "-o", "-d", "@", "hello"},
     "quillfen-cli: --dry-run and --only-find cannot be used together.\n"},
    {"a dry run without FIND", {"--dry-run", "-d", "@"}, "You must precise a Find text.\n"},
    {"a dry run's replace text over 2046 bytes",
     {"--dry-run", "-d", "@", "hello", std::string(2047, 'x')},
     "quillfen-cli: the replace text is longer than 2046 bytes.\n"},
    {"a dry run with a bad filter",
     {"--dry-run", "-d", "@", "-f", "[a-", "hello"},
     "The pattern filter have no end range in a '-' pair.\n"},
    {"find text over 2046 bytes",
     {"-o", "-d", "@", std::string(2047, 'h')},
     "quillfen-cli: the find text is longer than 2046 bytes.\n"},
    {"replace text over 2046 bytes",
     {"-y", "-d", "@", "hello", std::string(2047, 'x')},
     "quillfen-cli: the replace text is longer than 2046 bytes.\n"},
    {"filter over 254 bytes",
     {"-o", "-d", "@", "-f", std::string(254, 'a') + "*", "hello"},
     "quillfen-cli: the filter is longer than 254 bytes.\n"},
    {"replacing with no terminal to ask on",
     {"-d", "@", "hello", "x"},
     "quillfen-cli: no terminal to confirm the replacement on; give --yes to replace without "
     "asking.\n"},
    {"a directory that cannot be listed is reported before a missing terminal",
     {"-d", "@/missing", "hello", "x"},
     "An error has occured !!\n"},
    {"too many operands",
     {"-y", "-d", "@", "hello", "x", "extra"},
     "quillfen-cli: too many operands, starting with 'extra'\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"unknown option",
     {"--frobnicate", "hello", "x"},
     "quillfen-cli: unrecognized option '--frobnicate'\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"option without its argument",
     {"hello", "-d"},
     "quillfen-cli: option requires an argument -- 'd'\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"a dry run given an argument",
     {"--dry-run=yes", "hello"},
     "quillfen-cli: option '--dry-run' doesn't allow an argument\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"--d abbreviates --directory, not --dry-run",
     {"-o", "--d", "@/missing", "hello"},
     "An error has occured !!\n"},
    {"--fi= abbreviates --filter, not --fixed-strings",
     {"-o", "-d", "@", "--fi=readme.txt", "hello"},
     "The filter string is not a good pattern.\n"},
    {"--exclude-dir with a bad pattern",
     {"-o", "-d", "@", "--exclude-dir", "[a", "hello"},
     "quillfen-cli: invalid --exclude-dir '[a': The pattern filter have no end bracket.\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"--exclude-dir= with a lone escape",
     {"-o", "-d", "@", "--exclude-dir=a\\", "hello"},
     "quillfen-cli: invalid --exclude-dir 'a\\': The pattern filter have invalid literal escape.\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"--exclude-dir holding a slash",
     {"-o", "-d", "@", "--exclude-dir", "sub/x", "hello"},
     "quillfen-cli: invalid --exclude-dir 'sub/x': it is matched against names, which hold no "
     "'/'\nTry 'quillfen-cli --help' for more information.\n"},
    {"an empty --exclude-dir",
     {"-o", "-d", "@", "--exclude-dir=", "hello"},
     "quillfen-cli: --exclude-dir needs a directory name or a wildcard pattern\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"--exclude-dir without its argument",
     {"-o", "hello", "--exclude-dir"},
     "quillfen-cli: option '--exclude-dir' requires an argument\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"zero jobs",
     {"-o", "-j", "0", "hello"},
     "quillfen-cli: invalid number of jobs '0' (1 to 1024)\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"jobs that are not a number",
     {"-o", "--jobs=-3", "hello"},
     "quillfen-cli: invalid number of jobs '-3' (1 to 1024)\n"
     "Try 'quillfen-cli --help' for more information.\n"},
    {"--preserve-case with a regular expression",
     {"-y", "-d", "@", "--preserve-case", "-E", "hel+o", "x"},
     "quillfen-cli: --preserve-case and --regex cannot be used together.\n"},
    {"a regular expression that does not compile",
     {"-y", "-d", "@", "-E", "hel(lo", "x"},
     "quillfen-cli: invalid regular expression 'hel(lo': missing closing parenthesis at offset 6\n"},
    {"a regular expression with a bad range, only finding",
     {"-o", "-d", "@", "--regex", "[z-a]"},
     "quillfen-cli: invalid regular expression '[z-a]': range out of order in character class at "
     "offset 3\n"},
    {"a bad regular expression comes before a bad filter and an empty directory",
     {"-o", "-d", "", "-f", "[a", "-E", "a{2,1}"},
     "quillfen-cli: invalid regular expression 'a{2,1}': numbers out of order in {} quantifier at "
     "offset 5\n"},
    {"-F takes back -E: the text is a fixed string again, and an empty find is still refused",
     {"-y", "-d", "@", "-E", "-F", "", "x"},
     "You must precise a Find text.\n"},
};

// All rows share one tree and one snapshot taken before the first run, which works only because no
// row may change anything. If a run does write, the rows after it fail on the snapshot as well, so
// the first failing trace names the culprit. The checks are EXPECT rather than ASSERT, so one bad
// row does not hide the others.
TEST(Refusals, EachHasItsTextAndStatusAndTouchesNothing) {
  TempTree tree;
  // Each file holds "hello", the text most rows look for, so a run that went ahead by mistake
  // would have something to list or change. Two names are used by rows as well: a.txt is the start
  // directory that is really a file, and readme.txt is the filter without a wildcard, refused
  // although a file of that name exists.
  tree.Write("a.txt", "hello world\n");
  tree.Write("sub/b.txt", "hello again\n");
  tree.Write("readme.txt", "hello\n");
  const auto before = Snapshot(tree.Path());

  for (const RefusalCase& refusal : kRefusals) {
    SCOPED_TRACE(refusal.Name);
    // Built afresh for each row, so that no arguments carry over from the row before.
    CliLaunch launch;
    // Some rows name no directory, such as {"-o", "-j", "0", "hello"}. Starting inside the tree
    // keeps a run that wrongly works on its current directory within what the snapshot covers.
    launch.WorkingDirectory = tree.Path();
    // Taken by value, because the table is const and the copy may be rewritten. The order is kept,
    // which matters to rows such as "-E" followed by "-F", where the later option wins.
    for (std::string arg : refusal.Args) {
      // With position 0, rfind tests for a prefix and does not search further. An empty argument
      // does not match and is passed on as it is, which the rows with an empty find text or
      // directory depend on.
      if (arg.rfind("@", 0) == 0) arg = tree.Path() + arg.substr(1);
      launch.Args.push_back(arg);
    }
    const CliResult result = RunCli(launch);
    // Status 2 alone does not prove a refusal, since a search that merely met an unlistable
    // directory ends with it too. The exact message and the empty output make the difference.
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Err, refusal.Err);
    EXPECT_EQ(result.Out, "");
    // A new snapshot after each run, so a change is caught in the row that made it.
    EXPECT_EQ(Snapshot(tree.Path()), before);
  }
}

}  // namespace
}  // namespace quillfen::testing
