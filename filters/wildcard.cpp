#include "filters/wildcard.h"

namespace quillfen {
namespace {

// Ranges order bytes as signed 8-bit values, so 128..255 sort below 0..127. Filters
// written for the old code page depend on that order, so it stays.
int SignedByte(char c) {
  return static_cast<signed char>(c);
}

// Reads the set that `pattern` points into (on the character after its '[') and
// reports its first fault, or advances `pattern` onto the set's ']'. A '!' or '^'
// right after '[' is read as an ordinary member here, unlike in the matcher.
bool CheckSet(const char*& pattern, int& code) {
  const char* p = pattern;
  if (*p == ']') {
    code = PatternEmptySet;
    return false;
  }
  if (*p == '\0') {
    code = PatternNoEndBracket;
    return false;
  }
  while (*p != ']') {
    if (*p == '\0') {
      code = PatternNoEndBracket;
      return false;
    }
    if (*p == '\\') {
      ++p;
      if (*p == '\0') {
        code = PatternBadEscape;
        return false;
      }
    }
    ++p;  // the member's first character
    if (*p == '\0') {
      code = PatternNoEndBracket;
      return false;
    }
    if (*p == '-') {
      ++p;
      if (*p == '\0' || *p == ']') {
        code = PatternNoRangeEnd;
        return false;
      }
      if (*p == '\\') {
        ++p;
        if (*p == '\0') {
          code = PatternBadEscape;
          return false;
        }
      }
      ++p;  // the range's end
    }
  }
  pattern = p;
  return true;
}

// Evaluates the set whose '[' `pattern` stands on against the text character `c`.
// Returns MatchFound with `pattern` left on the set's ']' when the set accepts `c`;
// otherwise the result that ends the match.
MatchResult MatchSet(const char*& pattern, char c) {
  const char* p = pattern + 1;
  bool negated = false;
  if (*p == '!' || *p == '^') {
    negated = true;
    ++p;
  }
  if (*p == ']') return MatchBadPattern;

  const int value = SignedByte(c);
  bool accepted = false;
  while (*p != ']') {
    if (*p == '\\') ++p;
    if (*p == '\0') return MatchBadPattern;
    int low = SignedByte(*p);
    int high = low;
    ++p;
    if (*p == '-') {
      ++p;
      if (*p == '\0' || *p == ']') return MatchBadPattern;
      if (*p == '\\') {
        ++p;
        if (*p == '\0') return MatchBadPattern;
      }
      high = SignedByte(*p);
      ++p;
    }
    if (low > high) {
      const int swap = low;
      low = high;
      high = swap;
    }
    if (low <= value && value <= high) {
      accepted = true;
      break;
    }
  }
  if (negated == accepted) return MatchSetMiss;

  // The rest of an accepting set is only skipped, not read as members: a malformed
  // range after the accepting member goes unnoticed.
  if (accepted) {
    while (*p != ']') {
      if (*p == '\0') return MatchBadPattern;
      if (*p == '\\') {
        ++p;
        if (*p == '\0') return MatchBadPattern;
      }
      ++p;
    }
  }
  pattern = p;
  return MatchFound;
}

}  // namespace

bool HasWildcards(const char* pattern) {
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p == '*' || *p == '?' || *p == '[' || *p == '\\') return true;
  }
  return false;
}

bool CheckPattern(const char* pattern, int& code) {
  code = PatternWellFormed;
  const char* p = pattern;
  while (*p != '\0') {
    if (*p == '\\') {
      ++p;
      if (*p == '\0') {
        code = PatternBadEscape;
        return false;
      }
    } else if (*p == '[') {
      ++p;
      if (!CheckSet(p, code)) return false;
    }
    ++p;  // the character, the escaped character or the set's ']'
  }
  return true;
}

MatchResult MatchWithCode(const char* pattern, const char* text) {
  const char* p = pattern;
  const char* t = text;
  while (*p != '\0') {
    if (*t == '\0') {
      // Only a single final star may take the empty rest here; "a**" does not match "a".
      return (p[0] == '*' && p[1] == '\0') ? MatchFound : MatchTextShort;
    }
    switch (*p) {
      case '*':
        return MatchAfterStar(p, t);
      case '?':
        break;
      case '[': {
        const MatchResult set = MatchSet(p, *t);
        if (set != MatchFound) return set;
        break;
      }
      case '\\':
        ++p;
        if (*p == '\0') return MatchBadPattern;
        if (*p != *t) return MatchCharMiss;
        break;
      default:
        if (*p != *t) return MatchCharMiss;
        break;
    }
    ++p;
    ++t;
  }
  return *t == '\0' ? MatchFound : MatchTextLeft;
}

MatchResult MatchAfterStar(const char* pattern, const char* text) {
  const char* p = pattern;
  const char* t = text;
  while (*p == '*' || *p == '?') {
    if (*p == '?') {
      if (*t == '\0') return MatchTextShort;
      ++t;
    }
    ++p;
  }
  if (*p == '\0') return MatchFound;

  char lead = *p;
  if (lead == '\\') {
    lead = p[1];
    if (lead == '\0') return MatchBadPattern;
  }
  // A text position can start the rest only if it holds the lead character (any
  // position, for a set). Once the text ran short, a later start has even less text,
  // so the search ends there.
  for (; *t != '\0'; ++t) {
    if (*t != lead && lead != '[') continue;
    const MatchResult rest = MatchWithCode(p, t);
    if (rest == MatchFound || rest == MatchTextShort || rest == MatchBadPattern) return rest;
  }
  return MatchTextShort;
}

bool MatchPattern(const char* pattern, const char* text) {
  return MatchWithCode(pattern, text) == MatchFound;
}

}  // namespace quillfen
