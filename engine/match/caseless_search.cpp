/*
 * Searches a buffer for an ASCII needle with its letters in either case. The constructor lowers
 * the needle once and picks two offsets whose bytes should be rare; Find then tests many starts at
 * a time at just those offsets, and SameAt confirms each candidate by lowering the text's bytes as
 * it compares. FindScalar finishes the starts too few to fill a vector, or does the whole search
 * where there is no x86 vector code. Both go from left to right, so the first confirmed start is
 * the leftmost.
 */
#include "engine/match/caseless_search.h"

#include <cstdint>

#include "engine/match/byte_search.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLFEN_X86 1
#endif

namespace quillfen {
namespace {

// Bytes from 0x80 up pass unchanged, so the compare folds ASCII letters and nothing else.
unsigned char Lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// For a needle byte that is no letter this gives the same byte as Lower, and the two vector
// compares made from them simply agree.
unsigned char Upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// The rank of a needle byte in either case: the commoner of the two.
unsigned char CaselessRank(unsigned char c) {
  // The scan stops at either case, so the commoner one governs how many false candidates a byte
  // brings.
  const unsigned char lower = ByteRank(Lower(c)), upper = ByteRank(Upper(c));
  return lower > upper ? lower : upper;
}

#ifdef QUILLFEN_X86
// Set during static initialisation. A search run earlier from another static initialiser would
// read false and take the SSE2 path, with the same result.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

}  // namespace

bool CaselessSearch::Enough(std::string_view needle) {
  for (char c : needle) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return false;
  }
  // An empty needle is refused as well; Find would answer kNone for it on any buffer.
  return !needle.empty();
}

CaselessSearch::CaselessSearch(std::string_view needle) {
  for (char c : needle) lower_ += static_cast<char>(Lower(static_cast<unsigned char>(c)));
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(lower_[i]); };
  for (std::size_t i = 1; i < lower_.size(); ++i) {
    // The strict compare keeps the earliest of equally rare bytes.
    if (CaselessRank(at(i)) < CaselessRank(at(rare1_))) rare1_ = i;
  }
  // Equal offsets mean that no second byte is chosen yet; a one-byte needle stays that way, and
  // both vector tests then look at the same place.
  rare2_ = rare1_;
  for (std::size_t i = 0; i < lower_.size(); ++i) {
    if (i == rare1_) continue;
    // Takes any other position first, then prefers a byte that differs from the rarest, and among
    // those the rarer. With "xxa" and x the rarest, rare1_ is 0, rare2_ becomes 1 and then moves
    // to 2, since a second x tells less than the a.
    if (rare2_ == rare1_ || (at(i) != at(rare1_) && (at(rare2_) == at(rare1_) ||
                                                     CaselessRank(at(i)) < CaselessRank(at(rare2_))))) {
      rare2_ = i;
    }
  }
}

// Reads Size() bytes from `at` without a bound of its own, so callers pass only starts with s + m
// <= size.
bool CaselessSearch::SameAt(const unsigned char* at) const {
  for (std::size_t i = 0; i < lower_.size(); ++i) {
    if (Lower(at[i]) != static_cast<unsigned char>(lower_[i])) return false;
  }
  return true;
}

// `from` and the result both count from data, so Find can return the result as it is.
std::size_t CaselessSearch::FindScalar(const unsigned char* data, std::size_t size,
                                       std::size_t from) const {
  const std::size_t m = lower_.size();
  const auto r1 = static_cast<unsigned char>(lower_[rare1_]);
  for (std::size_t s = from; s + m <= size; ++s) {
    if (Lower(data[s + rare1_]) == r1 && SameAt(data + s)) return s;
  }
  return kNone;
}

#ifdef QUILLFEN_X86
namespace {

// The starts s .. s + W - 1 whose bytes at both rare offsets are the needle's, in either
// case; each load ends at s + W - 1 + r <= last + m - 1 < size while s + W - 1 <= last.
#define QUILLFEN_CASELESS(W, LOAD, EQ, OR, AND, MOVEMASK, SET1, VEC)                            \
  const VEC l1 = SET1(static_cast<char>(lower[r1])), u1 = SET1(static_cast<char>(Upper(lower[r1]))); \
  const VEC l2 = SET1(static_cast<char>(lower[r2])), u2 = SET1(static_cast<char>(Upper(lower[r2]))); \
  const std::size_t last = size - m;                                                            \
  std::size_t s = 0;                                                                            \
  for (; s + (W) <= last + 1; s += (W)) {                                                       \
    const VEC a = LOAD(reinterpret_cast<const VEC*>(data + s + r1));                            \
    const VEC b = LOAD(reinterpret_cast<const VEC*>(data + s + r2));                            \
    auto mask = static_cast<std::uint32_t>(                                                     \
        MOVEMASK(AND(OR(EQ(a, l1), EQ(a, u1)), OR(EQ(b, l2), EQ(b, u2)))));                    \
    for (; mask != 0; mask &= mask - 1) {                                                       \
      const std::size_t at = s + static_cast<unsigned>(__builtin_ctz(mask));                    \
      if (same(data + at)) return at;                                                           \
    }                                                                                           \
  }                                                                                             \
  return scalar(s);

// The attribute lets this one function use AVX2 instructions, so it may be called only when
// kHaveAvx2 is true. SameAt and FindScalar are private to the class and therefore come in as
// callables.
template <typename Same, typename Scalar>
__attribute__((target("avx2"))) std::size_t FindAvx2(const unsigned char* data, std::size_t size,
                                                     const unsigned char* lower, std::size_t m,
                                                     std::size_t r1, std::size_t r2, Same same,
                                                     Scalar scalar) {
  // Example: size 50 and m 5 give last = 45. The block at s = 0 covers starts 0 to 31; the next
  // would need 64 <= 46, so scalar(32) tries 32 to 45. The lowest set bit of the mask is the
  // leftmost start in a block, and mask &= mask - 1 drops it once the full compare fails.
  QUILLFEN_CASELESS(32, _mm256_loadu_si256, _mm256_cmpeq_epi8, _mm256_or_si256, _mm256_and_si256,
                    _mm256_movemask_epi8, _mm256_set1_epi8, __m256i)
}

template <typename Same, typename Scalar>
std::size_t FindSse2(const unsigned char* data, std::size_t size, const unsigned char* lower,
                     std::size_t m, std::size_t r1, std::size_t r2, Same same, Scalar scalar) {
  // With the same 50 and 5, blocks at 0 and 16 run and the scalar search again begins at 32.
  QUILLFEN_CASELESS(16, _mm_loadu_si128, _mm_cmpeq_epi8, _mm_or_si128, _mm_and_si128,
                    _mm_movemask_epi8, _mm_set1_epi8, __m128i)
}
#undef QUILLFEN_CASELESS

}  // namespace
#endif

std::size_t CaselessSearch::Find(const unsigned char* data, std::size_t size) const {
  const std::size_t m = lower_.size();
  // The vector code relies on this check: with size < m, size - m would wrap round to a huge last
  // start and the loads would run past the buffer.
  if (m == 0 || size < m) return kNone;
#ifdef QUILLFEN_X86
  const auto* lower = reinterpret_cast<const unsigned char*>(lower_.data());
  auto same = [this](const unsigned char* at) { return SameAt(at); };
  auto scalar = [&](std::size_t from) { return FindScalar(data, size, from); };
  if (kHaveAvx2) return FindAvx2(data, size, lower, m, rare1_, rare2_, same, scalar);
  return FindSse2(data, size, lower, m, rare1_, rare2_, same, scalar);
#else
  return FindScalar(data, size, 0);
#endif
}

}  // namespace quillfen
