// The matcher against models: the replace template, the case forms, ignoring case and
// whole words against a model of Unicode's simple folding over a few scripts, regular
// expressions against perl -0777 -pe 's/FIND/REPLACE/gm', each through buffers of many
// sizes as the rewrite streams a file; and the patterns and inputs it must refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "engine/match/case_form.h"
#include "engine/match/matcher.h"
#include "engine/match/replace_template.h"
#include "stream_replace.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace quillfen {
namespace {

using match_test::StreamReplace;

// Sizes 1, 2, 3 and 5 cut multi-byte characters, hits and the text around them at different
// places; 1 << 20 is larger than any text run through this table, so there the whole text arrives
// at once. A matcher whose result depends on where a buffer ends fails at one size and passes at
// another.
constexpr std::size_t kBlocks[] = {1, 2, 3, 5, 64, 1u << 20};

MatchOptions Regex(bool ignoreCase = false, bool wholeWords = false) {
  MatchOptions options;
  options.Regex = true;
  options.IgnoreCase = ignoreCase;
  options.WholeWords = wholeWords;
  return options;
}

TEST(ReplaceTemplate, EachReferenceAndEverythingElseLiteral) {
  // Group 2 takes no part in the match on "ac", so "$2" is empty just like the unknown "$9" and
  // "${nope}". Digits are taken as far as they go: "$10" is group 10, not group 1 and a '0'. "$$"
  // is used up first, so "$$1" leaves a plain '1', and "${w}${3}$$$1" splits into a, c, '$' and a.
  // What is neither all digits nor a name, as in "${1x}", stays as typed.
  struct Row {
    const char* text;
    const char* expected;  // for the match of (?<w>a)(b)?(c) on "ac"
  } rows[] = {
      {"$1", "a"},       {"${1}", "a"},   {"${w}", "a"},     {"$$", "$"},
      {"$2", ""},        {"$9", ""},      {"${nope}", ""},   {"$x", "$x"},
      {"${", "${"},      {"${1", "${1"},  {"$", "$"},        {"\\1", "\\1"},
      {"$10", ""},       {"a$1b", "aab"}, {"${}", "${}"},    {"$3$1", "ca"},
      {"${1x}", "${1x}"}, {"$0", "ac"},   {"$$1", "$1"},     {"x$", "x$"},
      {"${w}${3}$$$1", "ac$a"},           {"", ""},
  };
  for (const Row& row : rows) {
    auto matcher = Matcher::Make("(?<w>a)(b)?(c)", row.text, Regex());
    ASSERT_NE(matcher, nullptr);
    const auto* data = reinterpret_cast<const unsigned char*>("ac");
    const Matcher::Step step = matcher->Next(data, 2, 0, 0, true);
    // Replacement fills the template from the match Next has just found, so the row must stop here
    // when there is none.
    ASSERT_EQ(step.What, Matcher::Step::kFound) << row.text;
    EXPECT_EQ(std::string(matcher->Replacement(data)), row.expected) << "template " << row.text;
  }
}

TEST(CaseForms, EachFormOfAHit) {
  // A hit whose letters are all capitals gives the replacement in capitals, one that only begins
  // with a capital raises the first letter, and any other leaves it as typed. The edges: a single
  // "F" counts as all capitals, the digit in "F1" does not count against it, "123" has no letter
  // and changes nothing, and an invalid byte passes through while the letters around it are still
  // raised.
  struct Row {
    const char* replace;
    const char* hit;
    const char* expected;
  } rows[] = {
      {"bar", "foo", "bar"},          {"bar", "Foo", "Bar"},        {"bar", "FOO", "BAR"},
      {"bar", "fOo", "bar"},          {"baR", "fOo", "baR"},        {"bar", "F", "BAR"},
      {"bar", "f", "bar"},            {"Bar", "123", "Bar"},        {"bar", "F1", "BAR"},
      {"ωmega", "élan", "ωmega"},     {"ωmega", "Élan", "Ωmega"},   {"ωmega", "ÉLAN", "ΩMEGA"},
      {"привет", "Дом", "Привет"},    {"привет", "ДОМ", "ПРИВЕТ"},  {"bar baz", "Foo", "Bar baz"},
      {"b\xff" "ar", "FOO", "B\xff" "AR"}, {"bar", "f\xff" "oo", "bar"}, {"bar", "Fo\xff", "Bar"},
  };
  for (const Row& row : rows) {
    const CaseForms forms(row.replace);
    EXPECT_EQ(forms.For(row.hit), row.expected) << row.replace << " for " << row.hit;
  }
}

// The model: a text as characters, each valid UTF-8 character its code point under the
// simple case folding of the scripts the table uses, each other byte a unit of its own
// that equals only itself.
struct Unit {
  long Code;  // folded; for an invalid byte, -1 - the byte
  // Byte offsets into the text, To being one past the last byte, so hits built from units can be
  // compared directly with those of the matcher.
  std::size_t From, To;
  bool Word;
};

// Covers the letters in the test's tables, not all of Unicode. 0xD7 is the multiplication sign and
// 0x3A2 is unassigned, so neither may shift. Σ (0x3A3 + 32) and final ς both end at 0x3C3, which
// makes the three sigmas equal; Ё (0x401 + 80) becomes ё (0x451).
long Fold(long c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;  // Latin-1
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;  // Greek capitals
  if (c == 0x3C2) return 0x3C3;                                // final sigma
  if (c == 0x17F) return 's';                                  // long s
  if (c >= 0x410 && c <= 0x42F) return c + 32;                 // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

std::vector<Unit> Units(const std::string& text, bool utf) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    long code = lead;
    if (lead >= 0x80) {
      length = 0;
      // Only two-byte characters are decoded, so a text given to the model must hold no longer
      // ones. 0xC0 and 0xC1 are left out because they can only begin overlong forms. For
      // "\xc5\xbf" the code is (5 << 6) | 0x3F = 0x17F, the long s.
      if (utf && at + 1 < text.size() && lead >= 0xC2 && lead <= 0xDF &&
          (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) {
        length = 2;
        code = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(text[at + 1]) & 0x3F);
      }
      if (length == 0) {
        length = 1;
        // Negative codes cannot collide with a code point: byte 0xFF becomes -256, while U+00FF
        // stays 255. With utf false every byte from 0x80 up lands here.
        code = -1 - lead;
      }
    }
    // A negative code falls in none of these ranges, so an invalid byte beside a hit is a word
    // boundary. 0xD7 and 0xF7 are the signs × and ÷, which sit among the Latin-1 letters.
    const bool word = code == '_' || (code >= '0' && code <= '9') ||
                      (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
                      (utf && code >= 0xC0 && code != 0xD7 && code != 0xF7);
    units.push_back({code, at, at + length, word});
    at += length;
  }
  return units;
}

// A text as C would write it, so that a failing row can be read and typed again.
std::string Escaped(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    // Without the cast a byte from 0x80 up could be negative, and the shift below would index
    // before kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// The occurrences the model finds: leftmost first, none overlapping.
std::vector<std::pair<std::size_t, std::size_t>> ModelHits(const std::string& text,
                                                           const std::string& find,
                                                           bool ignoreCase, bool wholeWords) {
  // The find text alone decides how both are read: when it is not valid UTF-8, as "\xc3" "A" is
  // not, the text is compared byte by byte too, and only ASCII letters fold.
  const bool utf = IsValidUtf8(find);
  const std::vector<Unit> t = Units(text, utf), f = Units(find, utf);
  auto same = [&](const Unit& a, const Unit& b) {
    if (a.Code < 0 || b.Code < 0) return a.Code == b.Code;
    if (!ignoreCase) return a.Code == b.Code;
    if (!utf && (a.Code >= 0x80 || b.Code >= 0x80)) return a.Code == b.Code;
    return Fold(a.Code) == Fold(b.Code);
  };
  std::vector<std::pair<std::size_t, std::size_t>> hits;
  // Written as a sum because t.size() - f.size() would wrap around for a text shorter than the
  // find text. The find text must not be empty, since the hit's end is taken from its last unit.
  for (std::size_t p = 0; p + f.size() <= t.size();) {
    bool match = true;
    for (std::size_t k = 0; k < f.size() && match; ++k) match = same(t[p + k], f[k]);
    if (match && wholeWords) {
      // Only the neighbours outside the hit count, not the hit's own first and last characters. So
      // "-x" is refused in "a-x", where an 'a' stands before it, and accepted after a blank.
      match = (p == 0 || !t[p - 1].Word) && (p + f.size() == t.size() || !t[p + f.size()].Word);
    }
    if (match) {
      hits.emplace_back(t[p].From, t[p + f.size() - 1].To);
      // Going on behind the whole hit keeps hits from overlapping: "aa" is found once in "aaa". A
      // miss moves on by one unit, not one byte, so no hit begins inside a character.
      p += f.size();
    } else {
      ++p;
    }
  }
  return hits;
}

TEST(MatcherLiteral, IgnoringCaseAndWholeWordsAgreeWithTheModel) {
  // The lone bytes matter in combination: "\xc3" followed by "\x80" joins into the letter À, while
  // each alone is invalid. The model therefore decodes the finished text, not the pieces.
  const std::vector<std::string> pieces = {"a", "A", "b", "B", "é", "É", "ω", "Ω", "σ",
                                           "ς", "Σ", "д", "Д", "ё", "Ё", "_", "1", " ",
                                           "-", "\n", "\xff", "\xc3", "\x80", "s",
                                           "S", "\xc5\xbf"};
  const std::vector<std::string> finds = {"a",  "ab",  "É",   "éA", "Ωω",  "σ",  "дЁ",
                                          "a-", "-b",  "_a",  "1",  "a\xff", "\xff",
                                          "\xc3" "A", "ё ё", "B\n", "s", "aS", "Sb_"};
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(22);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    for (const std::string& find : finds) {
      // Bit 0 ignores case and bit 1 asks for whole words, so 1 to 3 are each option alone and
      // then both; 0 would be a search with neither.
      for (int mode = 1; mode < 4; ++mode) {
        MatchOptions options;
        options.IgnoreCase = (mode & 1) != 0;
        options.WholeWords = (mode & 2) != 0;
        auto matcher = Matcher::Make(find, "<>", options);
        ASSERT_NE(matcher, nullptr) << find;
        const auto expected = ModelHits(text, find, options.IgnoreCase, options.WholeWords);
        // One matcher serves all block sizes, so anything it wrongly keeps from one run can show
        // in the next.
        for (std::size_t block : kBlocks) {
          const auto got = StreamReplace(*matcher, text, block);
          ASSERT_EQ(got.Failure, MatchFailure::None);
          ASSERT_EQ(got.Hits, expected) << "find '" << Escaped(find) << "' mode " << mode
                                        << " block " << block << " in '" << Escaped(text) << "'";
        }
      }
    }
  }
}

TEST(MatcherLiteral, ALongSInTheNextFileIsSeenWhereTheFileBeforeHadNone) {
  MatchOptions options;
  options.IgnoreCase = true;
  auto matcher = Matcher::Make("s", "<>", options);
  ASSERT_NE(matcher, nullptr);
  // The same bytes in the same place, once without the long s and once with it: the
  // look for it must be made again for each file.
  std::string buffer = "ab" "cd";
  const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
  matcher->Begin();
  EXPECT_EQ(matcher->Next(data, buffer.size(), 0, 0, true).What, Matcher::Step::kMore);
  // Two bytes replace two, so the size stays 4 and only the content differs from the first file.
  buffer.replace(0, 2, "\xc5\xbf");
  matcher->Begin();
  const Matcher::Step step = matcher->Next(data, buffer.size(), 0, 0, true);
  EXPECT_EQ(step.What, Matcher::Step::kFound);
  EXPECT_EQ(step.Start, 0u);
  // Offsets count bytes of the file: the one-byte find text "s" has matched a character two bytes
  // long.
  EXPECT_EQ(step.End, 2u);
}

TEST(MatcherLiteral, TheExamplesOfTheOptions) {
  // These rows also reach what the model does not decode, such as the three-byte Kelvin sign. The
  // last one ends in a lead byte with nothing after it, which must come out unchanged and not be
  // held back or dropped at the end of the file.
  struct Row {
    const char* find;
    bool ignoreCase, wholeWords;
    const char* text;
    const char* expected;  // each hit replaced by <>
  } rows[] = {
      {"HeLLo", true, false, "hello HELLO", "<> <>"},
      {"ÉLAN", true, false, "élan Élan", "<> <>"},
      {"Ω", true, false, "ω Ω", "<> <>"},
      {"k", true, false, "K \xe2\x84\xaa k", "<> <> <>"},  // the Kelvin sign folds to k
      {"foo", false, true, "foo foo_bar barfoo foo1 (foo) foo", "<> foo_bar barfoo foo1 (<>) <>"},
      {"élan", false, true, "élan élanω Xélan \xffélan\xff", "<> élanω Xélan \xff<>\xff"},
      {"-x", false, true, "a-x -x b-xy", "a-x <> b-xy"},
      {"é", true, false, "\xc3\x89\xc3", "<>\xc3"},
  };
  for (const Row& row : rows) {
    MatchOptions options;
    options.IgnoreCase = row.ignoreCase;
    options.WholeWords = row.wholeWords;
    auto matcher = Matcher::Make(row.find, "<>", options);
    ASSERT_NE(matcher, nullptr);
    for (std::size_t block : kBlocks) {
      EXPECT_EQ(StreamReplace(*matcher, row.text, block).Out, row.expected)
          << row.find << " in " << row.text << " block " << block;
    }
  }
}

// Our template as Perl's replacement part: references as Perl spells them, every other
// byte escaped.
std::string PerlReplacement(const std::string& text) {
  std::string out;
  const ReplaceTemplate parsed(text);
  for (const ReplaceTemplate::Piece& piece : parsed.Pieces()) {
    if (!piece.Name.empty()) {
      out += "$+{" + piece.Name + "}";
    } else if (piece.Group == 0) {
      out += "$&";
    } else if (piece.Group > 0) {
      out += "${" + std::to_string(piece.Group) + "}";
    } else {
      for (char c : piece.Literal) {
        // Escaping stops '$', '@' and '/' from being read as a variable, an array or the end of
        // the s///. Letters and digits must stay bare, because a backslash before them can have a
        // meaning of its own, as in \n.
        if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
        out += c;
      }
    }
  }
  return out;
}

std::string PerlReplace(const std::string& pattern, const std::string& replace,
                        const std::string& text, const std::string& directory) {
  const std::string path = directory + "/subject";
  EXPECT_TRUE(test_support::WriteFile(path, text));
  test_support::ChildLaunch launch;
  // -0777 makes Perl read the file as one string, so a match can cross lines. The BEGIN block
  // takes the pattern off @ARGV before the -p loop opens its files, which leaves only the path to
  // read; passed this way, the pattern needs no escaping as program text.
  launch.Argv = {"/usr/bin/perl", "-0777", "-pe",
                 "BEGIN { $p = shift @ARGV } s/$p/" + PerlReplacement(replace) + "/gm",
                 pattern, path};
  const test_support::ChildResult result = test_support::RunChild(launch);
  EXPECT_EQ(result.Status, 0) << result.Err;
  return result.Out;
}

TEST(MatcherRegex, AgreesWithPerlOverEveryBufferSize) {
  if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no perl";
  const std::string directory =
      test_support::MakeTemporaryDirectory(test_support::TemporaryBase(), "match-perl");
  const std::vector<std::string> texts = {
      "foo bar\nfoobar\n\nbar foo\ncat dog x@y k=v\naab ab\n  \nxxay\nend",
      "\n\nfoo\nfooa fooba\n", "a", "", "bar\n", "aaa bbb aaa\n\n\nccc  \n\tx\n",
  };
  // Many rows match the empty string, where the rules are subtle: "a|" on "a" gives "@@", one for
  // the letter and one for the empty match after it. In the rows that begin with a literal, not
  // every leading letter is required: "foob?a" must turn both "fooa" and "fooba" into X, so a
  // search for "foob" would miss one. "cat dog(?<!g)" can never match, since a 'g' always stands
  // before its end, and must leave the text alone.
  struct Row {
    const char* pattern;
    const char* replace;
  } rows[] = {
      {"^foo", "F"},                {"bar$", "B"},                  {"^$", "E"},
      {"^", ">"},                   {"$", "<"},                     {"[0-9a-c]+", "#"},
      {"[^a-z\\n]", "_"},           {"cat|dog|a", "[$0]"},          {"(\\w+)@(\\w+)", "$2 at $1"},
      {"(?<k>\\w+)=(?<v>\\w+)", "${v}=${k}"},                       {"x*", "-"},
      {"\\b", "|"},                 {"a\\nb|r\\n\\nb", "~"},        {"(?<=a)b", "B"},
      {"(.)", "[$1]"},              {"\\s+$", ""},                  {"(a)|b", "<$1>"},
      {"a*?", "."},                 {"(?=b)", "^"},                 {"o\\n?", "0"},
      {"\\n", "$$"},                {"(?m)^\\w", "${0}${0}"},       {"a|", "@"},
      {"\\Aa|d\\z|\\Z", "!"},       {"\\w+", "($0)"},
      // Patterns that begin with a literal, which a byte search finds first.
      {"foob?a", "X"},              {"foo(bar)?", "[$1]"},          {"^bar foo\\n", "L"},
      {"aab|ab", "-"},              {"ab{0}c|cat", "="},            {"x@y k[=]v", "#"},
      {"foo\\Kbar", "_"},           {"foo(?=bar)|bar", "^"},        {"cat dog(?<!g)", "!"},
  };
  for (const Row& row : rows) {
    auto matcher = Matcher::Make(row.pattern, row.replace, Regex());
    ASSERT_NE(matcher, nullptr) << row.pattern;
    for (const std::string& text : texts) {
      // Perl's answer does not depend on the block size, so one child process per pattern and text
      // is enough.
      const std::string expected = PerlReplace(row.pattern, row.replace, text, directory);
      for (std::size_t block : kBlocks) {
        const auto got = StreamReplace(*matcher, text, block);
        ASSERT_EQ(got.Failure, MatchFailure::None);
        EXPECT_EQ(got.Out, expected) << "s/" << row.pattern << "/" << row.replace
                                     << "/gm, block " << block << ", on '" << text << "'";
      }
    }
  }
  test_support::RemoveTree(directory);
}

TEST(MatcherRegex, PatternsThatDoNotCompileSayWhereAndWhy) {
  // The offset is where compiling stopped, which may lie behind the mistake: "a(" gives 2, the end
  // of the pattern, and the repeated name gives 12, just after the second "(?<n>". For "(?<=a+)b"
  // it is the start of the lookbehind.
  struct Row {
    const char* pattern;
    std::size_t offset;
  } rows[] = {{"a(", 2}, {"[z-a]", 3}, {"(?<n>a)(?<n>b)", 12}, {"a\\", 2}, {"*a", 0}, {"(?<=a+)b", 0}};
  for (const Row& row : rows) {
    const PatternFault fault = CheckPattern(row.pattern, Regex());
    EXPECT_TRUE(fault.Bad) << row.pattern;
    EXPECT_FALSE(fault.Reason.empty()) << row.pattern;
    EXPECT_EQ(fault.Offset, row.offset) << row.pattern << ": " << fault.Reason;
    // CheckPattern and Make must agree: a pattern reported as bad never yields a matcher.
    EXPECT_EQ(Matcher::Make(row.pattern, "", Regex()), nullptr) << row.pattern;
  }
  EXPECT_FALSE(CheckPattern("a(b)", Regex()).Bad);
  EXPECT_FALSE(CheckPattern("a(", MatchOptions()).Bad);  // not a regular expression
  EXPECT_FALSE(CheckPattern("\xff(a)", Regex()).Bad);   // not UTF-8: bytes
}

TEST(MatcherRegex, CatastrophicBacktrackingAndOverlongMatchesFailTheFile) {
  const std::string line = std::string(5000, 'a') + "!\n";
  // A run of n letters can be split among the repeated groups in 2^(n-1) ways, 8 for "aaaa", and
  // the '!' makes each of them fail at '$'. With 5000 letters only a limit ends the search. The
  // line's 5002 bytes exceed the 4096 block, so it is tried both cut and whole.
  auto backtracking = Matcher::Make("(a+)+$", "x", Regex());
  ASSERT_NE(backtracking, nullptr);
  for (std::size_t block : {std::size_t{4096}, std::size_t{1} << 20}) {
    EXPECT_EQ(StreamReplace(*backtracking, line, block).Failure, MatchFailure::Limit) << block;
  }
  // The same matcher goes on with the next file.
  EXPECT_EQ(StreamReplace(*backtracking, "aa\nb", 1 << 20).Out, "x\nb");

  const std::string huge = std::string(Matcher::kMaxMatch + 10, 'a') + "\n";
  auto greedy = Matcher::Make("[^\\n]+", "x", Regex());
  ASSERT_NE(greedy, nullptr);
  EXPECT_EQ(StreamReplace(*greedy, huge, 1 << 20).Failure, MatchFailure::TooLong);
  // Just below the bound it is a match like any other.
  const std::string below = std::string(Matcher::kMaxMatch - 100, 'a') + "\nb";
  // Two hits: the long run, and the "b" that the end of the file closes instead of a LF.
  EXPECT_EQ(StreamReplace(*greedy, below, 1 << 20).Out, "x\nx");
}

TEST(MatcherRegex, InvalidBytesInFilesAreNoError) {
  auto matcher = Matcher::Make("é.|\\w+", "<$0>", Regex(true));
  ASSERT_NE(matcher, nullptr);
  for (std::size_t block : kBlocks) {
    // É meets é because case is ignored, and \w takes the é of "abé" as a letter. The lone 0xFF
    // and 0xC3 and the unfinished "\xe2\x82" match nothing and are copied as they are, also when a
    // buffer ends between them.
    const auto got = StreamReplace(*matcher, "\xff\xc3 ÉX \xe2\x82 ab\xc3\xa9\xff", block);
    EXPECT_EQ(got.Failure, MatchFailure::None);
    EXPECT_EQ(got.Out, "\xff\xc3 <ÉX> \xe2\x82 <abé>\xff") << block;
  }
}

TEST(MatcherRegex, IgnoreCaseAndWholeWordsCombine) {
  // Whole words must hold for each branch of an alternation, so "u16" is a hit but "xu16" is not.
  // Ignoring case applies inside a repeat too: "ωΩω" is one hit of "Ω+", not three.
  struct Row {
    const char* pattern;
    bool ignoreCase, wholeWords;
    const char* text, *expected;
  } rows[] = {
      {"u(8|16)", false, true, "u8 u16 u8x xu16 (u8)", "<> <> u8x xu16 (<>)"},
      {"Ω+", true, false, "ωΩω x", "<> x"},
      {"ab", true, true, "AB aB abc Ab", "<> <> abc <>"},
  };
  for (const Row& row : rows) {
    auto matcher = Matcher::Make(row.pattern, "<>", Regex(row.ignoreCase, row.wholeWords));
    ASSERT_NE(matcher, nullptr);
    for (std::size_t block : kBlocks) {
      EXPECT_EQ(StreamReplace(*matcher, row.text, block).Out, row.expected)
          << row.pattern << " block " << block;
    }
  }
}

}  // namespace
}  // namespace quillfen
