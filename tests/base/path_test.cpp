#include "base/path.h"

#include <gtest/gtest.h>

#include <string>

namespace quillfen {
namespace {

TEST(DirectoryOf, EachPathGivesTheDirectoryHoldingItsLastEntry) {
  struct Case {
    const char* path;
    const char* directory;
  };
  static const Case kCases[] = {
      {"/home/ann/.config/quillfen.ini", "/home/ann/.config"},
      {"/usr/bin/quillfen", "/usr/bin"},
      {"/quillfen.ini", "/"},  // a file at the root: the root, not ""
      {"/", "/"},
      {"quillfen.ini", "."},  // a bare name lives in the current directory
      {"", "."},
      {"sub/quillfen.ini", "sub"},
      {"./quillfen.ini", "."},
      {"../quillfen.ini", ".."},
      {"/a/b/", "/a/b"},  // the final '/' is cut, never kept
      {"a//b", "a/"},     // only the last '/' goes
      {"/a b/\xff\xfe.ini", "/a b"},
  };
  for (const Case& row : kCases) {
    EXPECT_EQ(DirectoryOf(row.path), row.directory) << "path: \"" << row.path << '"';
  }
}

TEST(DirectoryOf, WalkingUpFromAnyPathEndsAtARootThatIsItsOwnDirectory) {
  // Making missing parents climbs with DirectoryOf until it stops changing: that must
  // happen, at "/" or ".", and only there.
  for (const char* start : {"/a/b/c/d", "a/b/c", "/a/", "name"}) {
    std::string path = start;
    int steps = 0;
    // "a/b/c" climbs to "a/b", "a" and ".", three steps; "/a/b/c/d" takes four. The limit of 10 is
    // thus reached just when the climb fails to settle, and keeps the test from hanging.
    while (DirectoryOf(path) != path && steps < 10) {
      path = DirectoryOf(path);
      ++steps;
    }
    EXPECT_LT(steps, 10) << start;
    EXPECT_TRUE(path == "/" || path == ".") << start << " ended at " << path;
  }
}

TEST(JoinPath, PutsExactlyOneSlashBetween) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  };
  // An empty directory adds no slash, since "/x" would turn a relative name into one at the root.
  static const Case kCases[] = {
      {"/home/ann", "quillfen.ini", "/home/ann/quillfen.ini"},
      {"/home/ann/", "quillfen.ini", "/home/ann/quillfen.ini"},
      {"/", "etc", "/etc"},
      {".", "x", "./x"},
      {"", "x", "x"},
      {"a", "", "a/"},
  };
  for (const Case& row : kCases) {
    EXPECT_EQ(JoinPath(row.directory, row.name), row.joined)
        << '"' << row.directory << "\" + \"" << row.name << '"';
  }
}

TEST(JoinPath, JoinedWithItsDirectoryAFileNamesTheSameFile) {
  // A bare name is left out: "b" would come back as "./b", the same file but a different text.
  for (const char* path : {"/a/b", "/b", "a/b"}) {
    const std::string text = path;
    const std::string name = text.substr(text.rfind('/') + 1);
    EXPECT_EQ(JoinPath(DirectoryOf(text), name), text) << path;
  }
}

TEST(IsDotOrDotDot, OnlyTheTwoSpecialEntries) {
  struct Case {
    const char* name;
    bool special;
  };
  // The whole name must match; a name that merely begins with dots is an ordinary entry.
  static const Case kCases[] = {
      {".", true},   {"..", true}, {"...", false}, {".hidden", false}, {"..hidden", false},
      {"a.", false}, {"a", false}, {"", false},    {"./", false},      {"..a", false},
  };
  for (const Case& row : kCases) {
    EXPECT_EQ(IsDotOrDotDot(row.name), row.special) << '"' << row.name << '"';
  }
}

TEST(LowerAsciiInto, LowersOnlyTheAsciiCapitals) {
  struct Case {
    const char* name;
    const char* lowered;
  };
  // UTF-8 capitals (\xc3\x84 is "A" with diaeresis) and the bytes next to 'A' and 'Z'
  // ('@', '[') stay as they are.
  static const Case kCases[] = {
      {"README.TXT", "readme.txt"},
      {"@AZ[`az{", "@az[`az{"},
      {"\xc3\x84rger.C", "\xc3\x84rger.c"},
      {"", ""},
      {"\xff\xc1", "\xff\xc1"},
  };
  std::string out = "a longer text left from the name before";
  for (const Case& row : kCases) {
    LowerAsciiInto(row.name, out);
    EXPECT_EQ(out, row.lowered) << '"' << row.name << '"';
  }
}

}  // namespace
}  // namespace quillfen
