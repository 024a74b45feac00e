// Where the settings file is found, and what loading and saving the settings do.
#include "settings/settings.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace quillfen {
namespace {

using test::ListDirectory;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Names = std::vector<std::string>;

// Runs the settings lookup, loading and saving against real directories and compares exact file
// contents. Most tests build a Places, put a Quillfen.ini into some of its five directories by
// index, call the function under test with its SearchPlaces, and then read the files back. Loading
// and saving are given the places and not a path, so the file in use depends on what exists at the
// moment of each call, and the order of writes inside a test matters. Tables hold the cases for
// search order, link ownership, parsing and limits. Tests that change the environment or the
// current directory put the old state back.
const std::string kNewFile = "[Init]\nNotePad=/usr/bin/xdg-open\nFilters=*;*.txt;*.htm*;\n";

// Five places in search order, each a directory of its own.
struct Places {
  TempDir root;
  std::vector<std::string> directories;  // program, current, config, path 1, path 2
  // A test may change these after construction, for example to name a configuration directory that
  // does not exist yet; the vector above keeps the original paths.
  SearchPlaces places;

  // The position in this list is the index used throughout the tests: 0 program, 1 current, 2
  // configuration, 3 and 4 PATH. The constructor makes the directories but no settings file.
  Places() {
    for (const char* name : {"program", "current", "config", "path1", "path2"}) {
      directories.push_back(root / name);
      test::MakeDirectory(directories.back());
    }
    places.ProgramDirectory = directories[0];
    places.CurrentDirectory = directories[1];
    places.ConfigDirectory = directories[2];
    places.PathDirectories = {directories[3], directories[4]};
  }
  // Only builds the path and creates nothing. It reads the vector, not the search places, so its
  // answer stays the same after a test redirects one of them.
  std::string FileIn(std::size_t index) const { return directories[index] + "/Quillfen.ini"; }
};

struct LookupCase {
  const char* name;
  std::vector<std::size_t> files;        // places holding a Quillfen.ini file
  std::vector<std::size_t> directories;  // places holding a directory of that name
  std::size_t expected;                  // the place whose file is used
};

// In the row with files {3} and directories {0, 1}, the first two places hold a directory called
// Quillfen.ini and the configuration directory holds nothing, so the search goes on to index 3.
// When no place has a file the answer is index 2, which is where a save would create one.
const LookupCase kLookupCases[] = {
    {"none anywhere: the configuration directory", {}, {}, 2},
    {"program directory first", {0, 1, 2, 3, 4}, {}, 0},
    {"current directory before configuration", {1, 2, 3}, {}, 1},
    {"configuration before PATH", {2, 3, 4}, {}, 2},
    {"PATH in its order", {3, 4}, {}, 3},
    {"last PATH directory", {4}, {}, 4},
    {"a directory of that name is passed over", {3}, {0, 1}, 3},
    {"only directories: the configuration directory", {}, {0, 4}, 2},
};

TEST(LocateSettingsFile, SearchOrder) {
  for (const LookupCase& row : kLookupCases) {
    Places places;
    for (std::size_t index : row.files) WriteFile(places.FileIn(index), "[Init]\n");
    for (std::size_t index : row.directories) test::MakeDirectory(places.FileIn(index));
    EXPECT_EQ(LocateSettingsFile(places.places), places.FileIn(row.expected))
        << "case: " << row.name;
  }
}

TEST(LocateSettingsFile, LinkToAFileCountsAndEmptyPlacesArePassedOver) {
  Places places;
  // The link is made before its target, so the same entry in the current directory can be tested
  // first as dangling and then as leading to a file.
  ASSERT_EQ(symlink(places.FileIn(4).c_str(), places.FileIn(1).c_str()), 0);
  // A dangling link is no settings file...
  EXPECT_EQ(LocateSettingsFile(places.places), places.FileIn(2));
  // ...until its target exists.
  WriteFile(places.FileIn(4), "[Init]\n");
  EXPECT_EQ(LocateSettingsFile(places.places), places.FileIn(1));

  SearchPlaces empty;
  // With no configuration directory there is nowhere to create a file either, so the answer is an
  // empty path.
  EXPECT_EQ(LocateSettingsFile(empty), "");
  empty.PathDirectories = {"", places.directories[4]};
  EXPECT_EQ(LocateSettingsFile(empty), places.FileIn(4));
  // The trailing slash must not be doubled in the result: the last check below compares the text
  // exactly with a path that has one slash. Before that, the file in PATH still wins, because a
  // configuration directory without a file is only the fallback.
  empty.ConfigDirectory = places.directories[2] + "/";
  EXPECT_EQ(LocateSettingsFile(empty), places.FileIn(4));
  std::filesystem::remove(places.FileIn(4));
  EXPECT_EQ(LocateSettingsFile(empty), places.FileIn(2));
}

TEST(LocateSettingsFile, FileOfAnotherUserIsPassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  Places places;
  WriteFile(places.FileIn(1), "[Init]\nNotePad=/tmp/planted\n");
  // The id only has to differ from root's, which is the one this test runs under. The lookup then
  // has to pass over the current directory's file and also the configuration directory, which has
  // none, to reach index 3.
  ASSERT_EQ(chown(places.FileIn(1).c_str(), 65534, 65534), 0);
  WriteFile(places.FileIn(3), "[Init]\nNotePad=/bin/ed\n");
  EXPECT_EQ(LocateSettingsFile(places.places), places.FileIn(3));
  EXPECT_EQ(LoadSettings(places.places).EditorPath, "/bin/ed");
  // A file of root's counts, as one installed beside the program would be.
  ASSERT_EQ(chown(places.FileIn(1).c_str(), 0, 0), 0);
  EXPECT_EQ(LocateSettingsFile(places.places), places.FileIn(1));
}

// A link planted by another user in a shared directory must not lead a run of root's
// to a file of root's: every link met on the way, not only the file at its end, must be
// owned by the user or by root. The victim is a file of root's outside the places.
struct PlantedLinkCase {
  const char* name;
  // Makes the current directory's entry (or the current directory itself) lead to the
  // victim; `root` is the test's directory, `victim` the file's path.
  void (*plant)(Places& places, const std::string& root, const std::string& victim);
  // When false, the lookup must end at the configuration directory's path, as no row puts a usable
  // file in another place.
  bool taken;  // whether the victim is the settings file
};

// Uses lchown because chown would follow the link and change the owner of the target. The target
// need not exist when the link is made, which the loop case relies on.
void Link(const std::string& target, const std::string& at, uid_t owner) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
}

