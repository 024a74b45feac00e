// File names on Linux are bytes and need not be UTF-8; the window library shows only
// UTF-8. These turn any bytes into a text that can be shown, with no window library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillfen {

// True when `bytes` is well-formed UTF-8: no stray continuation byte, no cut or
// overlong sequence, no surrogate, nothing beyond U+10FFFF.
bool IsUtf8(std::string_view bytes);

// What to show for `bytes`: well-formed UTF-8 as it is, and U+FFFD for each byte that is
// not part of a well-formed character, so that a name is never shown empty or shortened.
// The desktop's file chooser shows such names the same way.
std::string DisplayText(std::string_view bytes);

// Calls `each` with every character of DisplayText(bytes) as a code point, without
// building the text in between.
template <class Each>
void ForEachDisplayedCharacter(std::string_view bytes, Each&& each);

// The length of the well-formed character that starts `bytes` at `at`, or 0 when the
// byte there starts none.
std::size_t Utf8CharacterLength(std::string_view bytes, std::size_t at);

template <class Each>
void ForEachDisplayedCharacter(std::string_view bytes, Each&& each) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = Utf8CharacterLength(bytes, at);
    if (length == 0) {
      each(char32_t{0xFFFD});
      ++at;
      continue;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    char32_t code = 0;
    switch (length) {
      case 1:
        code = byte(0);
        break;
      case 2:
        code = (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
        break;
      case 3:
        code = (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
        break;
      default:
        code = (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
               (byte(3) & 0x3Fu);
        break;
    }
    each(code);
    at += length;
  }
}

}  // namespace quillfen
