// Which settings files come from a place the user did not choose, and the list of
// editors the user allowed from such a file.
#include "settings/editor_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "test_support.h"

namespace quillfen {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Sets up small directory trees in a temporary folder and checks two things: which settings file
// the search picks and whether it is reported as outside, and which pairs of settings file and
// editor the allowed list accepts. The search test is driven by a table whose Dir values index a
// vector of directories, so the enum and the list of names in the test must keep the same order.
// The list tests add a pair with AllowEditor, ask for it with IsEditorAllowed, and read the list
// file itself where its mode or line count matters.
enum Dir { kProgram, kCurrent, kConfig, kPath1, kPath2 };

struct OutsideCase {
  const char* name;
  std::vector<Dir> files;  // places holding a Quillfen.ini
  // Every directory is created for each row, so when this is kConfig the current and configuration
  // places are one folder and the one named "current" is in no place.
  Dir currentIs;           // the folder the current directory is
  Dir found;
  bool outside;
};

const OutsideCase kOutsideCases[] = {
    {"the program's directory", {kProgram, kCurrent}, kCurrent, kProgram, false},
    {"the current directory", {kCurrent, kConfig}, kCurrent, kCurrent, true},
    {"the configuration directory", {kConfig, kPath1}, kCurrent, kConfig, false},
    {"a PATH directory", {kPath1}, kCurrent, kPath1, true},
    {"the second PATH directory", {kPath2}, kCurrent, kPath2, true},
    {"none: the file to create", {}, kCurrent, kConfig, false},
    // Found as the current directory's, before the configuration directory is looked in.
    {"a current directory that is the configuration directory", {kConfig}, kConfig, kConfig, false},
};

// Compares device and inode, not text, because the current directory is passed with "/." at its
// end and the path found may keep that spelling. A path that cannot be examined makes the result
// false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

TEST(LocateSettings, AFileFromTheCurrentDirectoryOrPathIsOutside) {
  for (const OutsideCase& row : kOutsideCases) {
    TempDir root;
    std::vector<std::string> dirs;
    // The order must match Dir, since dirs[kConfig] and the like pick from this vector by
    // position.
    for (const char* name : {"program", "current", "config", "path1", "path2"}) {
      dirs.push_back(root / name);
      test::MakeDirectory(dirs.back());
    }
    for (Dir dir : row.files) WriteFile(dirs[dir] + "/Quillfen.ini", "[Init]\nNotePad=/bin/ed\n");
    SearchPlaces places;
    places.ProgramDirectory = dirs[kProgram];
    // Another spelling of the folder, as a shell's current directory may be.
    places.CurrentDirectory = dirs[row.currentIs] + "/.";
    places.ConfigDirectory = dirs[kConfig];
    places.PathDirectories = {dirs[kPath1], dirs[kPath2]};
    const LocatedSettings located = LocateSettings(places);
    const std::string expected = dirs[row.found] + "/Quillfen.ini";
    // With no file there is no inode to compare, so the path text itself is checked; this works
    // because the configuration directory is passed in its plain spelling.
    if (row.files.empty()) {
      EXPECT_EQ(located.Path, expected) << row.name;
    } else {
      EXPECT_TRUE(SameFile(located.Path, expected)) << row.name << ": " << located.Path;
    }
    EXPECT_EQ(located.Outside, row.outside) << row.name;
    EXPECT_EQ(LocateSettingsFile(places), located.Path) << row.name;
  }
}

TEST(EditorTrust, RemembersEachPairOfFileAndProgram) {
  TempDir root;
  const std::string list = root / "state/quillfen/trusted-editors";
  const std::string a = root / "a.ini", b = root / "b.ini";
  WriteFile(a, "");
  WriteFile(b, "");
  EXPECT_FALSE(IsEditorAllowed(a, "/bin/ed", list)) << "no list yet";
  ASSERT_TRUE(AllowEditor(a, "/bin/ed", list));
  struct Row {
    const char* name;
    std::string file, program;
    bool allowed;
  };
  const Row rows[] = {
      {"the pair allowed", a, "/bin/ed", true},
      {"the same file by another path", root / "./a.ini", "/bin/ed", true},
      {"another program from that file", a, "/bin/vi", false},
      {"a program that only starts the same", a, "/bin/ed ", false},
      {"the program from another file", b, "/bin/ed", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsEditorAllowed(row.file, row.program, list), row.allowed) << row.name;
  }
  // Nothing made state/quillfen beforehand, so AllowEditor had to create the directories as well
  // as the list. The mask keeps the permission bits only.
  struct stat status = test::StatOf(list);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(test::StatOf(root / "state/quillfen").st_mode & 0777, 0700u);
}

// Names are any bytes: a tab or a newline in a name must not let one pair read as another.
TEST(EditorTrust, NamesWithTabsNewlinesAndBackslashesStayWhole) {
  TempDir root;
  const std::string list = root / "trusted-editors";
  const std::string file = root / "odd\tname\n.ini";
  WriteFile(file, "");
  // Here a real backslash stands before the letter t, while the file name above has a real tab. An
  // encoding that wrote a tab as \t but left backslashes alone would mix the two up.
  const std::string program = "/opt/a\\tb\n/bin/ed";
  ASSERT_TRUE(AllowEditor(file, program, list));
  EXPECT_TRUE(IsEditorAllowed(file, program, list));
  EXPECT_FALSE(IsEditorAllowed(file, "/opt/a\\tb", list));
  EXPECT_FALSE(IsEditorAllowed(file, "/bin/ed", list));
  ASSERT_TRUE(AllowEditor(file, "/bin/ed", list));
  EXPECT_TRUE(IsEditorAllowed(file, "/bin/ed", list));
  EXPECT_TRUE(IsEditorAllowed(file, program, list)) << "the first pair is kept";
  // One line a pair, nothing else.
  const std::string text = ReadFile(list);
  // Written raw, the newlines inside the names would add to the count: three for the first pair
  // and two for the second, five in all.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST(EditorTrust, AListThatCannotBeReadAllowsNothingAndIsNotWrittenOver) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir root;
  const std::string list = root / "trusted-editors";
  const std::string file = root / "a.ini";
  WriteFile(file, "");
  ASSERT_TRUE(AllowEditor(file, "/bin/ed", list));
  ASSERT_EQ(chmod(list.c_str(), 0), 0);
  EXPECT_FALSE(IsEditorAllowed(file, "/bin/ed", list));
  // Adding must fail here instead of starting a new list. Once the mode is restored, the old pair
  // is still there and the refused one is not.
  EXPECT_FALSE(AllowEditor(file, "/bin/vi", list));
  ASSERT_EQ(chmod(list.c_str(), 0600), 0);
  EXPECT_TRUE(IsEditorAllowed(file, "/bin/ed", list));
  EXPECT_FALSE(IsEditorAllowed(file, "/bin/vi", list));
}

TEST(EditorTrust, TheListLivesBesideTheUndoJournal) {
  const char* saved = getenv("XDG_STATE_HOME");
  // The value is copied before setenv, which may invalidate what getenv returned; afterwards the
  // pointer is only compared with null.
  const std::string before = saved != nullptr ? saved : "";
  setenv("XDG_STATE_HOME", "/somewhere/state", 1);
  EXPECT_EQ(DefaultEditorTrustFile(), "/somewhere/state/quillfen/trusted-editors");
  if (saved != nullptr) {
    setenv("XDG_STATE_HOME", before.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace quillfen