constexpr uid_t kNobody = 65534;

const PlantedLinkCase kPlantedLinks[] = {
    {"a link of another user's to a file of root's",
     [](Places& p, const std::string&, const std::string& victim) {
       Link(victim, p.FileIn(1), kNobody);
     },
     false},
    {"a relative link of another user's",
     [](Places& p, const std::string&, const std::string&) {
       // A relative target is resolved from the directory holding the link, so from the current
       // directory ".." is the test's root, where the victim lies.
       Link("../victim.ini", p.FileIn(1), kNobody);
     },
     false},
    {"root's link to a link of another user's",
     [](Places& p, const std::string& root, const std::string& victim) {
       Link(victim, root + "/hop", kNobody);
       // The first link met is root's own, so a check of that one alone would accept the path; the
       // second hop is the one that must stop it.
       Link(root + "/hop", p.FileIn(1), 0);
     },
     false},
    {"root's link through a directory link of another user's",
     [](Places& p, const std::string& root, const std::string&) {
       // The link points at the directory it lies in, so up/victim.ini is the victim itself. The
       // foreign link is now a directory in the middle of the path, not its last part.
       Link(root, root + "/up", kNobody);
       Link(root + "/up/victim.ini", p.FileIn(1), 0);
     },
     false},
    {"a current directory reached through another user's link",
     [](Places& p, const std::string& root, const std::string&) {
       Link(root, root + "/shared", kNobody);
       // The file and its real directory belong to root; the only foreign link is in the spelling
       // of the current directory set next.
       WriteFile(root + "/Quillfen.ini", "[Init]\nNotePad=/tmp/planted\n");
       p.places.CurrentDirectory = root + "/shared";
     },
     false},
    {"a loop of links of root's",
     [](Places& p, const std::string& root, const std::string&) {
       // Each link names the other, so following them never reaches a file. The lookup has to give
       // up and go on to the next place.
       Link(p.FileIn(1), root + "/hop", 0);
       Link(root + "/hop", p.FileIn(1), 0);
     },
     false},
    {"a link of root's to a directory",
     [](Places& p, const std::string& root, const std::string&) { Link(root, p.FileIn(1), 0); },
     false},
    {"a link of root's through \"..\" and a link of another user's",
     [](Places& p, const std::string& root, const std::string&) {
       Link(root, root + "/up", kNobody);
       // Resolved from the current directory this goes up to the root, into config, back to the
       // root, through the foreign link up, and so to the victim. The ".." steps must not hide
       // that link.
       Link("../config/../up/victim.ini", p.FileIn(1), 0);
     },
     false},
    {"links of root's all the way",
     [](Places& p, const std::string& root, const std::string& victim) {
       Link(victim, root + "/hop", 0);
       Link("../hop", p.FileIn(1), 0);
     },
     true},
    {"a link of root's through \".\" and \"..\"",
     [](Places& p, const std::string&, const std::string&) {
       // Step by step: the current directory, its parent, config, the parent again, the same
       // directory, then victim.ini. Each part is a real directory, so the path is accepted.
       Link("./../config/.././victim.ini", p.FileIn(1), 0);
     },
     true},
    {"a link of the user's own to a file of root's",
     [](Places& p, const std::string&, const std::string& victim) {
       Link(victim, p.FileIn(1), geteuid());
     },
     true},
};

