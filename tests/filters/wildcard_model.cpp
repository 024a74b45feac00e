#include "tests/filters/wildcard_model.h"

#include <cstddef>
#include <utility>

namespace quillfen::model {
namespace {

int Signed(char c) {
  return static_cast<signed char>(c);
}

Element Plain(Element::Kind kind, char c = 0) {
  Element e;
  e.kind = kind;
  e.c = c;
  return e;
}

// Reads one character of a set, plain or escaped, at `i`. Returns false with the fault
// in `code` when the pattern ends there.
bool ReadSetChar(std::string_view p, std::size_t& i, char& out, int& code) {
  if (i >= p.size()) {
    code = -3;  // the pattern ends inside the set
    return false;
  }
  if (p[i] == '\\') {
    if (i + 1 >= p.size()) {
      code = -1;
      return false;
    }
    out = p[i + 1];
    i += 2;
    return true;
  }
  out = p[i];
  ++i;
  return true;
}

}  // namespace

ParsedPattern Parse(std::string_view p) {
  ParsedPattern parsed;
  auto fault = [&parsed](int code) {
    parsed.code = code;
    parsed.elements.clear();
    return parsed;
  };
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '*') {
      parsed.elements.push_back(Plain(Element::kStar));
      ++i;
    } else if (c == '?') {
      parsed.elements.push_back(Plain(Element::kAny));
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= p.size()) return fault(-1);
      parsed.elements.push_back(Plain(Element::kChar, p[i + 1]));
      i += 2;
    } else if (c != '[') {
      parsed.elements.push_back(Plain(Element::kChar, c));
      ++i;
    } else {
      Element set = Plain(Element::kSet);
      ++i;
      if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        set.negated = true;
        parsed.negation_mark = true;
        ++i;
      }
      if (i >= p.size()) return fault(-3);
      if (p[i] == ']') return fault(-4);
      while (i >= p.size() || p[i] != ']') {
        char first = 0;
        int code = 0;
        if (!ReadSetChar(p, i, first, code)) return fault(code);
        char last = first;
        // A dash right after a member's first character makes it a range; an escaped
        // dash never does, since it was consumed as the first character above.
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (i >= p.size() || p[i] == ']') return fault(-2);
          if (!ReadSetChar(p, i, last, code)) return fault(code);
        }
        int low = Signed(first);
        int high = Signed(last);
        if (low > high) std::swap(low, high);
        set.members.push_back({low, high});
      }
      ++i;  // the ']'
      parsed.elements.push_back(std::move(set));
    }
  }
  parsed.well_formed = true;
  return parsed;
}

namespace {

bool Accepts(const Element& e, char c) {
  switch (e.kind) {
    case Element::kAny:
      return true;
    case Element::kChar:
      return e.c == c;
    case Element::kSet: {
      bool hit = false;
      for (const Range& r : e.members) hit = hit || (r.low <= Signed(c) && Signed(c) <= r.high);
      return hit != e.negated;
    }
    case Element::kStar:
      break;
  }
  return false;
}

// The used-up-text rule. The real matcher walks elements one by one until it meets a
// star, then hands the whole run of stars and question marks that starts there to its
// star search, which lets that run take an empty rest. Only at the first star of such a
// run, with the text already used up, does the walk itself decide, and it accepts then
// only a single final star. So a run that starts with the text used up and consists of
// two or more stars ending the pattern fails there, where backtracking would let it take
// the empty rest. A run holding a '?' or followed by another element fails on a used-up
// text in both readings, so the rule needs to cover only pure final star runs. Returns,
// for each element index, whether the rule applies there.
std::vector<bool> UsedUpRuleStarts(const std::vector<Element>& elements) {
  const std::size_t n = elements.size();
  std::vector<bool> applies(n, false);
  bool in_run = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Element::Kind kind = elements[i].kind;
    if (in_run && (kind == Element::kStar || kind == Element::kAny)) continue;
    in_run = kind == Element::kStar;
    if (!in_run) continue;
    std::size_t stars = 0;
    while (i + stars < n && elements[i + stars].kind == Element::kStar) ++stars;
    applies[i] = (i + stars == n) && stars >= 2;
  }
  return applies;
}

class Matcher {
 public:
  Matcher(const std::vector<Element>& elements, std::string_view text, bool used_up_rule)
      : elements_(elements),
        text_(text),
        rule_(used_up_rule ? UsedUpRuleStarts(elements) : std::vector<bool>(elements.size())),
        memo_((elements.size() + 1) * (text.size() + 1), kUnknown) {}

  bool Match(std::size_t e, std::size_t t) {
    signed char& known = memo_[e * (text_.size() + 1) + t];
    if (known == kUnknown) known = Compute(e, t) ? 1 : 0;
    return known == 1;
  }

 private:
  static constexpr signed char kUnknown = -1;

  bool Compute(std::size_t e, std::size_t t) {
    if (e == elements_.size()) return t == text_.size();
    const Element& element = elements_[e];
    if (element.kind == Element::kStar) {
      // The rule looks at the text where the walk arrives at the star, not at where
      // the star's run ends.
      if (t == text_.size() && rule_[e]) return false;
      for (std::size_t end = t; end <= text_.size(); ++end) {
        if (Match(e + 1, end)) return true;
      }
      return false;
    }
    return t < text_.size() && Accepts(element, text_[t]) && Match(e + 1, t + 1);
  }

  const std::vector<Element>& elements_;
  std::string_view text_;
  std::vector<bool> rule_;
  std::vector<signed char> memo_;  // keeps the model's time polynomial for fuzzing
};

}  // namespace

bool Matches(const ParsedPattern& pattern, std::string_view text) {
  return Matcher(pattern.elements, text, true).Match(0, 0);
}

bool MatchesIgnoringUsedUpRule(const ParsedPattern& pattern, std::string_view text) {
  return Matcher(pattern.elements, text, false).Match(0, 0);
}

}  // namespace quillfen::model
