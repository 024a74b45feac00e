// The wildcard language of file-name filters: '*', '?', sets "[...]" with ranges and
// negation ("[!...]" or "[^...]"), and '\' escapes. Bytes compare exactly (no case
// folding); inside ranges bytes compare as signed 8-bit values.
//
// Every function works on the caller's NUL-terminated strings in place: no allocation,
// no copies, no read before the first byte or past the terminator.
#pragma once

namespace quillfen {

// Why a match ended.
enum MatchResult : int {
  MatchFound = 1,       // the whole text matches the whole pattern
  MatchTextLeft = 2,    // the pattern was used up while text remained
  MatchTextShort = 3,   // the text was used up while the pattern still needed characters
  MatchSetMiss = 4,     // a set did not accept the current character
  MatchCharMiss = 5,    // a plain or escaped character differed
  MatchBadPattern = 6,  // the match reached a malformed part of the pattern
};

// The first fault CheckPattern finds.
enum PatternCode : int {
  PatternWellFormed = 0,
  PatternBadEscape = -1,     // a '\' with nothing after it
  PatternNoRangeEnd = -2,    // a range's '-' followed by ']' or the end
  PatternNoEndBracket = -3,  // the pattern ends inside a set
  PatternEmptySet = -4,      // "[]"
};

// True when the pattern holds '*', '?', '[' or '\' anywhere.
bool HasWildcards(const char* pattern);

// True when well formed; always writes `code` (PatternWellFormed with true). Knows no
// negation mark: "[!]" passes, "[!-]" is a range without an end.
bool CheckPattern(const char* pattern, int& code);

MatchResult MatchWithCode(const char* pattern, const char* text);

// The work of a star run for MatchWithCode: `pattern` stands on a '*', `text` where the
// star begins to match.
MatchResult MatchAfterStar(const char* pattern, const char* text);

// MatchWithCode(pattern, text) == MatchFound.
bool MatchPattern(const char* pattern, const char* text);

}  // namespace quillfen