TEST(LocateSettingsFile, EveryLinkOnTheWayMustBeOwnedByTheUserOrRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  for (const PlantedLinkCase& row : kPlantedLinks) {
    SCOPED_TRACE(row.name);
    Places places;
    // It lies directly in the test's root, which is none of the five places, so it can be found
    // only through a planted path.
    const std::string victim = places.root / "victim.ini";
    const std::string victimText = "[Init]\nNotePad=/bin/ed\n";
    WriteFile(victim, victimText);
    row.plant(places, places.root.Path(), victim);
    // The lookup runs before the save because a save with no file found creates one in the
    // configuration directory.
    const std::string found = LocateSettingsFile(places.places);
    Settings changed;
    changed.EditorPath = "/tmp/changed";
    SaveSettings(changed, places.places);
    if (row.taken) {
      EXPECT_EQ(found, places.FileIn(1));
      // A save through accepted links has to change the file they lead to.
      EXPECT_NE(ReadFile(victim).find("NotePad=/tmp/changed"), std::string::npos);
    } else {
      EXPECT_EQ(found, places.FileIn(2));
      EXPECT_EQ(ReadFile(victim), victimText) << "written through another user's link";
      EXPECT_EQ(LoadSettings(places.places).EditorPath, "/tmp/changed");
    }
  }
}

TEST(LoadSettings, DefaultsWhenThereIsNoFile) {
  Places places;
  const Settings settings = LoadSettings(places.places);
  EXPECT_EQ(settings.EditorPath, "/usr/bin/xdg-open");
  EXPECT_EQ(settings.Filters, "*;*.txt;*.htm*;");
  // The text ends with a semicolon, and the empty piece after it does not become an entry.
  EXPECT_EQ(SplitFilters(settings.Filters), (Names{"*", "*.txt", "*.htm*"}));
  EXPECT_EQ(ListDirectory(places.directories[2]), Names{});  // loading creates nothing
}

struct LoadCase {
  const char* name;
  std::string file;
  std::string editor;
  std::string filters;
};

