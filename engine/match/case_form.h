// The case forms of a case-preserving replace.
#pragma once

#include <string>
#include <string_view>

namespace quillfen {

enum class CaseForm {
  Lower,        // every letter lower case
  Upper,        // every letter upper case
  Capitalised,  // the first letter upper case, every other one lower case
  Other,        // anything else, a text without letters included
};

// The form of `text`: its letters in ASCII, and in the characters of valid UTF-8 by
// Unicode's case properties; bytes that are no UTF-8 are no letters. Lower and upper are
// judged before capitalised, so a single upper case letter is Upper.
CaseForm FormOf(std::string_view text);

// `text` in `form` (Other: as it stands), by Unicode's simple case mappings in valid UTF-8
// and ASCII's elsewhere; bytes that are no UTF-8 are kept.
std::string InForm(std::string_view text, CaseForm form);

// The replace text for each form of a hit, computed once.
class CaseForms {
 public:
  explicit CaseForms(std::string_view replace);
  const std::string& For(std::string_view hit) const;

 private:
  std::string forms_[4];
};

}  // namespace quillfen
