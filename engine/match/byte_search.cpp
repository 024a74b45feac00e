#include "engine/match/byte_search.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLFEN_X86 1
#endif

namespace quillfen {
namespace {

// Ranks measured once over about 60 MiB of kernel C sources, 40 MiB of text under
// /usr/share and 60 MiB of shared libraries, weighted 45:35:20. Only the order matters:
// a rare byte of the needle means few places to compare.
constexpr unsigned char kRanks[256] = {
    253, 198, 167, 152, 164, 151, 122, 130, 183, 238, 243, 103, 123, 129, 171, 214,  // 0x00
    170, 109, 140, 41,  86,  93,  37,  51,  148, 17,  13,  12,  68,  20,  5,   160,  // 0x10
    255, 126, 221, 176, 193, 135, 154, 162, 225, 224, 218, 139, 215, 233, 228, 234,  // 0x20
    222, 212, 201, 192, 185, 181, 184, 169, 189, 182, 205, 206, 223, 232, 227, 45,   // 0x30
    150, 220, 178, 199, 204, 213, 175, 166, 229, 209, 98,  141, 210, 190, 194, 188,  // 0x40
    200, 71,  195, 203, 211, 177, 158, 146, 149, 136, 69,  187, 157, 191, 87,  241,  // 0x50
    196, 250, 231, 245, 242, 254, 236, 230, 237, 248, 179, 216, 244, 235, 247, 249,  // 0x60
    240, 156, 246, 251, 252, 239, 219, 207, 202, 217, 145, 163, 161, 165, 116, 55,   // 0x70
    153, 101, 90,  174, 172, 173, 92,  72,  117, 208, 42,  197, 115, 180, 62,  81,   // 0x80
    124, 18,  2,   23,  89,  57,  48,  33,  82,  46,  77,  35,  85,  40,  10,  30,   // 0x90
    137, 53,  9,   38,  59,  44,  29,  21,  102, 14,  28,  19,  47,  43,  54,  74,   // 0xA0
    105, 22,  8,   32,  61,  27,  112, 58,  134, 66,  107, 78,  113, 73,  94,  84,   // 0xB0
    168, 127, 131, 138, 121, 111, 95,  125, 80,  70,  39,  1,   15,  6,   11,  3,    // 0xC0
    119, 65,  79,  49,  16,  25,  24,  7,   83,  50,  34,  56,  4,   0,   31,  96,   // 0xD0
    114, 36,  75,  88,  142, 155, 144, 143, 186, 159, 63,  118, 108, 67,  60,  133,  // 0xE0
    100, 26,  132, 91,  52,  64,  110, 97,  120, 76,  104, 99,  106, 128, 147, 226,  // 0xF0
};

using Bytes = const unsigned char*;

// True when the needle sits at `start` (its two rare bytes were already seen there).
inline bool SameAt(Bytes start, Bytes needle, std::size_t size) {
  return std::memcmp(start, needle, size) == 0;
}

#ifdef QUILLFEN_X86
// Candidates are the start offsets 0 .. last. For a block of W starts s .. s+W-1, one
// vector holds the bytes at rare offset 1 of those starts and another those at rare
// offset 2; only where both equal the needle's bytes is the whole needle compared. Such
// a block reads up to s + W - 1 + max(r1, r2) <= last + m - 1 = size - 1, so no load
// passes the end as long as s + W - 1 <= last. The starts left after the last whole
// block are covered by one block that ends at `last`, with the starts already seen
// masked off; a buffer shorter than a block goes byte by byte.
//
// Four blocks are matched before any is looked at: most hold no candidate, and one test
// of the four masks keeps the loop short.
//
// The same loop is written out for each vector width, because a template would not be
// inlined into code built for the wider instructions.
#define QUILLFEN_FIND_PAIRS(W, MATCH)                                                            \
  const std::size_t last = size - m;                                                             \
  std::size_t s = 0;                                                                             \
  if (last + 1 >= 5 * (W)) {                                                                     \
    /* One block at the start, then blocks whose loads at rare offset 1 are aligned:  */         \
    /* the starts seen twice hold no occurrence, since the first block returned none. */         \
    for (std::uint32_t mask = MATCH(data); mask != 0; mask &= mask - 1) {                        \
      const std::size_t at = static_cast<unsigned>(__builtin_ctz(mask));                         \
      if (SameAt(data + at, needle, m)) return at;                                               \
    }                                                                                            \
    s = (W) - reinterpret_cast<std::uintptr_t>(data + r1) % (W);                                 \
  }                                                                                              \
  for (; s + 4 * (W) <= last + 1; s += 4 * (W)) {                                                \
    const std::uint32_t m0 = MATCH(data + s), m1 = MATCH(data + s + (W));                        \
    const std::uint32_t m2 = MATCH(data + s + 2 * (W)), m3 = MATCH(data + s + 3 * (W));          \
    if ((m0 | m1 | m2 | m3) == 0) continue;                                                      \
    const std::uint32_t masks[4] = {m0, m1, m2, m3};                                             \
    for (int k = 0; k < 4; ++k) {                                                                \
      for (std::uint32_t mask = masks[k]; mask != 0; mask &= mask - 1) {                         \
        const std::size_t at = s + k * (W) + static_cast<unsigned>(__builtin_ctz(mask));         \
        if (SameAt(data + at, needle, m)) return at;                                             \
      }                                                                                          \
    }                                                                                            \
  }                                                                                              \
  for (; s + (W) <= last + 1; s += (W)) {                                                        \
    for (std::uint32_t mask = MATCH(data + s); mask != 0; mask &= mask - 1) {                    \
      const std::size_t at = s + static_cast<unsigned>(__builtin_ctz(mask));                     \
      if (SameAt(data + at, needle, m)) return at;                                               \
    }                                                                                            \
  }                                                                                              \
  if (s > last) return ByteSearch::kNone;                                                        \
  if (last + 1 >= (W)) {                                                                         \
    const std::size_t t = last + 1 - (W);                                                        \
    std::uint32_t mask = MATCH(data + t) & (~std::uint32_t{0} << (s - t));                       \
    for (; mask != 0; mask &= mask - 1) {                                                        \
      const std::size_t at = t + static_cast<unsigned>(__builtin_ctz(mask));                     \
      if (SameAt(data + at, needle, m)) return at;                                               \
    }                                                                                            \
    return ByteSearch::kNone;                                                                    \
  }                                                                                              \
  for (; s <= last; ++s) {                                                                       \
    if (data[s + r1] == needle[r1] && data[s + r2] == needle[r2] && SameAt(data + s, needle, m)) \
      return s;                                                                                  \
  }                                                                                              \
  return ByteSearch::kNone;

__attribute__((target("avx2"))) std::size_t FindAvx2(Bytes data, std::size_t size, Bytes needle,
                                                     std::size_t m, std::size_t r1,
                                                     std::size_t r2) {
  const __m256i b1 = _mm256_set1_epi8(static_cast<char>(needle[r1]));
  const __m256i b2 = _mm256_set1_epi8(static_cast<char>(needle[r2]));
#define QUILLFEN_MATCH_AVX2(p)                                                               \
  static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(                          \
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>((p) + r1)), b1), \
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>((p) + r2)), b2))))
  QUILLFEN_FIND_PAIRS(32, QUILLFEN_MATCH_AVX2)
