/*
 * Pins down the wildcard functions with hand-written tables: matching through MatchWithCode and
 * MatchPattern, validation through HasWildcards and CheckPattern, and the star search alone
 * through MatchAfterStar. Matching and validation have separate tables because they disagree on
 * purpose in places. The matcher reads a leading '!' or '^' in a set as negation and reports a
 * malformed pattern only if it gets as far as the fault, whereas the check takes those marks as
 * members and looks for the first fault without any text. A row's pattern is put in the trace, so
 * a failure names the case.
 */
#include "filters/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace quillfen {
namespace {

// Shows a pattern or text in a failure message with every byte visible: the
// backslashes of the language as they are, bytes outside printable ASCII as \xNN.
std::string Shown(const char* s) {
  // The surrounding quotes keep an empty string or a trailing space visible in the message.
  std::string out = "'";
  for (const char* p = s; *p != '\0'; ++p) {
    // Where char is signed, the byte 0xe9 would be negative and the shift below would index before
    // kHex. As unsigned it gives 14 and 9, printed as \xe9.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out + "'";
}

// Several rows depend on how far the matcher gets. "[ab-]" accepts 'a' at its first member, but
// with 'b' it goes on to the dash that has no range end and gives MatchBadPattern. "a\\" on "a"
// runs out of text before the escape is looked at, so it is MatchTextShort, while "ab" reaches the
// escape and gives MatchBadPattern. "[a-c-e]" holds the range a-c, then '-' and 'e' as single
// members, so 'd' misses.
struct MatchCase {
  const char* pattern;
  const char* text;
  // The exact kind of miss matters. MatchTextLeft means the pattern ended first, as "a?c" does on
  // "abcd". MatchTextShort means the text ran out, which includes a star search that tried every
  // position in vain: "*a" on "ab" gives it, not MatchCharMiss.
  MatchResult result;
};

// Pattern, text, result; the C++ literal "\\" is one backslash of the pattern.
static const MatchCase kMatchCases[] = {
    {"*", "readme.txt", MatchFound},
    {"*.txt", "a.txt", MatchFound},
    {"*.txt", "a.txt.bak", MatchTextShort},
    {"*.htm*", "index.htm", MatchFound},
    {"*.htm*", "index.html", MatchFound},
    {"*.*", "readme", MatchTextShort},
    {"", "", MatchFound},
    {"", "a", MatchTextLeft},
    {"*", "", MatchFound},
    {"**", "", MatchTextShort},
    {"?", "", MatchTextShort},
    {"a*", "a", MatchFound},
    {"a**", "a", MatchTextShort},
    {"?**", "a", MatchTextShort},
    {"a**", "ab", MatchFound},
    {"*?**", "a", MatchFound},
    {"*??", "a", MatchTextShort},
    {"a?c", "abc", MatchFound},
    {"a?c", "ac", MatchTextShort},
    {"a?c", "abcd", MatchTextLeft},
    {"abc", "abd", MatchCharMiss},
    {"a*", "b", MatchCharMiss},
    {"*a", "ab", MatchTextShort},
    {"*a", "aba", MatchFound},
    {"*ab", "aaab", MatchFound},
    {"a*b*c", "aXbYc", MatchFound},
    {"a*b*c", "aXbY", MatchTextShort},
    {"*[0-9]", "file9", MatchFound},
    {"[c-a]x", "bx", MatchFound},
    {"[a-c]x", "dx", MatchSetMiss},
    {"[!a-c]", "b", MatchSetMiss},
    {"[^a-c]", "d", MatchFound},
    {"[-a]", "-", MatchFound},
    {"[a\\-z]", "m", MatchSetMiss},
    {"[\\]]", "]", MatchFound},
    {"[a-\\]]", "_", MatchFound},
    {"[]", "x", MatchBadPattern},
    {"[!]", "x", MatchBadPattern},
    {"[a-]", "a", MatchBadPattern},
    {"[--]", "-", MatchBadPattern},
    {"[ab", "a", MatchBadPattern},
    {"[ab-]", "a", MatchFound},
    {"[ab-]", "b", MatchBadPattern},
    {"[!-]", "a", MatchFound},
    {"a\\*", "a*", MatchFound},
    {"a\\*", "ab", MatchCharMiss},
    {"a\\", "ab", MatchBadPattern},
    {"a\\", "a", MatchTextShort},
    {"*\\", "abc", MatchBadPattern},
    {"*\\[*", "a[b", MatchFound},
    {"readme\\.txt", "readme.txt", MatchFound},

    // Sets: members, ranges, dashes and negation marks in every place.
    {"[-a]", "a", MatchFound},
    {"[-a]", "b", MatchSetMiss},
    {"[a-c-e]", "b", MatchFound},
    {"[a-c-e]", "-", MatchFound},
    {"[a-c-e]", "e", MatchFound},
    {"[a-c-e]", "d", MatchSetMiss},
    {"[a\\-z]", "a", MatchFound},
    {"[a\\-z]", "-", MatchFound},
    {"[a\\-z]", "z", MatchFound},
    {"[\\a-\\c]", "b", MatchFound},
    {"[\\\\]", "\\", MatchFound},
    {"[a!]", "!", MatchFound},
    {"[a^]", "^", MatchFound},
    {"[!!]", "!", MatchSetMiss},
    {"[!!]", "a", MatchFound},
    {"[^]", "x", MatchBadPattern},
    {"[!-]", "-", MatchSetMiss},
    {"[^-]", "a", MatchFound},
    {"[!a]", "", MatchTextShort},
    {"[a-]", "b", MatchBadPattern},
    {"[a", "b", MatchBadPattern},
    {"[a\\", "b", MatchBadPattern},
    {"[a-\\", "b", MatchBadPattern},
    {"[!ab", "c", MatchBadPattern},
    {"[!ab", "a", MatchSetMiss},
    {"[ab\\", "a", MatchBadPattern},
    {"[a]b", "ab", MatchFound},
    {"[a]b", "ac", MatchCharMiss},

    // A fault the match never reaches goes unnoticed.
    {"a[", "b", MatchCharMiss},
    {"ab[", "a", MatchTextShort},
    {"[a]\\", "b", MatchSetMiss},

    // Outside sets, ']', '-', '!' and '^' are plain characters.
    {"a]b", "a]b", MatchFound},
    {"-!^", "-!^", MatchFound},
    {"\\\\", "\\", MatchFound},
    {"\\?", "?", MatchFound},
    {"\\?", "a", MatchCharMiss},

    // Star runs with question marks.
    {"*?", "", MatchTextShort},
    {"*?", "a", MatchFound},
    {"?*", "a", MatchFound},
    {"?*?", "ab", MatchFound},
    {"?*?", "a", MatchTextShort},
    {"a*?**", "ab", MatchFound},
    {"a*?**", "a", MatchTextShort},
    {"*a*", "a", MatchFound},
    {"*a**", "a", MatchTextShort},
    {"*a**", "aa", MatchFound},
    {"*[ab]c", "xxbc", MatchFound},
    {"*[ab]c", "xxbd", MatchTextShort},
    {"*[", "abc", MatchBadPattern},
    {"*\\*", "ab*", MatchFound},
    {"*\\*", "ab", MatchTextShort},
    {"a*b", "abXb", MatchFound},
    {"*.*.*", "a.b", MatchTextShort},
    {"*.*.*", "a.b.c", MatchFound},
    {"A*", "abc", MatchCharMiss},
};

TEST(MatchWithCode, EveryRowOfTheTable) {
  for (const MatchCase& row : kMatchCases) {
    SCOPED_TRACE("pattern " + Shown(row.pattern) + ", text " + Shown(row.text));
    EXPECT_EQ(MatchWithCode(row.pattern, row.text), row.result);
    // MatchPattern folds every other result into false, so a malformed pattern looks the same as a
    // plain miss there.
    EXPECT_EQ(MatchPattern(row.pattern, row.text), row.result == MatchFound);
  }
}

struct CheckCase {
  const char* pattern;
  // True as soon as '*', '?', '[' or a backslash occurs, whether or not the pattern is well
  // formed. "readme\\.txt" counts because of its backslash, while ']', '-', '!' and '^' alone do
  // not.
  bool has_wildcards;
  bool well_formed;
  int code;
};

// Since '!' is a member to the check, "[!-]" is a range starting at '!' with no end and is
// refused, "[!--]" is the range from '!' to '-', and "[!-a-]" is the range from '!' to 'a' plus a
// dash. "[!]" passes with '!' as its one member, although the matcher reports the same pattern as
// bad. In "[\\]" the bracket is escaped and becomes a member, so the set is never closed.
static const CheckCase kCheckCases[] = {
    {"*", true, true, PatternWellFormed},
    {"", false, true, PatternWellFormed},
    {"readme.txt", false, true, PatternWellFormed},
    {"a]b", false, true, PatternWellFormed},
    {"readme\\.txt", true, true, PatternWellFormed},
    {"\\[a", true, true, PatternWellFormed},
    {"*[a-z]?.txt", true, true, PatternWellFormed},
    {"[-a]", true, true, PatternWellFormed},
    {"[\\]]", true, true, PatternWellFormed},
    {"[!]", true, true, PatternWellFormed},
    {"[!--]", true, true, PatternWellFormed},
    {"\\", true, false, PatternBadEscape},
    {"a\\", true, false, PatternBadEscape},
    {"[a\\", true, false, PatternBadEscape},
    {"[a-\\", true, false, PatternBadEscape},
    {"[a-", true, false, PatternNoRangeEnd},
    {"[a-]", true, false, PatternNoRangeEnd},
    {"[--]", true, false, PatternNoRangeEnd},
    {"[!-]", true, false, PatternNoRangeEnd},
    {"[a", true, false, PatternNoEndBracket},
    {"[!", true, false, PatternNoEndBracket},
    {"[\\]", true, false, PatternNoEndBracket},
    {"[a-z", true, false, PatternNoEndBracket},
    {"[]", true, false, PatternEmptySet},
    {"[]a]", true, false, PatternEmptySet},
    {"[]\\", true, false, PatternEmptySet},

    // The negation mark is an ordinary member to the check.
    {"[^]", true, true, PatternWellFormed},
    {"[!-a-]", true, true, PatternWellFormed},
    {"[^-]", true, false, PatternNoRangeEnd},
    // Only the first fault counts.
    {"a\\[]", true, true, PatternWellFormed},
    {"[a-]\\", true, false, PatternNoRangeEnd},
    {"\\[]", true, true, PatternWellFormed},
    {"[]][a", true, false, PatternEmptySet},
    {"[a][", true, false, PatternNoEndBracket},
    {"[a]\\", true, false, PatternBadEscape},
    {"[", true, false, PatternNoEndBracket},
    {"[\\", true, false, PatternBadEscape},
    {"[\\a-\\b]", true, true, PatternWellFormed},
    {"[a-\\]]", true, true, PatternWellFormed},
    {"[a-c-e]", true, true, PatternWellFormed},
    {"\\\\", true, true, PatternWellFormed},
    {"?", true, true, PatternWellFormed},
    {"-!^]", false, true, PatternWellFormed},
};

TEST(CheckPattern, EveryRowOfTheTable) {
  for (const CheckCase& row : kCheckCases) {
    SCOPED_TRACE("pattern " + Shown(row.pattern));
    EXPECT_EQ(HasWildcards(row.pattern), row.has_wildcards);
    int code = 12345;  // must be overwritten whatever the outcome
    EXPECT_EQ(CheckPattern(row.pattern, code), row.well_formed);
    EXPECT_EQ(code, row.code);
  }
}

// Ranges order bytes as signed values: 0x80..0xff lie below 0x00..0x7f.
TEST(MatchWithCode, RangesCompareBytesAsSigned) {
  struct Row {
    const char* pattern;
    const char* text;
    bool match;
  };
  // As signed values 'a' is 97 and 0xe9 is -23, so "[a-\xe9]" covers -23 to 97 in either order of
  // writing. That takes in 'A' (65) and 0xf0 (-16) but leaves out 'b' (98), 0xe8 (-24) and 0x80
  // (-128). When adding rows, note that a hex escape swallows every hex digit after it: "\xe9"
  // directly followed by 'a' would not be two characters.
  static const Row kRows[] = {
      // From 'a' to the byte 233, written both ways round.
      {"[a-\xe9]", "A", true},
      {"[a-\xe9]", "0", true},
      {"[a-\xe9]", "a", true},
      {"[a-\xe9]", "\x01", true},
      {"[a-\xe9]", "\xe9", true},
      {"[a-\xe9]", "\xff", true},
      {"[a-\xe9]", "\xf0", true},
      {"[a-\xe9]", "b", false},
      {"[a-\xe9]", "\xe8", false},
      {"[a-\xe9]", "\x80", false},
      {"[a-\xe9]", "z", false},
      {"[\xe9-a]", "A", true},
      {"[\xe9-a]", "b", false},
      {"[\xe9-a]", "\xe8", false},
      {"[\xe9-a]", "\xff", true},
      // A range of high bytes alone.
      {"[\x80-\xff]", "\xc0", true},
      {"[\x80-\xff]", "a", false},
      {"[\xff-\x80]", "\x80", true},
      {"[!a-\xe9]", "b", true},
      {"[!a-\xe9]", "\xe9", false},
      {"[\\\xe9-\\a]", "0", true},
      // A single high-byte member compares by equality.
      {"[\xe9]", "\xe9", true},
      {"[\xe9]", "\xe8", false},
      // Outside sets, high bytes are plain characters.
      {"*\xe9", "caf\xe9", true},
      {"\xe9?", "\xe9x", true},
      {"\xe9", "\xc9", false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE("pattern " + Shown(row.pattern) + ", text " + Shown(row.text));
    EXPECT_EQ(MatchPattern(row.pattern, row.text), row.match);
  }
  // Starts at a value other than PatternWellFormed, so a check that left it untouched would fail.
  // A range whose ends are in descending signed order is no fault.
  int code = 1;
  EXPECT_TRUE(CheckPattern("[a-\xe9]", code));
  EXPECT_EQ(code, PatternWellFormed);
}

// Without wildcard characters a pattern is compared byte for byte, case included.
TEST(MatchPattern, PlainPatternMatchesOnlyTheIdenticalText) {
  struct Row {
    const char* pattern;
    const char* text;
    bool match;
  };
  static const Row kRows[] = {
      {"readme.txt", "readme.txt", true},
      {"readme.txt", "README.TXT", false},
      {"readme.txt", "readme.tx", false},
      {"readme.txt", "readme.txt2", false},
      {"readme.txt", "xreadme.txt", false},
      {"a]b-c!^", "a]b-c!^", true},
      {"A", "a", false},
      {"a", "A", false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE("pattern " + Shown(row.pattern) + ", text " + Shown(row.text));
    // Guards the premise of the table: a row with a wildcard would test something else, so it
    // stops the test.
    ASSERT_FALSE(HasWildcards(row.pattern));
    EXPECT_EQ(MatchPattern(row.pattern, row.text), row.match);
  }
}

// The operations must stop at each string's terminator: strings are placed at the very
// end of a buffer whose following bytes would make a match if they were read.
TEST(MatchWithCode, ReadsNothingPastTheTerminator) {
  // Only "a*" and "a" may count. The text is used up when the star is reached, and that is a match
  // just because the star is the pattern's last character; the stars behind the terminator would
  // turn it into a run that fails.
  char pattern[] = {'a', '*', '\0', '*', '*'};
  char text[] = {'a', '\0', 'x'};
  EXPECT_EQ(MatchWithCode(pattern, text), MatchFound);
  // The backslash is followed by the terminator, so it escapes nothing. Taking the terminator as
  // the escaped character and reading on, or skipping it to reach 'b', would hide the fault.
  char escape[] = {'a', '\\', '\0', 'b'};
  char ab[] = {'a', 'b', '\0'};
  EXPECT_EQ(MatchWithCode(escape, ab), MatchBadPattern);
  int code = 0;
  EXPECT_FALSE(CheckPattern(escape, code));
  EXPECT_EQ(code, PatternBadEscape);
  // Skipping the terminator would complete the range a-z and close the set, and 'b' would then
  // match. The check must instead report the missing range end, and the matcher a bad pattern.
  char set[] = {'[', 'a', '-', '\0', 'z', ']'};
  EXPECT_FALSE(CheckPattern(set, code));
  EXPECT_EQ(code, PatternNoRangeEnd);
  char b[] = {'b', '\0'};
  EXPECT_EQ(MatchWithCode(set, b), MatchBadPattern);
}

// MatchAfterStar is called with the pattern on a star and the text where that star
// begins to match.
TEST(MatchAfterStar, TakesTheStarRunAndSearchesForTheRest) {
  struct Row {
    const char* pattern;
    const char* text;
    MatchResult result;
  };
  // "**" on an empty text is found here but gives MatchTextShort through MatchWithCode, because
  // the rule about a used-up text belongs to the walk that comes before this call. A '?' in the
  // run still needs a character of its own, so "*?*" fails on the empty text. In "*b?" on "ab" the
  // search finds 'b' at the end, which leaves nothing for the '?'.
  static const Row kRows[] = {
      {"*", "", MatchFound},
      {"**", "", MatchFound},  // stars taken in here may take an
                               // empty rest
      {"*?*", "", MatchTextShort},
      {"*?", "ab", MatchFound},
      {"*c", "abc", MatchFound},
      {"*c", "abd", MatchTextShort},
      {"*\\", "ab", MatchBadPattern},
      {"*[x", "ab", MatchBadPattern},
      {"*b*", "abc", MatchFound},
      {"*b?", "ab", MatchTextShort},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE("pattern " + Shown(row.pattern) + ", text " + Shown(row.text));
    // The function is entered directly, so each pattern in the table has to begin with a star.
    EXPECT_EQ(MatchAfterStar(row.pattern, row.text), row.result);
  }
}

}  // namespace
}  // namespace quillfen
