// Each option of quillfen-cli, its long form, the output rules and the exit statuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "cli_harness.h"
#include "quillfen/version.h"

namespace quillfen::testing {
namespace {

// Sorting a copy makes the comparison independent of the order in which directories are read and
// jobs finish.
std::vector<std::string> Sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A small tree: hits at the top, in a subdirectory and in a name of capitals; a file
// without hits; a hidden file and a link, which are never processed.
void Fill(const TempTree& tree) {
  tree.Write("a.txt", "one hello two\n");
  tree.Write("b.md", "hello hello\n");
  tree.Write("none.txt", "nothing here\n");
  tree.Write("sub/NOTES.TXT", "say hello\n");
  tree.Write("sub/deeper/c.txt", "hello\n");
  tree.Write(".hidden.txt", "hello\n");
  // ASSERT_EQ returns from the function it stands in, so it needs one that returns void. On a
  // failure it leaves Fill, not the calling test. The link's target is relative to the link's own
  // directory.
  ASSERT_EQ(symlink("a.txt", (tree / "link.txt").c_str()), 0);
}

// Rows share one tree and must therefore use options that write nothing. Status is 0 where files
// are listed and 1 where none is.
struct ListingCase {
  const char* Name;
  std::vector<std::string> Args;    // run with the tree as the working directory
  std::vector<std::string> Listed;  // sorted; "@" stands for the tree's path
  int Status;
};

// The listed paths keep the form of the directory argument: "./a.txt" for -d ., "sub/NOTES.TXT"
// for both sub and sub/, and the full path when no directory is given. In the bundle -onj1 the
// last letter takes the rest as its value, so it means -o -n -j 1. "hel*" finds nothing because
// the star is plain text in FIND. Excluding "dee" or "su" drops nothing, since a plain name must
// match the whole directory name.
const ListingCase kListings[] = {
    {"default directory is the current one, with a final slash",
     {"-o", "hello"},
     {"@/a.txt", "@/b.md", "@/sub/NOTES.TXT", "@/sub/deeper/c.txt"},
     0},
    {"relative directory without a final slash",
     {"-o", "-d", "sub", "hello"},
     {"sub/NOTES.TXT", "sub/deeper/c.txt"},
     0},
    {"directory with a final slash gets no second one",
     {"-o", "--directory", "sub/", "hello"},
     {"sub/NOTES.TXT", "sub/deeper/c.txt"},
     0},
    {"long option with '='", {"-o", "--directory=sub/deeper", "hello"}, {"sub/deeper/c.txt"}, 0},
    {"filter ignores the case of letters",
     {"-o", "-d", ".", "-f", "*.txt", "hello"},
     {"./a.txt", "./sub/NOTES.TXT", "./sub/deeper/c.txt"},
     0},
    {"long filter", {"--only-find", "-d", ".", "--filter", "*.MD", "hello"}, {"./b.md"}, 0},
    {"escaped name as filter",
     {"-o", "-d", ".", "-f", "notes\\.txt", "hello"},
     {"./sub/NOTES.TXT"},
     0},
    {"no recursion", {"-o", "-d", ".", "-n", "hello"}, {"./a.txt", "./b.md"}, 0},
    {"long no recursion", {"-o", "-d", ".", "--no-recurse", "hello"}, {"./a.txt", "./b.md"}, 0},
    {"no recursion with many jobs",
     {"-o", "-d", ".", "-n", "-j", "8", "hello"},
     {"./a.txt", "./b.md"},
     0},
    {"options after the operands", {"hello", "-o", "-d", ".", "-n"}, {"./a.txt", "./b.md"}, 0},
    {"options bundled", {"-onj1", "-d.", "hello"}, {"./a.txt", "./b.md"}, 0},
    {"a find text that starts with a dash, after --", {"-o", "-d", ".", "--", "-x"}, {}, 1},
    {"no file with hits", {"-o", "-d", ".", "absent text"}, {}, 1},
    {"a filter that selects nothing", {"-o", "-d", ".", "-f", "[!]", "hello"}, {}, 1},
    {"case matters in the find text", {"-o", "-d", ".", "HELLO"}, {}, 1},
    {"--d and --f still mean --directory and --filter",
     {"-o", "--d", ".", "--f", "*.MD", "hello"},
     {"./b.md"},
     0},
    {"-F and --fixed-strings are accepted and change nothing",
     {"-F", "-o", "--fixed-strings", "-d", ".", "-n", "hel*"},
     {},
     1},
    {"-F in a bundle", {"-oFn", "-d.", "hello"}, {"./a.txt", "./b.md"}, 0},
    {"one job",
     {"-o", "-d", ".", "-j", "1", "hello"},
     {"./a.txt", "./b.md", "./sub/NOTES.TXT", "./sub/deeper/c.txt"},
     0},
    {"many jobs",
     {"-o", "-d", ".", "--jobs", "16", "hello"},
     {"./a.txt", "./b.md", "./sub/NOTES.TXT", "./sub/deeper/c.txt"},
     0},
    {"--exclude-dir with a plain name",
     {"-o", "-d", ".", "--exclude-dir", "deeper", "hello"},
     {"./a.txt", "./b.md", "./sub/NOTES.TXT"},
     0},
    {"--exclude-dir= with a pattern, letters in any case",
     {"-o", "-d", ".", "--exclude-dir=S?B", "hello"},
     {"./a.txt", "./b.md"},
     0},
    {"a plain --exclude-dir name is not a prefix",
     {"-o", "-d", ".", "--exclude-dir", "dee", "--exclude-dir", "su", "hello"},
     {"./a.txt", "./b.md", "./sub/NOTES.TXT", "./sub/deeper/c.txt"},
     0},
    {"several --exclude-dir, the nested one matching",
     {"-o", "-d", ".", "--exclude-dir", "x*", "--exclude-dir=[d]eep*", "hello"},
     {"./a.txt", "./b.md", "./sub/NOTES.TXT"},
     0},
    {"--exclude-dir never matches the starting directory",
     {"-o", "-d", "sub", "--exclude-dir", "sub", "hello"},
     {"sub/NOTES.TXT", "sub/deeper/c.txt"},
     0},
    {"--exclude-dir with many jobs",
     {"-o", "-d", ".", "-j", "8", "--exclude-dir", "sub", "hello"},
     {"./a.txt", "./b.md"},
     0},
};

TEST(Options, EachListsTheFilesItShould) {
  TempTree tree;
  Fill(tree);
  // One snapshot serves all rows. Comparing against it after each run also ensures that the next
  // row starts from an unchanged tree.
  const auto before = Snapshot(tree.Path());
  for (const ListingCase& row : kListings) {
    SCOPED_TRACE(row.Name);
    CliLaunch launch{row.Args, tree.Path()};
    const CliResult result = RunCli(launch);
    std::vector<std::string> expected;
    for (const std::string& path : row.Listed) {
      // "@/a.txt" becomes the tree's path followed by "/a.txt", which can't be written in the
      // table because the tree's path is known only at run time.
      expected.push_back(path[0] == '@' ? tree.Path() + path.substr(1) : path);
    }
    EXPECT_EQ(result.Status, row.Status) << result.Err;
    EXPECT_EQ(Sorted(SplitPaths(result.Out)), expected);
    EXPECT_EQ(Snapshot(tree.Path()), before) << "only finding wrote something";
  }
}

TEST(Options, NullEndsEachPathWithANulByte) {
  TempTree tree;
  // Split at line ends, this name would look like two paths, so the test would fail if the option
  // were ignored.
  tree.Write("dir/with\nnewline.txt", "hello");
  tree.Write("dir/plain.txt", "hello");
  for (const char* option : {"-0", "--null"}) {
    SCOPED_TRACE(option);
    const CliResult result = RunCli({{"-o", option, "-d", "dir", "hello"}, tree.Path()});
    EXPECT_EQ(result.Status, 0);
    // The last path has its NUL byte too: it ends each path and does not merely separate them.
    EXPECT_EQ(result.Out.back(), '\0');
    EXPECT_EQ(Sorted(SplitPaths(result.Out, '\0')),
              (std::vector<std::string>{"dir/plain.txt", "dir/with\nnewline.txt"}));
  }
}

TEST(Options, PathsThatAreNotUtf8ArePrintedAsTheirOwnBytes) {
  TempTree tree;
  // In UTF-8 the byte 0xE9 opens a sequence of three bytes, and neither 'p' nor '.' can continue
  // one. Both the directory and the file name are therefore invalid, and they must come through
  // the arguments, the file access and the output unchanged.
  tree.Write("d\xE9p/caf\xE9.txt", "hello");
  const CliResult result = RunCli({{"-y", "-q", "-d", "d\xE9p", "hello", "bye"}, tree.Path()});
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Out, "d\xE9p/caf\xE9.txt\n");
  EXPECT_EQ(tree.Read("d\xE9p/caf\xE9.txt"), "bye");
}

// Each spelling of the option gets a fresh tree, because the run uses up the hits.
TEST(Options, YesReplacesWithoutAskingAndListsChangedFilesOnly) {
  for (const char* option : {"-y", "--yes"}) {
    SCOPED_TRACE(option);
    TempTree tree;
    Fill(tree);
    const auto before = Snapshot(tree.Path());
    const CliResult result = RunCli({{option, "-d", ".", "hello", "bye"}, tree.Path()});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(
        Sorted(SplitPaths(result.Out)),
        (std::vector<std::string>{"./a.txt", "./b.md", "./sub/NOTES.TXT", "./sub/deeper/c.txt"}));
    EXPECT_EQ(tree.Read("a.txt"), "one bye two\n");
    EXPECT_EQ(tree.Read("b.md"), "bye bye\n");
    EXPECT_EQ(tree.Read("sub/NOTES.TXT"), "say bye\n");
    EXPECT_EQ(tree.Read("sub/deeper/c.txt"), "bye\n");
    const auto after = Snapshot(tree.Path());
    for (const char* untouched : {"none.txt", ".hidden.txt", "link.txt"}) {
      // The whole recorded state is compared, not just the text, so these entries must not have
      // been rewritten with the same content either.
      EXPECT_EQ(after.at(untouched), before.at(untouched)) << untouched;
    }
    // An equal number of entries shows that no temporary file stayed behind in any directory.
    EXPECT_EQ(after.size(), before.size()) << "a work file was left";
  }
}

// An empty REPLACE is still an operand: "xhelloyhello" loses both hits and keeps "xy".
TEST(Options, EmptyReplaceTextDeletesTheOccurrences) {
  TempTree tree;
  tree.Write("a.txt", "xhelloyhello");
  const CliResult result = RunCli({{"-y", "-q", "hello", ""}, tree.Path()});
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(tree.Read("a.txt"), "xy");
}

TEST(Options, QuietLeavesStandardErrorEmptyAndTheSummaryOtherwiseSaysWhatHappened) {
  TempTree tree;
  Fill(tree);
  const CliResult quiet = RunCli({{"-o", "-q", "hello"}, tree.Path()});
  EXPECT_EQ(quiet.Status, 0);
  EXPECT_EQ(quiet.Err, "");
  const CliResult longQuiet = RunCli({{"-o", "--quiet", "hello"}, tree.Path()});
  EXPECT_EQ(longQuiet.Err, "");

  // With -n the search sees a.txt, b.md and none.txt, hence 3 searched and 2 with hits. The hidden
  // file and the link are not counted. rfind at position 0 tests for a prefix, and the number of
  // bytes read is left open.
  const CliResult found = RunCli({{"-o", "-n", "hello"}, tree.Path()});
  EXPECT_EQ(found.Err.rfind("quillfen-cli: 2 files with hits, 3 searched, ", 0), 0u) << found.Err;
  EXPECT_TRUE(found.Err.ends_with(" B read.\n")) << found.Err;
  const CliResult changed = RunCli({{"-y", "-n", "-f", "*.md", "hello", "x"}, tree.Path()});
  // The 12 bytes are the size of "hello hello\n" before the change. The filter skips the other
  // files before they count as searched, and a count of one takes the singular "file".
  EXPECT_EQ(changed.Err, "quillfen-cli: 1 file changed, 1 searched, 12 B read.\n");
}

TEST(Options, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"-h", "--help"}) {
    // The working directory is left empty because these options need no tree.
    const CliResult result = RunCli({{option}, ""});
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Out.rfind("Usage: quillfen-cli [OPTION]... FIND [REPLACE]\n", 0), 0u);
    for (const char* name :
         {"--directory", "--filter", "--no-recurse", "--only-find", "--yes", "--null", "--quiet",
          "--jobs", "--exclude-dir=GLOB", "--version", "--dry-run", "--fixed-strings", "-F,"}) {
      EXPECT_NE(result.Out.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(result.Err, "");
  }
  for (const char* option : {"-V", "--version"}) {
    const CliResult result = RunCli({{option}, ""});
    EXPECT_EQ(result.Status, 0);
    // The version macro must be a string literal, since it is joined here with its neighbours at
    // compile time.
    EXPECT_EQ(result.Out, "quillfen-cli (Quillfen) " QUILLFEN_VERSION
                          "\n"
                          "Copyright (C) 2026 the Quillfen developers\n"
                          "License MIT: <https://opensource.org/licenses/MIT>.\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n")
        << option;
  }
}

