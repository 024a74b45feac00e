// The replace text of a regular expression run: literal bytes and references to the
// groups of a match.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

// `$1` (all the digits that follow), `${1}` and `${name}` stand for a group of the match,
// `$$` for one `$`; every other byte, a `$` that starts none of these included, stands
// for itself. A group that does not exist, or took no part in the match, stands for
// nothing, as in Perl.
class ReplaceTemplate {
 public:
  struct Piece {
    std::string Literal;  // written as it stands, when Group and Name are unset
    long Group = -1;      // a numbered reference
    std::string Name;     // a named one, until Resolve
  };

  explicit ReplaceTemplate(std::string_view text);

  const std::vector<Piece>& Pieces() const { return pieces_; }
  // Whether a piece refers to a group (otherwise the template is one literal).
  bool Refers() const { return refers_; }

  // Turns each named reference into a number through `number` (negative when the name
  // is not a group's).
  template <typename NumberOf>
  void Resolve(NumberOf number) {
    for (Piece& piece : pieces_) {
      if (!piece.Name.empty()) {
        piece.Group = number(piece.Name);
        if (piece.Group < 0) piece.Group = kNoGroup;
        piece.Name.clear();
      }
    }
  }

  // Appends the template filled in to `out`: `group(n, text)` sets text to group n's
  // bytes, returning false when it has none.
  template <typename GroupOf>
  void Fill(std::string& out, GroupOf group) const {
    for (const Piece& piece : pieces_) {
      if (piece.Group < 0) {
        out += piece.Literal;
        continue;
      }
      std::string_view text;
      if (piece.Group != kNoGroup && group(piece.Group, text)) out += text;
    }
  }

  static constexpr long kNoGroup = 1L << 30;

 private:
  std::vector<Piece> pieces_;
  bool refers_ = false;
};

}  // namespace quillfen
