// The search for the find text inside a buffer, used by the file rewrite.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillfen {

// Finds the leftmost occurrence of one needle. It picks the needle's two rarest bytes by
// a table of typical byte frequencies, scans for places where both stand at their
// offsets (vector compares, or memchr for a one-byte needle), and compares the whole
// needle only there. Holds no copy of the needle: the bytes must outlive the object.
// How rare a byte is in the text the search was tuned on: 0 the rarest, 255 the commonest.
unsigned char ByteRank(unsigned char byte);

class ByteSearch {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  ByteSearch() = default;
  explicit ByteSearch(std::string_view needle) { Reset(needle); }
  void Reset(std::string_view needle);

  std::string_view Needle() const { return {reinterpret_cast<const char*>(needle_), size_}; }

  // Offset of the leftmost occurrence that lies wholly inside [data, data + size), or
  // kNone. Reads no byte outside that range.
  std::size_t Find(const unsigned char* data, std::size_t size) const;

  // The same search without vector code (memchr for the rarest byte, then a compare);
  // the fallback on machines without SSE2, and a yardstick for the benchmarks.
  std::size_t FindScalar(const unsigned char* data, std::size_t size) const;

  // The rarest byte's offset in the needle and the second one's (the same when the
  // needle has one byte).
  std::size_t RareOffset1() const { return rare1_; }
  std::size_t RareOffset2() const { return rare2_; }

 private:
  const unsigned char* needle_ = nullptr;
  std::size_t size_ = 0;
  std::size_t rare1_ = 0;
  std::size_t rare2_ = 0;
};

}  // namespace quillfen
