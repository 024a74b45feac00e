// How the find text is matched.
#pragma once

namespace quillfen {

// Left as it is, a run matches the exact bytes, case included, as it always has.
struct MatchOptions {
  // An occurrence matches whatever its case: ASCII letters, and in UTF-8 text the simple
  // case folding of Unicode; bytes that are not valid UTF-8 match only themselves.
  bool IgnoreCase = false;
  // Implies IgnoreCase: each hit is replaced by the replace text in the hit's case form
  // (all lower, all upper, capitalised; any other form as typed). Not with Regex.
  bool PreserveCase = false;
  // An occurrence counts only between two non-word characters (or a file's ends).
  bool WholeWords = false;
  // The find text is a regular expression and the replace text a template ($1, ${name}).
  bool Regex = false;

  bool Exact() const { return !IgnoreCase && !PreserveCase && !WholeWords && !Regex; }
};

}  // namespace quillfen