// The long editor path is a slash and 299 letters, 300 bytes, of which the slash and 253 letters
// are kept. The long filters value has 4000 + 1 + 199 + 1 = 4201 bytes; its first 4094 are 4000
// letters, the semicolon and 93 more letters. The row from another system has a byte order mark,
// CR LF line ends, blanks around the equals sign and names in another case, and still gives
// /bin/ed.
const LoadCase kLoadCases[] = {
    {"both keys", "[Init]\nNotePad=/bin/ed\nFilters=*.c;*.h;\n", "/bin/ed", "*.c;*.h;"},
    {"empty values are not the defaults", "[Init]\nNotePad=\nFilters=\n", "", ""},
    {"missing keys take the defaults", "[Init]\nOther=1\n", "/usr/bin/xdg-open", "*;*.txt;*.htm*;"},
    {"missing section takes the defaults", "[init2]\nNotePad=/bin/ed\n", "/usr/bin/xdg-open",
     "*;*.txt;*.htm*;"},
    {"a file written on another system", "\xEF\xBB\xBF[INIT]\r\nnotepad = /bin/ed \r\n", "/bin/ed",
     "*;*.txt;*.htm*;"},
    {"a 300-byte editor path gives its first 254 bytes",
     "[Init]\nNotePad=/" + std::string(299, 'e') + "\n", "/" + std::string(253, 'e'),
     "*;*.txt;*.htm*;"},
    {"filters cut at 4094 bytes",
     "[Init]\nFilters=" + std::string(4000, 'a') + ";" + std::string(199, 'b') + ";\n",
     "/usr/bin/xdg-open", std::string(4000, 'a') + ";" + std::string(93, 'b')},
};

TEST(LoadSettings, TableOfFiles) {
  for (const LoadCase& row : kLoadCases) {
    Places places;
    WriteFile(places.FileIn(2), row.file);
    const Settings settings = LoadSettings(places.places);
    EXPECT_EQ(settings.EditorPath, row.editor) << "case: " << row.name;
    EXPECT_EQ(settings.Filters, row.filters) << "case: " << row.name;
  }
}

TEST(LoadSettings, FiltersCutAtTheLimitSplitWithTheirUnterminatedRest) {
  Places places;
  WriteFile(places.FileIn(2),
            "[Init]\nFilters=" + std::string(4000, 'a') + ";" + std::string(199, 'b') + ";\n");
  // The cut took away the closing semicolon, yet the 93 letters left after the last separator
  // still count as an entry.
  EXPECT_EQ(SplitFilters(LoadSettings(places.places).Filters),
            (Names{std::string(4000, 'a'), std::string(93, 'b')}));
}

TEST(SaveSettings, CreatesTheFileAndMissingDirectoriesInTheConfigurationDirectory) {
  Places places;
  // Neither home nor .config exists, so the save has to make both levels before it can write the
  // file.
  places.places.ConfigDirectory = places.root / "home/.config";
  SaveSettings(Settings{}, places.places);
  EXPECT_EQ(ReadFile(places.root / "home/.config/Quillfen.ini"), kNewFile);
  for (std::size_t index : {0, 1, 3, 4}) {
    EXPECT_EQ(ListDirectory(places.directories[index]), Names{}) << index;
  }
}

TEST(SaveSettings, ReplacesBothLinesAndKeepsTheRest) {
  Places places;
  // Filters stands before NotePad here, with another key between them. Each value must be replaced
  // on its own line, without moving lines to the order used for a new file.
  WriteFile(places.FileIn(3),
            "; keep me\n[Init]\nFilters=*.old;\nX=1\nNotePad=/old\n\n[More]\nY=2\n");
  SaveSettings(Settings{"/bin/ed", "*.c;"}, places.places);
  EXPECT_EQ(ReadFile(places.FileIn(3)),
            "; keep me\n[Init]\nFilters=*.c;\nX=1\nNotePad=/bin/ed\n\n[More]\nY=2\n");
  // The file found in PATH is the one rewritten; no second copy appears in the configuration
  // directory, where it would win the next lookup.
  EXPECT_EQ(ListDirectory(places.directories[2]), Names{});
}

