// The confirmation on a terminal, and the progress line, in a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_harness.h"
#include "engine/journal/run_journal.h"
#include "frontend/texts.h"
#include "journal_runs.h"

namespace quillfen::testing {
namespace {

struct AnswerCase {
  const char* Name;
  const char* Replace;
  const char* Keys;
  const char* Question;
  int Status;
  const char* Content;  // of a.txt afterwards
};

const AnswerCase kAnswers[] = {
    {"y replaces", "bye", "y\n", "Ready to replace hello with bye ? [y/N] ", 0, "bye world"},
    {"yes in capitals replaces", "bye", "YES\n", "Ready to replace hello with bye ? [y/N] ", 0,
     "bye world"},
    {"n changes nothing", "bye", "n\n", "Ready to replace hello with bye ? [y/N] ", 2,
     "hello world"},
    {"a bare Enter means no", "bye", "\n", "Ready to replace hello with bye ? [y/N] ", 2,
     "hello world"},
    {"an empty replace text is shown as <NULL>", "", "y\n",
     "Ready to replace hello with <NULL> ? [y/N] ", 0, " world"},
};

TEST(Terminal, TheConfirmationIsAskedAndItsAnswerObeyed) {
  for (const AnswerCase& row : kAnswers) {
    SCOPED_TRACE(row.Name);
    TempTree tree;
    tree.Write("a.txt", "hello world");
    TerminalRun run({"-d", tree.Path(), "hello", row.Replace});
    // Standard error is a pipe here, so the question also goes to the terminal itself.
    ASSERT_TRUE(run.WaitForScreen(row.Question)) << run.Screen();
    EXPECT_EQ(tree.Read("a.txt"), "hello world") << "changed before the answer";
    run.Type(row.Keys);
    const CliResult result = run.Finish();
    EXPECT_EQ(result.Status, row.Status) << result.Err;
    EXPECT_EQ(result.Err.rfind(row.Question, 0), 0u) << result.Err;
    EXPECT_EQ(tree.Read("a.txt"), row.Content);
    EXPECT_EQ(result.Out, row.Status == 0 ? tree.Path() + "/a.txt\n" : "");
  }
}

TEST(Terminal, CtrlCAtTheQuestionChangesNothing) {
  TempTree tree;
  tree.Write("a.txt", "hello world");
  TerminalRun run({"-d", tree.Path(), "hello", "bye"});
  ASSERT_TRUE(run.WaitForScreen("[y/N] "));
  run.Type("\x03");  // the terminal turns it into SIGINT
  const CliResult result = run.Finish();
  EXPECT_EQ(result.Status, 130);
  EXPECT_EQ(tree.Read("a.txt"), "hello world");
}

TEST(Terminal, OnlyFindingAndYesNeverAsk) {
  for (const char* option : {"-o", "-y"}) {
    SCOPED_TRACE(option);
    TempTree tree;
    tree.Write("a.txt", "hello world");
    std::vector<std::string> args = {option, "-q", "-d", tree.Path(), "hello"};
    if (std::string(option) == "-y") args.push_back("bye");
    TerminalRun run(args);
    const CliResult result = run.Finish();  // no key is ever typed
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Out, tree.Path() + "/a.txt\n");
    EXPECT_EQ(run.Screen().find("Ready"), std::string::npos);
  }
}

TEST(Terminal, ADryRunNeverAsks) {
  TempTree tree;
  tree.Write("a.txt", "hello world hello");
  TerminalRun run({"--dry-run", "-q", "-d", tree.Path(), "hello", "bye"});
  const CliResult result = run.Finish();  // no key is ever typed
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Out, tree.Path() + "/a.txt: 2\n");
  EXPECT_EQ(run.Screen().find("Ready"), std::string::npos);
  EXPECT_EQ(tree.Read("a.txt"), "hello world hello");
}

