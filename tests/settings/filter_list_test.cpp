// Splitting the filter list string into entries and joining entries back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace quillfen {
namespace {

using namespace std::string_literals;

using Patterns = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string filters;
  Patterns expected;
};

// The rows fix one rule: a pattern's first character is taken whatever it is, and the next
// semicolon ends the pattern. In ";;;" the first semicolon is a pattern, the second ends it and
// the third is an unterminated pattern, so two entries of ";" come out.
const SplitCase kSplitCases[] = {
    {"default list", "*;*.txt;*.htm*;", {"*", "*.txt", "*.htm*"}},
    {"empty string gives no entry", "", {}},
    {"one pattern", "*.c;", {"*.c"}},
    {"semicolon after semicolon starts the next pattern", "*;;*.txt;", {"*", ";*.txt"}},
    {"a pattern may begin with a semicolon", ";;", {";"}},
    {"blanks belong to the pattern", " *.txt ; a b;", {" *.txt ", " a b"}},
    {"unterminated last pattern is taken", "*.txt;*.htm*", {"*.txt", "*.htm*"}},
    {"unterminated single pattern", "*.txt", {"*.txt"}},
    {"lone semicolon is an unterminated pattern", ";", {";"}},
    {"value ending in two semicolons", "a;;", {"a", ";"}},
    {"three semicolons", ";;;", {";", ";"}},
    {"wildcard characters are not separators", "[;]*;?;", {"[", "]*", "?"}},
    {"a NUL byte ends the string", "*.c;\0*.h;"s, {"*.c"}},
    {"multi-byte patterns kept whole",
     "*.\xC3\xA9t\xC3\xA9;*.\xE6\x96\x87;",
     {"*.\xC3\xA9t\xC3\xA9", "*.\xE6\x96\x87"}},
};

TEST(SplitFilters, TableOfCases) {
  for (const SplitCase& row : kSplitCases) {
    EXPECT_EQ(SplitFilters(row.filters), row.expected) << "case: " << row.name;
  }
}

// A stand-in for the combo box: records every call in order.
class RecordingEntries final : public FilterEntries {
 public:
  void Clear() override { calls.push_back("clear"); }
  void Add(std::string_view pattern) override { calls.push_back("add " + std::string(pattern)); }
  std::vector<std::string> calls;
};

TEST(SplitFilters, EmptiesTheEntriesFirstThenAddsInOrder) {
  RecordingEntries entries;
  // The marker stands in the log before the call, so the expected list shows that "clear" is the
  // first thing SplitFilters does and that it comes once, ahead of both adds.
  entries.calls.push_back("before");
  SplitFilters("*;*.txt;", entries);
  EXPECT_EQ(entries.calls, (Patterns{"before", "clear", "add *", "add *.txt"}));

  // Empties the log only, so the next expectation sees just the second call: an empty string still
  // clears the entries and adds nothing.
  entries.calls.clear();
  SplitFilters("", entries);
  EXPECT_EQ(entries.calls, (Patterns{"clear"}));
}

TEST(SplitFilters, PatternLongerThanTheDialogBufferIsPassedWhole) {
  const std::string pattern(400, 'x');
  EXPECT_EQ(SplitFilters(pattern + ";*.c;"), (Patterns{pattern, "*.c"}));
}

struct JoinCase {
  const char* name;
  Patterns entries;
  std::string expected;
};

// Each entry is followed by its own semicolon, the last one too, so two entries give two
// semicolons and no entries give an empty string.
const JoinCase kJoinCases[] = {
    {"no entries", {}, ""},
    {"two entries", {"*.txt", "*.htm*"}, "*.txt;*.htm*;"},
    {"entries verbatim, blanks kept", {" a ", "b b"}, " a ;b b;"},
    {"duplicates kept", {"*", "*"}, "*;*;"},
    {"a semicolon inside an entry is not checked", {"*.txt;*.htm*"}, "*.txt;*.htm*;"},
    {"an empty entry still gets its semicolon", {""}, ";"},
};

TEST(JoinFilters, TableOfCases) {
  for (const JoinCase& row : kJoinCases) {
    EXPECT_EQ(JoinFilters(row.entries), row.expected) << "case: " << row.name;
  }
}

TEST(JoinFilters, SplitGivesBackWhatWasJoined) {
  // The round trip holds because no entry here is empty or has a semicolon after its first
  // character: ";x" joins to ";x;" and splits back to ";x", whereas an empty entry would join to
  // ";" and come back as ";".
  const Patterns lists[] = {{}, {"*"}, {"*.txt", "*.htm*", "*"}, {";x", "a b", "[!a]*"}};
  for (const Patterns& entries : lists) {
    EXPECT_EQ(SplitFilters(JoinFilters(entries)), entries) << JoinFilters(entries);
  }
}

TEST(JoinFilters, EntryTypedWithASemicolonComesBackAsTwoEntries) {
  EXPECT_EQ(SplitFilters(JoinFilters({"*.txt;*.htm*"})), (Patterns{"*.txt", "*.htm*"}));
}

}  // namespace
}  // namespace quillfen
