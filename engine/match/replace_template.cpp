/*
 * Parses the replace text once, left to right, into the pieces that Fill later joins for a match.
 * Literal bytes gather in one string until a reference begins, so the pieces keep the order of the
 * text. A named reference leaves here without a number, so Resolve must run before Fill, which
 * would otherwise write nothing for it.
 */
#include "engine/match/replace_template.h"

namespace quillfen {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsNameByte(char c) {
  return c == '_' || IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The group number of `digits`, capped: a number beyond any pattern's groups names none.
long NumberOf(std::string_view digits) {
  long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Tested at each digit, so a long run of digits stops here instead of growing the value
    // further.
    if (value >= ReplaceTemplate::kNoGroup) return ReplaceTemplate::kNoGroup;
  }
  return value;
}

}  // namespace

ReplaceTemplate::ReplaceTemplate(std::string_view text) {
  std::string literal;
  auto reference = [&](long group, std::string name) {
    if (!literal.empty()) pieces_.push_back(Piece{std::move(literal), -1, {}});
    // A moved-from string has no promised content, so it is emptied before more bytes are
    // gathered.
    literal.clear();
    pieces_.push_back(Piece{{}, group, std::move(name)});
    refers_ = true;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '$' || i + 1 == text.size()) {
      literal += c;
      ++i;
      continue;
    }
    const char next = text[i + 1];
    if (next == '$') {
      literal += '$';
      i += 2;
    } else if (IsDigit(next)) {
      std::size_t end = i + 1;
      while (end < text.size() && IsDigit(text[end])) ++end;
      reference(NumberOf(text.substr(i + 1, end - i - 1)), {});
      i = end;
    } else if (next == '{') {
      const std::size_t close = text.find('}', i + 2);
      // Without a closing brace this stays empty, which fails both tests below.
      const std::string_view inside =
          close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      bool digits = !inside.empty();
      bool name = !inside.empty() && !IsDigit(inside[0]);
      for (char b : inside) {
        digits = digits && IsDigit(b);
        name = name && IsNameByte(b);
      }
      if (digits) {
        reference(NumberOf(inside), {});
      } else if (name) {
        reference(-1, std::string(inside));
      } else {
        literal += '$';  // not a reference: the '$' and what follows stand for themselves
        // Only the '$' is passed, so the rest is scanned again: "${a$1}" gives "${a", group 1 and
        // "}".
        ++i;
        continue;
      }
      i = close + 1;
    } else {
      literal += '$';
      ++i;
    }
  }
  // Empty text still yields one empty literal, so there is at least one piece.
  if (!literal.empty() || pieces_.empty()) pieces_.push_back(Piece{std::move(literal), -1, {}});
}

}  // namespace quillfen