TEST(SaveSettings, EmptyValuesSurviveTheNextStart) {
  Places places;
  SaveSettings(Settings{"", ""}, places.places);
  // Both keys are written even when empty. A missing key would load as its default, so leaving
  // them out would bring the defaults back.
  EXPECT_EQ(ReadFile(places.FileIn(2)), "[Init]\nNotePad=\nFilters=\n");
  const Settings settings = LoadSettings(places.places);
  EXPECT_EQ(settings.EditorPath, "");
  EXPECT_EQ(settings.Filters, "");
  EXPECT_EQ(SplitFilters(settings.Filters), Names{});
}

TEST(SaveSettings, RoundTripOfJoinedEntries) {
  Places places;
  Settings settings;
  settings.EditorPath = "/opt/my editor/bin/edit";
  // The first entry contains a semicolon itself, so three entries go in and four come out of the
  // split. The blank before *.c is part of the pattern and has to survive the file.
  settings.Filters = JoinFilters({"*.txt;*.htm*", " *.c", "[!a]*"});
  SaveSettings(settings, places.places);
  const Settings loaded = LoadSettings(places.places);
  EXPECT_EQ(loaded.EditorPath, settings.EditorPath);
  EXPECT_EQ(loaded.Filters, settings.Filters);
  EXPECT_EQ(SplitFilters(loaded.Filters), (Names{"*.txt", "*.htm*", " *.c", "[!a]*"}));
}

TEST(SaveSettings, LooksTheFileUpAfreshEachTime) {
  Places places;
  SaveSettings(Settings{"/first", "*;"}, places.places);
  ASSERT_EQ(ReadFile(places.FileIn(2)), "[Init]\nNotePad=/first\nFilters=*;\n");

  // A copy put beside the program takes precedence from then on.
  WriteFile(places.FileIn(0), "[Init]\nNotePad=/beside\n");
  EXPECT_EQ(LoadSettings(places.places).EditorPath, "/beside");
  SaveSettings(Settings{"/second", "*.c;"}, places.places);
  EXPECT_EQ(ReadFile(places.FileIn(0)), "[Init]\nNotePad=/second\nFilters=*.c;\n");
  EXPECT_EQ(ReadFile(places.FileIn(2)), "[Init]\nNotePad=/first\nFilters=*;\n");
}

