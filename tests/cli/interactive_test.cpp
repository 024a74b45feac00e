// --interactive on a pseudo-terminal: each hunk asked about, only the hunks chosen
// replaced, q stopping, a file changed meanwhile left alone, and the run undone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "tests/support/terminal.h"

namespace quillfen::testing {
namespace {

constexpr char kQuestion[] = "Replace this hunk [y,n,a,d,q] ? ";

std::string Filler(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) out += "filler " + std::to_string(i) + "\n";
  return out;
}

// Two hunks in a.txt (far apart), one in b.txt and one in d/c.txt; each hunk's removed
// line names it ("hit A1", ...), so that the test tells which one is asked about
// whatever the order of the files.
const std::map<std::string, std::string> kTree = {
    {"a.txt", "hit A1\n" + Filler(20) + "hit A2\n"},
    {"b.txt", Filler(2) + "hit B1\n"},
    {"d/c.txt", "hit C1"},
};

std::string Replaced(std::string text, const std::vector<std::string>& hunks) {
  for (const std::string& hunk : hunks) {
    const std::size_t at = text.find("hit " + hunk);
    if (at != std::string::npos) text.replace(at, 3, "HIT");
  }
  return text;
}

struct InteractiveCase {
  const char* Name;
  // Hunk name: the keys typed at its question ("x\n" first asks again, with the help).
  std::map<std::string, std::string> Answers;
  std::size_t Questions;              // how many are asked, the repeated one included
  std::vector<std::string> Replaced;  // the hunks that end replaced
  int Status;
};

const InteractiveCase kCases[] = {
    {"y and n, hunk by hunk",
     {{"A1", "y\n"}, {"A2", "n\n"}, {"B1", "n\n"}, {"C1", "Y\n"}},
     4,
     {"A1", "C1"},
     0},
    {"an unknown answer asks again",
     {{"A1", "x\n"}, {"A2", "y\n"}, {"B1", "y\n"}, {"C1", "n\n"}},
     5,
     {"A1", "A2", "B1"},
     0},
    {"a takes the rest of the file, d leaves it",
     {{"A1", "a\n"}, {"B1", "d\n"}, {"C1", "y\n"}},
     3,
     {"A1", "A2", "C1"},
     0},
    {"nothing chosen changes nothing", {{"A1", "d\n"}, {"B1", "n\n"}, {"C1", "n\n"}}, 3, {}, 1},
};

// The hunk question `n` (from 1) is about: the name on the removed line shown since the
// question before it.
std::string AskedAbout(const std::string& screen, std::size_t n) {
  std::size_t from = 0;
  std::size_t at = screen.find(kQuestion);
  for (std::size_t k = 1; k < n && at != std::string::npos; ++k) {
    from = at + std::string(kQuestion).size();
    at = screen.find(kQuestion, from);
  }
  const std::string shown = screen.substr(from, at == std::string::npos ? at : at - from);
  for (const char* name : {"A1", "A2", "B1", "C1"}) {
    if (shown.find(std::string("-hit ") + name) != std::string::npos) return name;
  }
  return "help";  // the question asked again, below the help
}

// Answers each question with the keys for the hunk it shows, until `questions` were
// asked; returns the hunks asked about, in order ("help" for one asked again).
std::vector<std::string> Answer(TerminalRun& run, std::size_t questions,
                                const std::map<std::string, std::string>& answers,
                                const std::function<void(std::size_t)>& atQuestion = {}) {
  std::vector<std::string> asked;
  for (std::size_t n = 1; n <= questions; ++n) {
    if (!run.WaitForScreen(kQuestion, n)) {
      ADD_FAILURE() << "question " << n << " never came:\n" << run.Screen();
      return asked;
    }
    if (atQuestion) atQuestion(n);
    const std::string name = AskedAbout(run.Screen(), n);
    asked.push_back(name);
    if (name == "help") continue;  // its answer was typed with the first one
    const auto keys = answers.find(name);
    if (keys == answers.end()) {
      ADD_FAILURE() << "asked about " << name << ":\n" << run.Screen();
      run.Type("q\n");
      return asked;
    }
    run.Type(keys->second);
  }
  return asked;
}

void WriteTree(const TempTree& tree) {
  for (const auto& [name, content] : kTree) tree.Write(name, content);
}

std::vector<std::string> Args(const TempTree& tree, const char* jobs) {
  return {"-I", "--color=never", "-q", "-j", jobs, "-d", tree.Path(), "hit", "HIT"};
}

TEST(Interactive, OnlyTheHunksChosenAreReplaced) {
  for (const InteractiveCase& c : kCases) {
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string(c.Name) + ", -j " + jobs);
      TempTree tree;
      WriteTree(tree);
      TerminalRun run(Args(tree, jobs));
      std::map<std::string, std::string> answers = c.Answers;
      // An unknown answer is followed by the one that counts, typed at once.
      for (auto& [name, keys] : answers) {
        if (keys == "x\n") keys = "x\ny\n";
      }
      const std::vector<std::string> asked = Answer(run, c.Questions, answers);
      const CliResult result = run.Finish();
      EXPECT_EQ(run.Count(kQuestion), c.Questions) << run.Screen();
      EXPECT_EQ(result.Status, c.Status) << result.Err;
      for (const auto& [name, content] : kTree) {
        EXPECT_EQ(tree.Read(name), Replaced(content, c.Replaced)) << name;
      }
      if (c.Questions == 5) {
        EXPECT_NE(run.Screen().find(std::string("q: stop (nothing further)\r\n") + kQuestion),
                  std::string::npos)
            << run.Screen();
      }
    }
  }
}