// A terminal nobody reads (scrolling held, a session left behind) fills up like a pipe;
// a stop must still end the run, with every thread's write given up.
TEST(Terminal, AStopEndsARunWhoseTerminalNobodyReads) {
  struct Case {
    const char* Jobs;
    bool ErrorOnTerminal;  // the progress line and the summary go there too
  };
  for (const Case row : {Case{"1", false}, Case{"4", false}, Case{"1", true}, Case{"4", true}}) {
    const char* jobs = row.Jobs;
    SCOPED_TRACE(std::string("-j ") + jobs + (row.ErrorOnTerminal ? ", standard error too" : ""));
    TempTree tree;
    for (int i = 0; i < 800; ++i) tree.Write(std::string(200, 'n') + std::to_string(i), "hello");
    std::vector<std::string> args = {"-y", "-j", jobs, "-d", tree.Path(), "hello", "bye"};
    if (!row.ErrorOnTerminal) args.insert(args.begin(), "-q");
    TerminalRun run(args, row.ErrorOnTerminal, /*outputOnTerminal=*/true);
    // Full: the unread output stops growing while a thread waits to write.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t unread = 0;
    bool full = false;
    while (!full && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::size_t now = run.Unread();
      full = now > 0 && now == unread && WaitsToWrite(run.Pid());
      unread = now;
    }
    ASSERT_TRUE(full) << "the run never waited on its terminal";
    kill(run.Pid(), SIGTERM);
    EXPECT_TRUE(run.EndsWithin(30)) << "the signal did not end the run";
    const CliResult result = run.Finish();
    EXPECT_EQ(result.Status, 130);
  }
}

TEST(Terminal, TheProgressLineShowsOnlyOnATerminalAndIsErasedAtTheEnd) {
  TempTree tree;
  tree.Write("a.txt", "hello world");
  tree.Write("b.txt", "nothing");
  TerminalRun run({"-o", "-d", tree.Path(), "hello"}, /*errorOnTerminal=*/true);
  ASSERT_TRUE(run.WaitForScreen(" read.\r\n"));  // the summary, the last line
  const std::string& screen = run.Screen();
  const std::size_t progress = screen.find("files searched, ");
  ASSERT_NE(progress, std::string::npos) << screen;
  const std::size_t summary = screen.find("quillfen-cli: 1 file with hits, 2 searched");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_LT(progress, summary);
  EXPECT_EQ(screen.substr(summary - 4, 4), "\r\033[K") << "the line was not erased";
  run.Finish();

  // The same run with standard error in a pipe has no progress line.
  const CliResult piped = RunCli({{"-o", "-d", tree.Path(), "hello"}, ""});
  EXPECT_EQ(piped.Err.find("files searched"), std::string::npos) << piped.Err;
}

// A file name may hold bytes that drive a terminal (an escape sequence can retitle the
// window, move the cursor, or make a later line look like something else). On a terminal
// they show as C-style escapes; a pipe, or -0, gets the name's own bytes.
struct EscapeCase {
  const char* Name;     // the file's name
  const char* Escaped;  // as a terminal shows it
};

const EscapeCase kEscapes[] = {
    {"esc\x1b[31mred", "esc\\033[31mred"},
    {"title\x1b]0;owned\x07", "title\\033]0;owned\\a"},
    {"new\nline", "new\\nline"},
    {"tab\there", "tab\\there"},
    {"cr\rback", "cr\\rback"},
    {"del\x7f", "del\\177"},
    {"back\\slash", "back\\\\slash"},
    {"c1 csi \xc2\x9b", "c1 csi \\302\\233"},
    {"lone \x9b byte", "lone \\233 byte"},
    {"cut \xe2\x82", "cut \\342\\202"},
    {"plain unicode \xc3\xa9\xe2\x82\xac", "plain unicode \xc3\xa9\xe2\x82\xac"},
};

