// A deliberately plain model of the wildcard language, for tests and fuzzing only: it
// parses a pattern into elements the way a person reads the language (negation marks
// included) and matches by exhaustive backtracking. It shares no code with the matcher.
#pragma once

#include <string_view>
#include <vector>

namespace quillfen::model {

struct Range {
  int low;  // signed byte values, low <= high
  int high;
};

struct Element {
  enum Kind { kStar, kAny, kChar, kSet } kind = kChar;
  char c = 0;                  // kChar
  bool negated = false;        // kSet
  std::vector<Range> members;  // kSet
};

struct ParsedPattern {
  bool well_formed = false;
  int code = 0;  // the first fault, as a PatternCode; 0 when well formed
  // A set began with '!' or '^' at or before the first fault (or anywhere, when well
  // formed). The pattern check reads those marks as members, so its verdict may differ.
  bool negation_mark = false;
  std::vector<Element> elements;  // complete only when well formed
};

ParsedPattern Parse(std::string_view pattern);

// Whether `text` matches the well-formed `pattern`, with the one rule of the real
// matcher that pure backtracking lacks (see the .cpp): a final run of two or more
// stars that the matcher reaches on a used-up text fails.
bool Matches(const ParsedPattern& pattern, std::string_view text);

// The same without that rule: every star takes any run, also an empty one.
bool MatchesIgnoringUsedUpRule(const ParsedPattern& pattern, std::string_view text);

}  // namespace quillfen::model
