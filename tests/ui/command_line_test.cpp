// The window program's command line, and its starting directory in the window.
#include <sys/stat.h>

#include "tests/ui/ui_fixture.h"
#include "ui/command_line.h"

namespace quillfen::testing {
namespace {

using Action = WindowCommandLine::Action;

// Builds a small real tree, since the parser must tell directories from files and missing paths,
// then checks the action, directory and message for each set of arguments.
TEST(WindowCommandLineTest, EachUseGetsItsActionAndARefusalNamesWhatIsWrong) {
  // This is an array and not a pointer to a literal, because mkdtemp writes the final name into
  // it.
  char pattern[] = "/tmp/quillfen-args-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const std::string cwd = root + "/here";
  std::filesystem::create_directories(cwd + "/sub dir");
  // A name with a leading dash, for the case where "--" ends the options.
  std::filesystem::create_directories(root + "/-dash");
  WriteFile(root + "/file.txt", "x");
  std::filesystem::create_directory_symlink(root + "/here", root + "/link");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Action action;
    std::string directory;  // for Run
    std::string inMessage;  // for Refuse: a part of the one line
  };
  // Without an argument the directory stays empty, and it is empty for Help, Version and Refuse
  // too. A given directory comes back with one final slash: "//here/./sub dir/." turns into
  // "/here/sub dir/" below the root. A link keeps its own name and is not replaced by its target.
  const std::vector<Case> cases = {
      {"nothing", {}, Action::Run, "", ""},
      {"absolute", {root + "/here"}, Action::Run, root + "/here/", ""},
      {"absolute with slash", {root + "/here/"}, Action::Run, root + "/here/", ""},
      {"the root", {"/"}, Action::Run, "/", ""},
      {"repeated slashes and dots",
       {root + "//here/./sub dir/."},
       Action::Run,
       root + "/here/sub dir/",
       ""},
      {"link to a directory", {root + "/link"}, Action::Run, root + "/link/", ""},
      {"after --", {"--", root + "/-dash"}, Action::Run, root + "/-dash/", ""},
      {"--help", {"--help"}, Action::Help, "", ""},
      {"-h after a directory", {root, "-h"}, Action::Help, "", ""},
      {"--version", {"--version"}, Action::Version, "", ""},
      {"-V", {"-V"}, Action::Version, "", ""},
      {"unknown long option", {"--verbose"}, Action::Refuse, "", "unknown option '--verbose'"},
      {"unknown short option", {"-x", root}, Action::Refuse, "", "unknown option '-x'"},
      {"option with a value", {"--help=x"}, Action::Refuse, "", "unknown option '--help=x'"},
      {"two directories", {root, cwd}, Action::Refuse, "", "one starting directory at most"},
      {"a file", {root + "/file.txt"}, Action::Refuse, "", "is not a directory"},
      {"missing",
       {root + "/missing"},
       Action::Refuse,
       "",
       "'" + root + "/missing' is not a directory"},
      {"empty", {""}, Action::Refuse, "", "'' is not a directory"},
      {"-- then a file", {"--", root + "/file.txt"}, Action::Refuse, "", "is not a directory"},
  };
  // The trace names the row in a failure, as the checks below are shared by all rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowCommandLine line = ParseWindowCommandLine(c.args, cwd);
    EXPECT_EQ(line.What, c.action);
    EXPECT_EQ(line.StartDirectory, c.directory);
    if (c.action == Action::Refuse) {
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(line.Message.rfind("quillfen: ", 0), 0u) << line.Message;
      EXPECT_NE(line.Message.find(c.inMessage), std::string::npos) << line.Message;
      EXPECT_EQ(line.Message.find('\n'), std::string::npos) << "one line";
    } else {
      EXPECT_EQ(line.Message, "");
    }
  }
  // A relative directory, from the current one.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // The process has just moved to `cwd`, so the system and the parser resolve a relative path from
  // the same place.
  EXPECT_EQ(ParseWindowCommandLine({"sub dir"}, cwd).StartDirectory, cwd + "/sub dir/");
  EXPECT_EQ(ParseWindowCommandLine({"."}, cwd).StartDirectory, cwd + "/");
  EXPECT_EQ(ParseWindowCommandLine({".."}, cwd).StartDirectory, root + "/");
  // Step by step: ".." leads to the root of the test tree, "here" back to `cwd`, "sub dir" one
  // level down, and the last ".." up to `cwd` again.
  EXPECT_EQ(ParseWindowCommandLine({"../here/sub dir/.."}, cwd).StartDirectory, cwd + "/");
  // After a link, ".." is the link target's parent: kept for the system to resolve.
  EXPECT_EQ(ParseWindowCommandLine({root + "/link/.."}, cwd).StartDirectory, root + "/link/../");
  // The process leaves the tree before it is deleted, so it is not left in a directory that no
  // longer exists.
  ASSERT_EQ(chdir("/"), 0);
  std::error_code ignored;
  // The error_code overload does not throw, so a failed cleanup does not fail the test.
  std::filesystem::remove_all(root, ignored);
}

