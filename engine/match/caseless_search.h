// The search for an ASCII text whatever the case of its letters, for ignoring case where
// that is all Unicode's folding can match.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillfen {

// Finds the leftmost place where the needle's bytes stand with their ASCII letters in
// either case. Like ByteSearch it looks first for the needle's two rarest bytes (each in
// both cases) at their offsets, with vector compares, and compares the whole needle only
// there. Keeps a copy of the needle.
class CaselessSearch {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Whether ignoring case can match `needle` only where this search finds it, in a text
  // that holds neither the Kelvin sign nor the long s (the only characters Unicode folds
  // onto ASCII letters, k and s): an ASCII text.
  static bool Enough(std::string_view needle);

  explicit CaselessSearch(std::string_view needle);

  std::size_t Size() const { return lower_.size(); }
  // Offset of the leftmost occurrence wholly inside [data, data + size), or kNone.
  std::size_t Find(const unsigned char* data, std::size_t size) const;

 private:
  bool SameAt(const unsigned char* at) const;
  std::size_t FindScalar(const unsigned char* data, std::size_t size, std::size_t from) const;

  std::string lower_;
  std::size_t rare1_ = 0;
  std::size_t rare2_ = 0;
};

}  // namespace quillfen