TEST(Options, AFileThatCannotBeRewrittenIsReportedLeftAsItWasAndGivesStatus2) {
  TempTree tree;
  // The new content would take 8195 bytes, about twice the limit set below, while small.txt stays
  // far under it.
  tree.Write("big.txt", std::string(8192, 'a') + "hello");
  tree.Write("small.txt", "hello");
  const auto before = Snapshot(tree.Path());
  CliLaunch launch{{"-y", "-j", "1", "hello", "bye"}, tree.Path()};
  launch.FileSizeLimit = 4096;  // the big file's work file cannot be written
  const CliResult result = RunCli(launch);
  EXPECT_EQ(result.Status, 2);
  // The run must go on past the failed file, so the small one is listed. Without -d the paths are
  // the full ones.
  EXPECT_EQ(result.Out, tree.Path() + "/small.txt\n");
  // The message has to start with the program's name and the path, but the system's reason after
  // them is not fixed.
  EXPECT_EQ(result.Err.rfind("quillfen-cli: " + tree.Path() + "/big.txt: ", 0), 0u) << result.Err;
  EXPECT_NE(result.Err.find("1 could not be processed"), std::string::npos) << result.Err;
  const auto after = Snapshot(tree.Path());
  // The original must keep its whole recorded state, so the failure has to come before anything
  // replaces it.
  EXPECT_EQ(after.at("big.txt"), before.at("big.txt"));
  EXPECT_EQ(tree.Read("small.txt"), "bye");
  EXPECT_EQ(after.size(), before.size()) << "a work file was left";
}