TEST(Terminal, ControlCharactersInListedPathsAreEscapedOnATerminalOnly) {
  TempTree tree;
  for (const EscapeCase& row : kEscapes) tree.Write(row.Name, "hello");
  // Standard output on the terminal; the pty shows each newline as "\r\n".
  TerminalRun run({"-o", "-q", "-d", tree.Path(), "hello"}, false, /*outputOnTerminal=*/true);
  const CliResult result = run.Finish();
  EXPECT_EQ(result.Status, 0);
  const std::string& screen = run.Screen();
  for (const EscapeCase& row : kEscapes) {
    SCOPED_TRACE(row.Escaped);
    EXPECT_NE(screen.find("/" + std::string(row.Escaped) + "\r\n"), std::string::npos) << screen;
  }
  for (const char* raw : {"\x1b", "\x07", "\x7f", "\x9b", "\t"}) {
    EXPECT_EQ(screen.find(raw), std::string::npos) << "a raw control byte reached the terminal";
  }

  // A pipe, and -0 on the terminal, get the names as they are.
  const CliResult piped = RunCli({{"-o", "-q", "-0", "-d", tree.Path(), "hello"}, ""});
  TerminalRun nul({"-o", "-q", "-0", "-d", tree.Path(), "hello"}, false, true);
  nul.Finish();
  for (const EscapeCase& row : kEscapes) {
    SCOPED_TRACE(row.Escaped);
    const std::string path = tree / row.Name;
    EXPECT_NE(piped.Out.find(path + '\0'), std::string::npos);
    // The terminal's line discipline turns "\n" into "\r\n" even inside a name.
    std::string shown;
    for (const char c : path) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_NE(nul.Screen().find(shown + '\0'), std::string::npos);
  }
}

