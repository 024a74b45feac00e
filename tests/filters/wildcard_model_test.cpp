// The matcher against a plain backtracking model of the language, over many small
// generated patterns and texts with fixed seeds.
//
// The model differs from pure backtracking in one documented place, the used-up-text
// rule: the matcher accepts a used-up text at a star it walks to only when that star is
// the pattern's last character, so 'a**' does not match 'a'. The model applies the
// same rule explicitly (see UsedUpRuleStarts in wildcard_model.cpp) rather than the
// comparison skipping such cases, and the tests below check that the rule is both needed
// and exercised.
//
// The pattern check knows no negation mark, so its verdict is compared with the model's
// only for patterns in which no set begins with '!' or '^' (before the first fault).
// Matching is compared for every pattern the model finds well formed, negated sets
// included, since the matcher does read the negation mark.
#include "tests/filters/wildcard_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "filters/wildcard.h"

namespace quillfen {
namespace {

std::string Shown(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    }
  }
  return out + "'";
}

TEST(WildcardModel, AppliesTheUsedUpTextRuleOnlyWhereTheMatcherDoes) {
  struct Row {
    const char* pattern;
    const char* text;
    bool with_rule;
    bool without_rule;
  };
  static const Row kRows[] = {
      {"a**", "a", false, true},   {"?**", "a", false, true},   {"**", "", false, true},
      {"*a**", "ba", false, true}, {"a*", "a", true, true},     {"a**", "ab", true, true},
      {"*?**", "a", true, true},   {"a*?**", "ab", true, true}, {"*a**", "aa", true, true},
      {"a*?*", "a", false, false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string("pattern '") + row.pattern + "', text '" + row.text + "'");
    const model::ParsedPattern parsed = model::Parse(row.pattern);
    ASSERT_TRUE(parsed.well_formed);
    EXPECT_EQ(model::Matches(parsed, row.text), row.with_rule);
    EXPECT_EQ(model::MatchesIgnoringUsedUpRule(parsed, row.text), row.without_rule);
    EXPECT_EQ(MatchPattern(row.pattern, row.text), row.with_rule);
  }
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::size_t Below(std::size_t n) { return rng_() % n; }

  std::string Pattern() {
    // Weighted towards the characters that give the language its structure.
    static const char kAlphabet[] = "aab-]]![[[\\\\**??^\xe9";
    return Draw(kAlphabet, sizeof kAlphabet - 1, Below(10));
  }

  std::string Text() {
    static const char kAlphabet[] = "aab-]!^[\\*?A0\x01\xe9\xf0";
    return Draw(kAlphabet, sizeof kAlphabet - 1, Below(7));
  }

  // A text that the pattern matches more often than not: each element draws a character
  // that it accepts when one is easy to find.
  std::string TextFor(const model::ParsedPattern& pattern) {
    std::string text;
    for (const model::Element& e : pattern.elements) {
      switch (e.kind) {
        case model::Element::kStar:
          for (std::size_t n = Below(3); n > 0; --n) text += Text().substr(0, 1);
          break;
        case model::Element::kChar:
          text += e.c;
          break;
        case model::Element::kAny:
        case model::Element::kSet: {
          model::ParsedPattern one;
          one.well_formed = true;
          one.elements = {e};
          std::string c = "a";
          for (int tries = 0; tries < 8; ++tries) {
            c = Text().substr(0, 1);
            if (c.empty()) c = "a";
            if (!e.members.empty() && Below(2) == 0) {
              const model::Range& r = e.members[Below(e.members.size())];
              c = std::string(1, static_cast<char>(Below(2) ? r.low : r.high));
            }
            if (c[0] != '\0' && model::Matches(one, c)) break;
          }
          if (c[0] == '\0') c = "a";
          text += c;
          break;
        }
      }
    }
    return text;
  }

 private:
  std::string Draw(const char* alphabet, std::size_t size, std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += alphabet[Below(size)];
    return s;
  }

  std::mt19937 rng_;
};

TEST(WildcardModel, MatcherAgreesWithTheModelOnGeneratedPatterns) {
  int failures = 0;
  int checked_patterns = 0, well_formed = 0, negated = 0;
  int compared = 0, matched = 0, rule_decided = 0;
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    Generator gen(seed);
    for (int round = 0; round < 100000 && failures < 10; ++round) {
      const std::string pattern = gen.Pattern();
      const model::ParsedPattern parsed = model::Parse(pattern);
      if (!parsed.negation_mark) {
        ++checked_patterns;
        int code = 99;
        const bool ok = CheckPattern(pattern.c_str(), code);
        if (ok != parsed.well_formed || code != parsed.code) {
          ++failures;
          ADD_FAILURE() << "seed " << seed << ": CheckPattern(" << Shown(pattern) << ") gave " << ok
                        << ", code " << code << "; the model says " << parsed.well_formed
                        << ", code " << parsed.code;
        }
      }
      if (!parsed.well_formed) continue;
      ++well_formed;
      if (parsed.negation_mark) ++negated;
      for (int k = 0; k < 8; ++k) {
        const std::string text = k < 4 ? gen.Text() : gen.TextFor(parsed);
        const bool expected = model::Matches(parsed, text);
        const bool actual = MatchPattern(pattern.c_str(), text.c_str());
        ++compared;
        if (expected) ++matched;
        if (expected != model::MatchesIgnoringUsedUpRule(parsed, text)) ++rule_decided;
        if (actual != expected) {
          ++failures;
          ADD_FAILURE() << "seed " << seed << ": MatchPattern(" << Shown(pattern) << ", "
                        << Shown(text) << ") gave " << actual << " (code "
                        << MatchWithCode(pattern.c_str(), text.c_str()) << "); the model says "
                        << expected;
        }
      }
    }
  }
  // The comparison is worth something only if the generator reaches every kind of
  // case: malformed and well-formed patterns, negated sets, matches and misses, and
  // texts on which the used-up rule decides.
  EXPECT_GT(checked_patterns - well_formed + negated, 50000);
  EXPECT_GT(well_formed, 50000);
  EXPECT_GT(negated, 500);
  EXPECT_GT(matched, 200000);
  EXPECT_GT(compared - matched, 200000);
  EXPECT_GT(rule_decided, 300);
}

}  // namespace
}  // namespace quillfen
