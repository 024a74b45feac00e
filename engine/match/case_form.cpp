/*
 * Judges the case of a text's letters and rewrites a text in a given case. Both directions walk
 * the bytes with Decode, which yields a code point or -1, classify or map it through one shared
 * locale, and step on by the length Decode gave; InForm writes the mapped characters back through
 * Encode. CaseForms runs InForm on the replace text up front, so a hit costs only a FormOf and an
 * array lookup.
 */
#include "engine/match/case_form.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace quillfen {
namespace {

// The C library's Unicode tables, whatever the user's locale: C.UTF-8 ships with the C
// library itself. Without it, the ASCII letters only.
locale_t UnicodeLocale() {
  // Made at the first call and kept from then on. A null result is kept too, so the case helpers
  // below test for it before they pass it to the C library.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Decodes the character at text[at]; -1 (and length 1) for a byte that begins no valid
// UTF-8 character.
long Decode(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need;
  long value;
  long least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    // Example: C3 89 gives 3 from the lead byte, then (3 << 6) | 9 = 0xC9.
    need = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  if (at + need > text.size()) return -1;
  for (std::size_t i = 1; i < need; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Turns away overlong forms and surrogates whose bytes look well formed: E0 80 80 decodes to 0,
  // below its least of 0x800. length is still 1 here, so the caller goes on at the very next byte.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  length = need;
  return value;
}

// The inverse of Decode: 0xC9 becomes C3 (0xC0 | 3) and 89 (0x80 | 9). Must not be given -1, which
// would pass the first test and append the byte FF.
void Encode(long c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsUpper(long c) {
  // Without the locale a character beyond ASCII is neither upper nor lower, so FormOf passes over
  // it and InForm leaves it unchanged.
  if (c < 0x80 || UnicodeLocale() == static_cast<locale_t>(0)) return c >= 'A' && c <= 'Z';
  return iswupper_l(static_cast<wint_t>(c), UnicodeLocale()) != 0;
}

bool IsLower(long c) {
  if (c < 0x80 || UnicodeLocale() == static_cast<locale_t>(0)) return c >= 'a' && c <= 'z';
  return iswlower_l(static_cast<wint_t>(c), UnicodeLocale()) != 0;
}

long ToUpper(long c) {
  if (c < 0x80 || UnicodeLocale() == static_cast<locale_t>(0)) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  }
  return static_cast<long>(towupper_l(static_cast<wint_t>(c), UnicodeLocale()));
}

long ToLower(long c) {
  if (c < 0x80 || UnicodeLocale() == static_cast<locale_t>(0)) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  }
  return static_cast<long>(towlower_l(static_cast<wint_t>(c), UnicodeLocale()));
}

}  // namespace

CaseForm FormOf(std::string_view text) {
  bool anyLetter = false, allLower = true, allUpper = true, restLower = true;
  bool first = true, firstUpper = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length;
    const long c = Decode(text, at, length);
    at += length;
    if (c < 0) continue;
    const bool upper = IsUpper(c), lower = IsLower(c);
    // Digits, punctuation and uncased scripts have no say in the form: "A-1" is Upper.
    if (!upper && !lower) continue;
    anyLetter = true;
    allLower = allLower && lower;
    allUpper = allUpper && upper;
    if (first) {
      firstUpper = upper;
      first = false;
    } else {
      // Letters of later words belong to the rest as well: "Hello World" is Other, because the W
      // is not lower case.
      restLower = restLower && lower;
    }
  }
  if (!anyLetter) return CaseForm::Other;
  if (allLower) return CaseForm::Lower;
  if (allUpper) return CaseForm::Upper;
  if (firstUpper && restLower) return CaseForm::Capitalised;
  return CaseForm::Other;
}

std::string InForm(std::string_view text, CaseForm form) {
  // Has to return before the loop, whose last branch takes whatever is neither Lower nor Upper as
  // Capitalised.
  if (form == CaseForm::Other) return std::string(text);
  std::string out;
  // Only a first guess: a mapping can change a character's length, as when the two-byte U+0131
  // becomes a plain I.
  out.reserve(text.size());
  bool firstLetter = true;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length;
    const long c = Decode(text, at, length);
    if (c < 0) {
      out += text[at];
      ++at;
      continue;
    }
    at += length;
    long mapped = c;
    if (form == CaseForm::Lower) {
      mapped = ToLower(c);
    } else if (form == CaseForm::Upper) {
      mapped = ToUpper(c);
    } else {
      const bool letter = IsUpper(c) || IsLower(c);
      mapped = letter && firstLetter ? ToUpper(c) : ToLower(c);
      // Characters before the first letter leave the flag set: "2ND ITEM" becomes "2Nd item".
      if (letter) firstLetter = false;
    }
    Encode(mapped, out);
  }
  return out;
}

// The enumerators' values 0 to 3 are the indices, so CaseForm and the size of forms_ must change
// together.
CaseForms::CaseForms(std::string_view replace) {
  forms_[static_cast<int>(CaseForm::Lower)] = InForm(replace, CaseForm::Lower);
  forms_[static_cast<int>(CaseForm::Upper)] = InForm(replace, CaseForm::Upper);
  forms_[static_cast<int>(CaseForm::Capitalised)] = InForm(replace, CaseForm::Capitalised);
  forms_[static_cast<int>(CaseForm::Other)] = std::string(replace);
}

// The reference points into this object and lasts no longer than it does.
const std::string& CaseForms::For(std::string_view hit) const {
  return forms_[static_cast<int>(FormOf(hit))];
}

}  // namespace quillfen