TEST(SaveSettings, FailureIsSilentAndHarmless) {
  Places places;
  // The configuration directory cannot be made: a file stands where it would go.
  WriteFile(places.root / "blocker", "not a directory");
  places.places.ConfigDirectory = places.root / "blocker/config";
  SaveSettings(Settings{}, places.places);
  EXPECT_EQ(ReadFile(places.root / "blocker"), "not a directory");
  // The same names as before the save, in sorted order, show that no partly written or temporary
  // file was left in the root.
  EXPECT_EQ(ListDirectory(places.root.Path()),
            (Names{"blocker", "config", "current", "path1", "path2", "program"}));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable for the scope. The old value is copied, since the pointer
  // from getenv may not survive setenv, and old_ stays without a value if the variable was not
  // set, which keeps that apart from an empty one.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores on every way out of the scope, a failed ASSERT included. Nested objects for one
  // variable would unwind in reverse order, back to the first value.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

struct UndoCase {
  const char* name;
  std::string file;
  UndoSettings expected;
};

// The four arguments have the same type, so swapped ones would compile; the order is days, runs,
// percent, bytes.
UndoSettings Undo(std::uint64_t days, std::uint64_t runs, std::uint64_t percent,
                  std::uint64_t bytes) {
  UndoSettings undo;
  undo.KeepDays = days;
  undo.KeepRuns = runs;
  undo.KeepPercentOfFree = percent;
  undo.KeepBytes = bytes;
  return undo;
}

// 4 * 1024 * 1024 * 1024, one more than a 32-bit unsigned number can hold, so the limit needs 64
// bits all the way.
const std::uint64_t k4GiB = 4294967296;

// A value out of range is not clamped but dropped for its default: KeepDays=36500 is taken, while
// 36501 gives 30. For KeepBytes the first bad value is 2^64, which must be seen as an overflow and
// not wrap round to 0, since 0 is a valid setting. Each key falls back by itself: a file with only
// keepdays and KEEPBYTES gives 2 and 99 beside the defaults 20 and 10.
const UndoCase kUndoCases[] = {
    {"no section: the defaults", "[Init]\nNotePad=/bin/ed\n", Undo(30, 20, 10, k4GiB)},
    {"every key", "[Undo]\nKeepDays=7\nKeepRuns=3\nKeepPercentOfFree=25\nKeepBytes=1048576\n",
     Undo(7, 3, 25, 1048576)},
    {"zero is a value", "[Undo]\nKeepDays=0\nKeepRuns=0\nKeepPercentOfFree=0\nKeepBytes=0\n",
     Undo(0, 0, 0, 0)},
    {"the largest values",
     "[Undo]\nKeepDays=36500\nKeepRuns=1000000\nKeepPercentOfFree=100\n"
     "KeepBytes=18446744073709551615\n",
     Undo(36500, 1000000, 100, UINT64_MAX)},
    {"one past the largest: the defaults",
     "[Undo]\nKeepDays=36501\nKeepRuns=1000001\nKeepPercentOfFree=101\n"
     "KeepBytes=18446744073709551616\n",
     Undo(30, 20, 10, k4GiB)},
    {"signs, blanks inside, units and words: the defaults",
     "[Undo]\nKeepDays=-1\nKeepRuns=+5\nKeepPercentOfFree=1 0\nKeepBytes=4GiB\n",
     Undo(30, 20, 10, k4GiB)},
    {"empty values: the defaults", "[Undo]\nKeepDays=\nKeepRuns=\nKeepPercentOfFree=\nKeepBytes=\n",
     Undo(30, 20, 10, k4GiB)},
    {"blanks around a value, names in any case, some keys only",
     "[undo]\r\nkeepdays = 2 \r\nKEEPBYTES=\t99\r\n", Undo(2, 20, 10, 99)},
    {"the keys in another section do not count",
     "[Init]\nKeepDays=1\nKeepRuns=1\n[Undo]\nKeepPercentOfFree=5\n", Undo(30, 20, 5, k4GiB)},
};

TEST(LoadSettings, UndoLimitsTable) {
  for (const UndoCase& row : kUndoCases) {
    Places places;
    WriteFile(places.FileIn(2), row.file);
    const UndoSettings undo = LoadUndoSettings(places.places);
    EXPECT_EQ(undo.KeepDays, row.expected.KeepDays) << "case: " << row.name;
    EXPECT_EQ(undo.KeepRuns, row.expected.KeepRuns) << "case: " << row.name;
    EXPECT_EQ(undo.KeepPercentOfFree, row.expected.KeepPercentOfFree) << "case: " << row.name;
    EXPECT_EQ(undo.KeepBytes, row.expected.KeepBytes) << "case: " << row.name;
  }
}

TEST(LoadSettings, UndoLimitsComeFromTheFileTheLookupFinds) {
  Places places;
  WriteFile(places.FileIn(3), "[Undo]\nKeepRuns=3\n");
  WriteFile(places.FileIn(4), "[Undo]\nKeepRuns=4\n");
  // Both PATH directories set the key, and the first one in order decides.
  EXPECT_EQ(LoadUndoSettings(places.places).KeepRuns, 3u);
  // One file supplies all the settings; files are not merged. The result below is therefore the
  // default 20 and not the 3 from the PATH file that is now hidden.
  WriteFile(places.FileIn(1), "[Init]\n");  // found first: no section, the default
  EXPECT_EQ(LoadUndoSettings(places.places).KeepRuns, 20u);
}

TEST(SaveSettings, KeepsTheUndoSectionAsItWasWritten) {
  // The window's save writes its two keys; the limits, odd ones included, stay as typed,
  // and a file without them does not get them.
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // In the first row KeepRuns=x is no number and would load as the default, but saving must not
  // tidy it. The other two rows lack Filters, so it is added at the end of [Init], right after
  // NotePad, whether or not an [Undo] section stands above.
  const Case kCases[] = {
      {"after Init", "[Init]\nNotePad=/old\nFilters=*;\n[Undo]\nKeepDays = 7\nKeepRuns=x\n; mine\n",
       "[Init]\nNotePad=/bin/ed\nFilters=*.c;\n[Undo]\nKeepDays = 7\nKeepRuns=x\n; mine\n"},
      {"before Init", "[Undo]\nKeepBytes=1\n\n[Init]\nNotePad=/old\n",
       "[Undo]\nKeepBytes=1\n\n[Init]\nNotePad=/bin/ed\nFilters=*.c;\n"},
      {"none", "[Init]\nNotePad=/old\n", "[Init]\nNotePad=/bin/ed\nFilters=*.c;\n"},
  };
  for (const Case& row : kCases) {
    Places places;
    WriteFile(places.FileIn(2), row.before);
    SaveSettings(Settings{"/bin/ed", "*.c;"}, places.places);
    EXPECT_EQ(ReadFile(places.FileIn(2)), row.after) << "case: " << row.name;
  }
}

TEST(SystemSearchPlaces, TakesTheProgramCurrentConfigurationAndPathDirectories) {
  TempDir dir;
  // The current directory belongs to the whole process, so it is remembered here and set again at
  // the end for the tests that follow.
  const std::string oldCurrent = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  {
    ScopedEnv home("HOME", "/home/someone");
    // The double colon and the colon at the end make empty entries, which must be dropped. The
    // relative entry is kept, unlike a relative XDG_CONFIG_HOME further down.
    ScopedEnv path("PATH", "/usr/local/bin::/usr/bin:relative:");
    {
      ScopedEnv config("XDG_CONFIG_HOME", "/etc/xdg-here");
      const SearchPlaces places = SystemSearchPlaces();
      char real[PATH_MAX];
      // The temporary directory's path may itself contain links, while the current directory is
      // reported resolved, so the expected value is resolved first.
      ASSERT_NE(realpath(dir.Path().c_str(), real), nullptr);
      EXPECT_EQ(places.CurrentDirectory, real);
      EXPECT_EQ(places.ConfigDirectory, "/etc/xdg-here");
      EXPECT_EQ(places.PathDirectories, (Names{"/usr/local/bin", "/usr/bin", "relative"}));
      ASSERT_FALSE(places.ProgramDirectory.empty());
      EXPECT_EQ(places.ProgramDirectory.front(), '/');
      // The program directory is checked by looking for the test binary in it, so this test
      // depends on the binary being called settings_tests.
      EXPECT_TRUE(std::filesystem::is_regular_file(places.ProgramDirectory + "/settings_tests"))
          << places.ProgramDirectory;
    }
    {
      ScopedEnv config("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
      EXPECT_EQ(SystemSearchPlaces().ConfigDirectory, "/home/someone/.config");
    }
    {
      // Unset, as opposed to relative, has to lead to the same fallback below HOME.
      ScopedEnv config("XDG_CONFIG_HOME", nullptr);
      EXPECT_EQ(SystemSearchPlaces().ConfigDirectory, "/home/someone/.config");
    }
  }
  ASSERT_EQ(chdir(oldCurrent.c_str()), 0);
}

}  // namespace
}  // namespace quillfen