#if defined(__SANITIZE_ADDRESS__)
// Set for GCC here and for Clang below. The memory test checks this one name instead of asking
// each compiler in its own way.
#define QUILLFEN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLFEN_ADDRESS_SANITIZER 1
#endif
#endif

// Under ever larger address-space limits (ulimit -v), from one too small to load the
// program to one the whole run fits in: running out of memory fails files, with a line
// each and status 2, and never kills the run or leaves a work file.
TEST(Options, TooLittleMemoryFailsFilesNeverTheRun) {
#ifdef QUILLFEN_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer needs more address space than any small limit";
#else
  // At 300005 bytes the file is larger than one 256 KiB read block, and its hit lies at the very
  // end.
  const std::string content = std::string(300000, '.') + "hello";
  // A failure at either job count is enough for the last check, so this flag is kept across both.
  // sawSuccess starts anew for each, as each must reach a limit that suffices.
  bool sawFailure = false;
  bool sawSuccess = false;
  for (const char* jobs : {"1", "4"}) {
    sawSuccess = false;
    bool started = false;  // a smaller limit let the program run already
    // Limits rise by 128 KiB below 16 MiB, which makes 112 of them, and by 8 MiB from there to 256
    // MiB. The fine steps give the run many different points at which to run out of memory. The
    // first success ends the loop.
    for (std::uint64_t limit = 2 << 20; limit <= (256u << 20) && !sawSuccess;
         limit += limit < (16 << 20) ? (128 << 10) : (8 << 20)) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", limit " + std::to_string(limit >> 10) + " KiB");
      // A run short of memory may still change one of the files, so each limit needs a new tree.
      TempTree tree;
      tree.Write("a.txt", content);
      tree.Write("sub/b.txt", "hello");
      const auto before = Snapshot(tree.Path());
      CliLaunch launch{{"-y", "-j", jobs, "hello", "bye"}, tree.Path()};
      launch.AddressSpaceLimit = limit;
      const CliResult result = RunCli(launch);
      // Just above what loading takes, the C++ runtime cannot even start its heap, nor
      // allocate the exception that says so: it ends the process before any of ours
      // runs. Like a failed load (127), that is the program not fitting at all.
      const bool runtimeDidNotStart =
          result.Status == 1000 + SIGABRT && result.Out.empty() &&
          result.Err == "terminate called without an active exception\n";
      // Just below that, the dynamic loader finds no room for the threads' local storage
      // and faults before the program's first instruction, silently: the same, as long
      // as no smaller limit let the program run (after that a fault is the program's).
      const bool loaderFaulted = !started && result.Status == 1000 + SIGSEGV &&
                                 result.Out.empty() && result.Err.empty();
      if (result.Status == 127 || runtimeDidNotStart || loaderFaulted) {
        // A program that did not start cannot have touched the tree.
        EXPECT_EQ(Snapshot(tree.Path()), before);
        continue;
      }
      // From here on a silent fault no longer passes as the loader's, so the order of this line
      // and the check above matters.
      started = true;
      // Statuses of 1000 and more carry the signal's number, so 1011 is signal 11. The run may
      // fail files, but it must end by itself.
      ASSERT_LT(result.Status, 1000) << "killed by signal " << result.Status - 1000 << "\n"
                                     << result.Err;
      EXPECT_TRUE(result.Status == 0 || result.Status == 2) << result.Status << result.Err;
      sawSuccess = result.Status == 0;
      // This is the system's text for ENOMEM. It shows that at least one limit really made a file
      // fail for want of memory.
      if (result.Err.find("Cannot allocate memory") != std::string::npos) sawFailure = true;
      const auto after = Snapshot(tree.Path());
      EXPECT_EQ(after.size(), before.size()) << "a work file was left";
      const std::vector<std::string> paths = SplitPaths(result.Out);
      const std::set<std::string> listed(paths.begin(), paths.end());
      for (const auto& [name, old] : before) {
        if (old.Content.empty()) continue;  // a directory
        // The output decides what each file must hold: a listed file has the new text, any other
        // the old one. Without -d the output has full paths, so the name is joined to the tree's
        // path for the lookup.
        const bool replaced = listed.count(tree / name) > 0;
        const std::string expected =
            replaced ? old.Content.substr(0, old.Content.size() - 5) + "bye" : old.Content;
        EXPECT_EQ(after.at(name).Content, expected) << name;
      }
    }
    EXPECT_TRUE(sawSuccess) << "-j " << jobs << ": no limit was large enough";
  }
  EXPECT_TRUE(sawFailure) << "no limit was small enough to fail a file";