TEST(WindowCommandLineTest, AbsoluteDirectoriesEndWithOneSlashAndKeepUnsureDotDots) {
  // "/quillfen-no-such" does not exist: its ".." cannot be judged and stays.
  const std::string w = "/quillfen-no-such";
  // "/tmp/.." can be shortened to "/" because /tmp is a real directory, and ".." at the root stays
  // at the root. The byte \xE9 alone is not valid UTF-8 and must pass through unchanged, as file
  // names are plain bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"a", w + "/a/"},
      {"a/", w + "/a/"},
      {"./a/./b", w + "/a/b/"},
      {"../x", w + "/../x/"},
      {"/abs//p", "/abs/p/"},
      {"/", "/"},
      {".", w + "/"},
      {"caf\xE9", w + "/caf\xE9/"},
      {"/..", "/"},
      {"/../tmp", "/tmp/"},
      {"/tmp/..", "/"},
      {"/tmp/../tmp/.", "/tmp/"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(AbsoluteDirectory(path, w), expected) << path;
  }
  // A base that already ends with '/' must not give "//x/".
  EXPECT_EQ(AbsoluteDirectory("x", "/"), "/x/");
}

using StartDirectoryTest = MainWindowTest;

// Opens the program once with a starting directory and once without, and in the first case also
// makes a run to see that the field's directory is the one searched.
TEST_F(StartDirectoryTest, TheProgramsDirectoryArgumentIsTheStartingDirectory) {
  std::filesystem::create_directories(root_ / "tree");
  WriteFile(root_ / "tree" / "a.txt", "a needle\n");
  struct Case {
    const char* name;
    std::string start;
    std::string shown;
  } const cases[] = {
      {"given", (root_ / "tree").string() + "/", (root_ / "tree").string() + "/"},
      {"not given", "", root_.string() + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCopyApp app(c.start);
    app.Start();
    ASSERT_NE(app.MainWindow(), nullptr);
    // The cast is not checked at run time; it relies on the main window's client being a TDiag.
    auto& dialog = static_cast<TDiag&>(*app.MainWindow()->Client());
    EXPECT_EQ(dialog.DirEdit->GetText(4096), c.shown);
    // The process stays where it was: a relative path typed later means the same.
    EXPECT_EQ(GetCurrentDirectory(), root_.string());
    if (!c.start.empty()) {
      // A run goes there.
      dialog.FindEdit->SetText("needle");
      // Only finding leaves a.txt as it is and needs no replace text.
      dialog.OnlyFindCheck->SetCheck(1);
      // The answer is set before the click, because the confirmation is shown and answered while
      // ClickControl is still running.
      boxes_.answers = {IDOK};
      dialog.ClickControl(kStartButtonId);
      ASSERT_EQ(dialog.ResultList->GetCount(), 1);
      // The stored entry is the full path of the file, not its name within the starting directory.
      EXPECT_EQ(dialog.ResultList->GetString(0), (root_ / "tree" / "a.txt").string());
    }
  }
}

}  // namespace
}  // namespace quillfen::testing
