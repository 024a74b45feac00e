// How bytes that need not be UTF-8 (file names) are shown.
#include <gtest/gtest.h>

#include <string>

#include "base/display_text.h"

namespace quillfen::testing {
namespace {

// A macro rather than a constant, so that it fuses with neighbouring literals: "caf" FFFD ".txt"
// is one string.
#define FFFD "\xEF\xBF\xBD"

// The UTF-8 form of one code point.
std::string Encode(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // The top bits go in the lead byte, the low six in the next: U+00E9 gives 0xC0 | 3 = C3, then
    // 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Surrogates and values past U+10FFFF are encoded without complaint, so a wrong code point
    // shows up as a mismatch with Shown.
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

TEST(DisplayText, EachByteOutsideAWellFormedCharacterShowsAsOneReplacement) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Shown;
  };
  // Replacements count bytes, not broken sequences: E2 82 cut short by "(" gives two. Strings
  // holding a NUL need an explicit length, since a bare literal would end at it.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "/tmp/plain.txt", "/tmp/plain.txt"},
      {"two-byte character", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three-byte character", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a real replacement character", FFFD, FFFD},
      {"Latin-1 byte", "caf\xE9.txt", "caf" FFFD ".txt"},
      {"two stray bytes", "\xE9\xE8", FFFD FFFD},
      {"stray continuation byte", "a\x80z", "a" FFFD "z"},
      {"sequence cut at the end", "ab\xC3", "ab" FFFD},
      {"sequence cut by ASCII", "\xE2\x82(", FFFD FFFD "("},
      {"overlong two bytes", "\xC0\xAF", FFFD FFFD},
      {"overlong three bytes", "\xE0\x80\xAF", FFFD FFFD FFFD},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
      {"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"never a lead byte", "\xF5\xFF", FFFD FFFD},
      {"good after bad", "\xE9\xC3\xA9", FFFD "\xC3\xA9"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(DisplayText(row.Bytes), row.Shown);
    // Equality can stand for validity because a genuine U+FFFD maps to itself, while each replaced
    // byte grows to three.
    EXPECT_EQ(IsUtf8(row.Bytes), row.Bytes == row.Shown);
    // Must hold for malformed rows too: the replacement is itself well-formed UTF-8.
    EXPECT_TRUE(IsUtf8(DisplayText(row.Bytes)));
    // The characters handed to the window library, one by one, make the same text.
    std::string rebuilt;
    ForEachDisplayedCharacter(row.Bytes, [&](char32_t code) { rebuilt += Encode(code); });
    EXPECT_EQ(rebuilt, row.Shown);
  }
}

}  // namespace
}  // namespace quillfen::testing