#endif
}

TEST(Options, AClosedStandardOutputStopsTheRunQuietly) {
  TempTree tree;
  for (int i = 0; i < 200; ++i) tree.Write("f" + std::to_string(i) + ".txt", "hello");
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Closed before the fork, so that the child does not inherit a reading end. With one open
  // anywhere, its writes would succeed and the run would not notice.
  close(pipeEnds[0]);  // nobody will read
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], 1);
    // The child gets a session of its own, without the test's controlling terminal.
    setsid();
    execl(QUILLFEN_CLI_PATH, QUILLFEN_CLI_PATH, "-y", "-q", "-j", "1", "-d", tree.Path().c_str(),
          "hello", "bye", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  close(pipeEnds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A write to a pipe without a reader raises SIGPIPE, which kills a process by default. The
  // program must end with a status of its own instead.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  int changed = 0;
  for (const auto& [path, state] : Snapshot(tree.Path())) {
    // Each file is whole, old or new, even though the run was cut short.
    ASSERT_TRUE(state.Content == "hello" || state.Content == "bye") << path;
    changed += state.Content == "bye";
  }
  // With one job the first file is changed before its path is printed. That write fails, and the
  // other 199 files must stay as they were.
  EXPECT_EQ(changed, 1) << "the run went on after its output was gone";
  // The count equals the number of files written above, so no work file is left.
  EXPECT_EQ(Snapshot(tree.Path()).size(), 200u);
}

}  // namespace
}  // namespace quillfen::testing
