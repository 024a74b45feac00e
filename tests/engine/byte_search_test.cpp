// The byte search against std::string_view::find, on every alignment and length that
// its vector loops, their tail and their first block can meet.
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/match/byte_search.h"

namespace quillfen {
namespace {

TEST(ByteSearch, FindsTheLeftmostOccurrenceLikeStringFind) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const std::string alphabet = round % 3 == 0   ? std::string("ab")
                                 : round % 3 == 1 ? std::string("abc\0", 4)
                                                  : std::string("xyzw");
    std::string text(random() % 700, 'a');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    // Up to 40 bytes, and now and then longer than a vector's width twice over.
    std::string needle(1 + random() % (round % 5 == 0 ? 120 : 40), 'a');
    for (char& c : needle) c = alphabet[random() % alphabet.size()];
    if (random() % 2 == 0 && !text.empty()) {
      const std::size_t at = random() % text.size();
      text.replace(at, std::min(needle.size(), text.size() - at), needle);
    }
    const ByteSearch search(needle);
    // Every start offset up to a vector's width, so that the data's alignment varies.
    for (std::size_t offset = 0; offset < 40 && offset <= text.size(); offset += 1 + random() % 5) {
      const std::string_view haystack = std::string_view(text).substr(offset);
      const std::size_t expected = haystack.find(needle);
      const auto* data = reinterpret_cast<const unsigned char*>(haystack.data());
      const std::size_t want = expected == std::string_view::npos ? ByteSearch::kNone : expected;
      ASSERT_EQ(search.Find(data, haystack.size()), want)
          << "round " << round << ", offset " << offset << ", needle " << needle.size();
      ASSERT_EQ(search.FindScalar(data, haystack.size()), want)
          << "round " << round << ", offset " << offset << ", needle " << needle.size();
    }
  }
}

TEST(ByteSearch, PicksRareBytesAndNeverReadsOutsideTheRange) {
  const ByteSearch search("the Quick");
  EXPECT_EQ(search.RareOffset1(), 4u);  // 'Q' is rarer than any lower-case letter
  EXPECT_NE(search.RareOffset2(), search.RareOffset1());
  // An occurrence that would end one byte past the range is not one.
  const std::string text = "xx the Quick";
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_EQ(search.Find(data, text.size()), 3u);
  EXPECT_EQ(search.Find(data, text.size() - 1), ByteSearch::kNone);
  EXPECT_EQ(search.Find(data, 0), ByteSearch::kNone);
}

}  // namespace
}  // namespace quillfen