// --lines on a terminal: control bytes and bytes that are not UTF-8 in TEXT are escaped
// as in paths, and --color=auto colours; a pipe gets the bytes as they are, uncoloured.
TEST(Terminal, LinesRowsAreEscapedAndColouredOnATerminalOnly) {
  TempTree tree;
  const std::string line = "x\x1b]0;t\x07 hit \xff\xfe\x9b";
  tree.Write("f", line + "\nhit\n");
  const std::string dir = tree.Path();
  struct Row {
    const char* Color;
    std::string Shown;  // what the terminal shows of the first row
  };
  const std::string path = "\033[35m" + dir + "/f\033[0m";
  const Row rows[] = {
      {"--color=auto",
       path + ":\033[32m1\033[0m:9:x\\033]0;t\\a \033[1;31mhit\033[0m \\377\\376\\233\r\n"},
      {"--color=never", dir + "/f:1:9:x\\033]0;t\\a hit \\377\\376\\233\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Color);
    TerminalRun run({"--lines", row.Color, "-q", "-j", "1", "-d", dir, "hit"}, false,
                    /*outputOnTerminal=*/true);
    const CliResult result = run.Finish();
    EXPECT_EQ(result.Status, 0);
    EXPECT_NE(run.Screen().find(row.Shown), std::string::npos) << run.Screen();
    for (const char* raw : {"\x07", "\xff", "\x9b"}) {
      EXPECT_EQ(run.Screen().find(raw), std::string::npos) << "a raw byte reached the terminal";
    }
  }
  const CliResult piped = RunCli({{"--lines", "-q", "-j", "1", "-d", dir, "hit"}, ""});
  EXPECT_EQ(piped.Out, dir + "/f:1:9:" + line + "\n" + dir + "/f:2:1:hit\n");
}

TEST(Terminal, ControlCharactersInFailureLinesAreEscapedWhenStandardErrorIsATerminal) {
  TempTree tree;
  const std::string name = "ro\x1b]0;owned\x07\x1b[2J";
  tree.Write(name, "hello");
  ASSERT_EQ(chmod((tree / name).c_str(), 0444), 0);  // "read-only", even for root
  const std::string escaped =
      "quillfen-cli: " + tree.Path() + "/ro\\033]0;owned\\a\\033[2J: read-only";

  TerminalRun run({"-y", "-q", "-d", tree.Path(), "hello", "bye"}, /*errorOnTerminal=*/true);
  const CliResult result = run.Finish();
  EXPECT_EQ(result.Status, 2);
  EXPECT_NE(run.Screen().find(escaped + "\r\n"), std::string::npos) << run.Screen();
  EXPECT_EQ(run.Screen().find('\x1b'), std::string::npos) << run.Screen();

  const CliResult piped = RunCli({{"-y", "-q", "-d", tree.Path(), "hello", "bye"}, ""});
  EXPECT_EQ(piped.Status, 2);
  EXPECT_EQ(piped.Err, "quillfen-cli: " + (tree / name) + ": read-only\n");
}

TEST(Terminal, TheProgressLineShowsTheDirectoryEscaped) {
  TempTree tree;
  tree.Write("d\x1b[2J/a.txt", "hello");
  // The first progress line shows the starting directory.
  TerminalRun run({"-o", "-d", tree / "d\x1b[2J", "hello"}, /*errorOnTerminal=*/true);
  ASSERT_TRUE(run.WaitForScreen(" read.\r\n"));
  EXPECT_NE(run.Screen().find("/d\\033[2J/"), std::string::npos) << run.Screen();
  EXPECT_EQ(run.Screen().find("\x1b[2J"), std::string::npos) << run.Screen();
  const CliResult result = run.Finish();
  EXPECT_EQ(result.Out, tree / "d\x1b[2J/a.txt\n");  // a pipe: the raw bytes
}

// The user's own texts (FIND, REPLACE, a directory, an option's value) may hold bytes
// that drive a terminal: in the question, a refusal or a usage error they reach a
// terminal escaped, like paths; a pipe gets them as they are.
TEST(Terminal, ControlCharactersOfTheUsersTextsAreEscapedOnATerminal) {
  TempTree tree;
  tree.Write("a.txt", "hello world");
  tree.Write("r\x1b[2J/.git/config", "");
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    bool ErrorOnTerminal;
    std::string Shown;  // on the terminal
    std::string Piped;  // on standard error when it is a pipe ("" not looked at)
  };
  const Case cases[] = {
      {"the question",
       {"-d", tree.Path(), "he\x1b]0;t\x07", "by\x1b[2Je"},
       false,
       "Ready to replace he\\033]0;t\\a with by\\033[2Je ? [y/N] ",
       "Ready to replace he\x1b]0;t\x07 with by\x1b[2Je ? [y/N] "},
      {"a refused directory",
       {"-y", "-d", tree / "r\x1b[2J/.git", "hello", "bye"},
       true,
       "The directory " + tree.Path() + "/r\\033[2J/.git/ belongs to the version-control",
       ""},
      {"a usage error",
       {"-j", "3\x1b[2J", "hello", "bye"},
       true,
       "quillfen-cli: invalid number of jobs '3\\033[2J'",
       ""},
      // getopt's own message, which echoes the option as it was typed.
      {"an unknown option",
       {"--he\x1b[2Jllo", "hello", "bye"},
       true,
       "quillfen-cli: unrecognized option '--he\\033[2Jllo'",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TerminalRun run(c.Args, c.ErrorOnTerminal);
    EXPECT_TRUE(run.WaitForScreen(c.Shown)) << run.Screen();
    if (!c.ErrorOnTerminal) run.Type("n\n");
    const CliResult result = run.Finish();
    EXPECT_EQ(result.Status, 2) << result.Err;
    EXPECT_EQ(run.Screen().find('\x1b'), std::string::npos) << run.Screen();
    EXPECT_EQ(run.Screen().find('\x07'), std::string::npos) << run.Screen();
    // Asked once, not twice, when standard error is that terminal.
    const std::size_t first = run.Screen().find(c.Shown);
    EXPECT_EQ(run.Screen().find(c.Shown, first + 1), std::string::npos) << run.Screen();
    if (!c.Piped.empty()) {
      EXPECT_EQ(result.Err.rfind(c.Piped, 0), 0u) << result.Err;
    }
  }
  EXPECT_EQ(tree.Read("a.txt"), "hello world");
}

TEST(Terminal, AnUndoAsksAboutTheRunAndObeysTheAnswer) {
  struct Case {
    const char* Name;
    const char* Keys;
    int Status;
    const char* Content;
  };
  const Case kCases[] = {
      {"y restores", "y\n", 0, "hello world"},
      {"n restores nothing", "n\n", 2, "bye world"},
      {"Ctrl-C restores nothing", "\x03", 130, "bye world"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.Name);
    TempTree tree;
    TempTree state;
    StateHome home(state.Path());
    tree.Write("a.txt", "hello world");
    tree.Write("b.txt", "hello");
    JournaledReplace(tree, {"a.txt", "b.txt"}, "hello", "bye");
    TerminalRun run({"--undo"});
    const std::string question =
        "Ready to undo the run of " +
        RunDateText(ListRuns(DefaultJournalRoot()).at(0).Header.StartedNs) + " in " + tree.Path() +
        "/ (2 files) ? [y/N] ";
    ASSERT_TRUE(run.WaitForScreen(question)) << run.Screen();
    EXPECT_EQ(tree.Read("a.txt"), "bye world") << "restored before the answer";
    run.Type(row.Keys);
    const CliResult result = run.Finish();
    EXPECT_EQ(result.Status, row.Status) << result.Err;
    EXPECT_EQ(result.Err.rfind(question, 0), 0u) << result.Err;
    EXPECT_EQ(tree.Read("a.txt"), row.Content);
  }
}

TEST(Terminal, ARunThatCannotBeUndoneSaysSoBeforeTheQuestion) {
  TempTree tree;
  tree.Write("a.txt", "hello world");
  tree.Write("state", "a file where the journal's folder should be");
  StateHome home(tree / "state");
  TerminalRun run({"-d", tree.Path(), "-f", "*.txt", "hello", "bye"});
  const std::string warning = "This run cannot be undone: its journal cannot be written";
  ASSERT_TRUE(run.WaitForScreen("[y/N] ")) << run.Screen();
  run.Type("y\n");
  const CliResult result = run.Finish();
  EXPECT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(result.Err.rfind("quillfen-cli: " + warning, 0), 0u) << result.Err;
  EXPECT_LT(result.Err.find(warning), result.Err.find("Ready to replace hello with bye ?"));
  EXPECT_EQ(tree.Read("a.txt"), "bye world");
}

TEST(Terminal, RunsShowsControlCharactersOfItsTextsEscapedOnATerminalOnly) {
  TempTree tree;
  TempTree state;
  StateHome home(state.Path());
  tree.Write("a.txt", "x\x1b]0;owned\ax");
  JournaledReplace(tree, {"a.txt"}, "\x1b]0;owned\a", "a\tb\\");
  TerminalRun run({"--runs"}, /*errorOnTerminal=*/false, /*outputOnTerminal=*/true);
  const CliResult result = run.Finish();
  EXPECT_EQ(result.Status, 0);
  // The find text through the terminal escapes; the replace text as the list writes it
  // anywhere (its tab and backslash escaped already), not escaped twice.
  EXPECT_NE(run.Screen().find("\t\\033]0;owned\\a\ta\\tb\\\\\t1 file\t"), std::string::npos)
      << run.Screen();
  EXPECT_EQ(run.Screen().find('\x1b'), std::string::npos) << run.Screen();

  const CliResult piped = RunCli({{"--runs"}, ""});
  EXPECT_NE(piped.Out.find("\t\x1b]0;owned\a\ta\\tb\\\\\t1 file\t"), std::string::npos)
      << piped.Out;
}

}  // namespace
}  // namespace quillfen::testing