// q: the hunks chosen before it are replaced; nothing further is asked or changed.
TEST(Interactive, QStopsTheQuestions) {
  TempTree tree;
  WriteTree(tree);
  TerminalRun run(Args(tree, "1"));
  ASSERT_TRUE(run.WaitForScreen(kQuestion, 1)) << run.Screen();
  const std::string first = AskedAbout(run.Screen(), 1);
  run.Type("y\n");
  ASSERT_TRUE(run.WaitForScreen(kQuestion, 2)) << run.Screen();
  run.Type("q\n");
  const CliResult result = run.Finish();
  EXPECT_EQ(run.Count(kQuestion), 2u);
  EXPECT_EQ(result.Status, 0) << result.Err;
  for (const auto& [name, content] : kTree) {
    EXPECT_EQ(tree.Read(name), Replaced(content, {first})) << name;
  }
}

// A file written again while its hunks are being asked about is left as it is, and said.
TEST(Interactive, AFileChangedSinceItWasShownIsLeftAlone) {
  TempTree tree;
  WriteTree(tree);
  TerminalRun run(Args(tree, "1"));
  Answer(run, 4, {{"A1", "y\n"}, {"A2", "y\n"}, {"B1", "y\n"}, {"C1", "y\n"}}, [&](std::size_t n) {
    if (n != 1) return;
    tree.Write("d/c.txt", "hit C1, edited");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1234, 5}};
    utimensat(AT_FDCWD, (tree / "d/c.txt").c_str(), times, 0);
  });
  const CliResult result = run.Finish();
  EXPECT_EQ(result.Status, 2) << result.Err;
  EXPECT_NE(result.Err.find("d/c.txt: changed since it was reviewed; left as it is"),
            std::string::npos)
      << result.Err;
  EXPECT_EQ(tree.Read("d/c.txt"), "hit C1, edited");
  EXPECT_EQ(tree.Read("a.txt"), Replaced(kTree.at("a.txt"), {"A1", "A2"}));
  EXPECT_EQ(tree.Read("b.txt"), Replaced(kTree.at("b.txt"), {"B1"}));
}

// The run is journaled as any replace: its undo gives back every file it changed.
TEST(Interactive, TheUndoRestoresTheFilesChanged) {
  TempTree tree;
  WriteTree(tree);
  TerminalRun run(Args(tree, "1"));
  Answer(run, 4, {{"A1", "n\n"}, {"A2", "y\n"}, {"B1", "y\n"}, {"C1", "n\n"}});
  const CliResult result = run.Finish();
  ASSERT_EQ(result.Status, 0) << result.Err;
  ASSERT_EQ(tree.Read("b.txt"), Replaced(kTree.at("b.txt"), {"B1"}));
  CliLaunch undo;
  undo.Args = {"--undo", "-y", "-q"};
  const CliResult undone = RunCli(undo);
  EXPECT_EQ(undone.Status, 0) << undone.Err;
  for (const auto& [name, content] : kTree) EXPECT_EQ(tree.Read(name), content) << name;
}

TEST(Interactive, IsRefusedWithoutATerminal) {
  TempTree tree;
  WriteTree(tree);
  CliLaunch launch;
  launch.Args = {"-I", "-d", tree.Path(), "hit", "HIT"};
  const CliResult result = RunCli(launch);
  EXPECT_EQ(result.Status, 2);
  EXPECT_EQ(result.Err, "quillfen-cli: --interactive needs a terminal to ask on.\n");
  EXPECT_EQ(result.Out, "");
  for (const auto& [name, content] : kTree) EXPECT_EQ(tree.Read(name), content) << name;
}

}  // namespace
}  // namespace quillfen::testing