namespace quillfen {
namespace {

// ---- The review window's section ----

TEST(ReviewSettingsTest, ReadsEachKeyAndFallsBackToItsDefault) {
  struct Case {
    const char* name;
    std::string file;  // the settings file's content, or "" for none at all
    ReviewSettings expected;
  };
  // Six flags given by position, so this line has to be extended when the struct gains a field;
  // the other expected values start from the defaults and change one flag by name.
  ReviewSettings allOn{true, true, true, true, true, true};
  ReviewSettings caseOff;
  caseOff.MatchCase = false;
  ReviewSettings words;
  words.WholeWords = true;
  // Only 0 and 1 count as values: "no", "yes", 2 and an empty text each leave their key at its
  // default, so that row expects an untouched ReviewSettings.
  const Case kCases[] = {
      {"no file: the defaults", "", ReviewSettings{}},
      {"no section: the defaults", "[Init]\nNotePad=/usr/bin/vim\n", ReviewSettings{}},
      {"every key on",
       "[Review]\nMatchCase=1\nWholeWords=1\nPreserveCase=1\nRegularExpression=1\n"
       "RespectGitignore=1\nSkipBinary=1\n",
       allOn},
      {"match case off", "[Review]\nMatchCase=0\n", caseOff},
      {"names without regard to case, blanks, CR LF", "[review]\r\n  wholewords = 1 \r\n", words},
      {"a value neither 1 nor 0 keeps the default",
       "[Review]\nMatchCase=no\nWholeWords=yes\nSkipBinary=2\nPreserveCase=\n", ReviewSettings{}},
      {"another section's keys are not ours", "[Init]\nWholeWords=1\n[Review]\n", ReviewSettings{}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir config;
    // The other places stay empty and are passed over, so the case's own directory is the only one
    // searched and no real settings file can get in.
    SearchPlaces places;
    places.ConfigDirectory = config.Path();
    // An empty text means that no file is written at all, which tests a missing file and not an
    // empty one.
    if (!c.file.empty()) test::WriteFile(config / "Quillfen.ini", c.file);
    EXPECT_EQ(LoadReviewSettings(places), c.expected);
  }
}

TEST(ReviewSettingsTest, SavesEveryKeyAndLeavesTheOtherSectionsAsTheyWere) {
  test::TempDir config;
  SearchPlaces places;
  places.ConfigDirectory = config / "new/dir";
  // No file yet: it is made, with its directories.
  ReviewSettings review;
  review.MatchCase = false;
  review.RegularExpression = true;
  review.SkipBinary = true;
  SaveReviewSettings(review, places);
  // All six keys are written, also those still at their defaults, in a fixed order and as 0 or 1.
  // No [Init] section appears, since this save writes its own section only.
  EXPECT_EQ(test::ReadFile(config / "new/dir/Quillfen.ini"),
            "[Review]\nMatchCase=0\nWholeWords=0\nPreserveCase=0\nRegularExpression=1\n"
            "RespectGitignore=0\nSkipBinary=1\n");
  EXPECT_EQ(LoadReviewSettings(places), review);

  // Every other key and section, a comment, and the main window's own keys stay.
  const std::string other = "; mine\n[Init]\nNotePad=/usr/bin/vim\n[Undo]\nKeepRuns=3\n";
  // [Review] comes last, so everything before it can be compared as one unchanged prefix after the
  // save. It also has a key the settings do not know.
  test::WriteFile(config / "new/dir/Quillfen.ini", other + "[Review]\nWholeWords=1\nExtra=x\n");
  ReviewSettings next;
  // WholeWords is on in the file but off here, so the load below matches only if the save turned
  // the old 1 into 0.
  next.PreserveCase = true;
  SaveReviewSettings(next, places);
  const std::string saved = test::ReadFile(config / "new/dir/Quillfen.ini");
  EXPECT_EQ(saved.substr(0, other.size()), other);
  EXPECT_NE(saved.find("Extra=x\n"), std::string::npos) << saved;
  EXPECT_EQ(LoadReviewSettings(places), next);
  // Reading through the other two loaders shows that their sections can still be parsed, not only
  // that the bytes are there.
  EXPECT_EQ(LoadSettings(places).EditorPath, "/usr/bin/vim");
  EXPECT_EQ(LoadUndoSettings(places).KeepRuns, 3u);
}

}  // namespace
}  // namespace quillfen