#undef QUILLFEN_MATCH_AVX2
}

std::size_t FindSse2(Bytes data, std::size_t size, Bytes needle, std::size_t m, std::size_t r1,
                     std::size_t r2) {
  const __m128i b1 = _mm_set1_epi8(static_cast<char>(needle[r1]));
  const __m128i b2 = _mm_set1_epi8(static_cast<char>(needle[r2]));
#define QUILLFEN_MATCH_SSE2(p)                                                         \
  static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(                          \
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + r1)), b1), \
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + r2)), b2))))
  QUILLFEN_FIND_PAIRS(16, QUILLFEN_MATCH_SSE2)
#undef QUILLFEN_MATCH_SSE2
}
#undef QUILLFEN_FIND_PAIRS

const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

unsigned char ByteRank(unsigned char byte) {
  return kRanks[byte];
}

void ByteSearch::Reset(std::string_view needle) {
  needle_ = reinterpret_cast<Bytes>(needle.data());
  size_ = needle.size();
  rare1_ = rare2_ = 0;
  for (std::size_t i = 1; i < size_; ++i) {
    if (kRanks[needle_[i]] < kRanks[needle_[rare1_]]) rare1_ = i;
  }
  // The second rare byte at another offset, preferring another byte value: two different
  // bytes that must both match cut the candidates more than one byte seen twice.
  bool found = false;
  for (std::size_t i = 0; i < size_; ++i) {
    if (i == rare1_) continue;
    const bool better =
        !found || (needle_[i] != needle_[rare1_] && (needle_[rare2_] == needle_[rare1_] ||
                                                     kRanks[needle_[i]] < kRanks[needle_[rare2_]]));
    if (better) {
      rare2_ = i;
      found = true;
    }
  }
  if (!found) rare2_ = rare1_;
  // In a long needle, a second byte a whole vector width (32) away from the first: the
  // vector loop aligns its loads at the first, so both loads are then aligned, which
  // measured faster on long needles even when that byte is common (the candidates stay
  // fewer than the first byte's occurrences).
  std::size_t aligned = rare1_;
  for (std::size_t i = rare1_ % 32; i < size_; i += 32) {
    if (i == rare1_ || needle_[i] == needle_[rare1_]) continue;
    if (aligned == rare1_ || kRanks[needle_[i]] < kRanks[needle_[aligned]]) aligned = i;
  }
  if (aligned != rare1_) rare2_ = aligned;
}

std::size_t ByteSearch::FindScalar(const unsigned char* data, std::size_t size) const {
  if (size_ == 0 || size < size_) return kNone;
  const unsigned char rare = needle_[rare1_];
  Bytes p = data + rare1_;
  Bytes end = data + (size - size_) + rare1_ + 1;  // one past the rare byte of the last start
  while (p < end) {
    p = static_cast<Bytes>(std::memchr(p, rare, static_cast<std::size_t>(end - p)));
    if (p == nullptr) return kNone;
    Bytes start = p - rare1_;
    if (start[rare2_] == needle_[rare2_] && SameAt(start, needle_, size_))
      return static_cast<std::size_t>(start - data);
    ++p;
  }
  return kNone;
}

std::size_t ByteSearch::Find(const unsigned char* data, std::size_t size) const {
  if (size_ == 0 || size < size_) return kNone;
  if (size_ == 1) {
    Bytes p = static_cast<Bytes>(std::memchr(data, needle_[0], size));
    return p == nullptr ? kNone : static_cast<std::size_t>(p - data);
  }
#ifdef QUILLFEN_X86
  if (kHaveAvx2) return FindAvx2(data, size, needle_, size_, rare1_, rare2_);
  return FindSse2(data, size, needle_, size_, rare1_, rare2_);
#else
  return FindScalar(data, size);
#endif
}

}  // namespace quillfen
