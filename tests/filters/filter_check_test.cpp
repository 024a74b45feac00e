/*
 * Runs CheckFilter and FilterFaultText against one table in which each filter stands beside the
 * exact message it must produce, or nullptr when it is accepted. ExpectedFault turns that message
 * into the enum value, so a single row pins both the fault and its wording. Two further tests
 * compare the texts with each other and check that a long filter is judged right up to its last
 * character.
 */
#include "filters/filter_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillfen {
namespace {

// These texts are compared character for character, so rewording a message in the code under test
// needs the same change here.
constexpr const char* kNotAPattern = "The filter string is not a good pattern.";
constexpr const char* kBadEscape = "The pattern filter have invalid literal escape.";
constexpr const char* kNoRangeEnd = "The pattern filter have no end range in a '-' pair.";
constexpr const char* kNoEndBracket = "The pattern filter have no end bracket.";
constexpr const char* kEmptySet = "The pattern filter have an empty constructor '[]'.";

struct Case {
  const char* filter;
  const char* message;  // nullptr: accepted
};

static const Case kCases[] = {
    // Accepted.
    {"*", nullptr},
    {"*.txt", nullptr},
    {"*.htm*", nullptr},
    {"readme\\.txt", nullptr},
    {"*[a-z]?.txt", nullptr},
    {"[!]", nullptr},  // passes the check, then matches no name
    {"[^]", nullptr},
    {"[!--]", nullptr},
    {"[-a]", nullptr},
    {"[\\]]", nullptr},
    {"?", nullptr},
    // No wildcard at all.
    {"readme.txt", kNotAPattern},
    {"", kNotAPattern},
    {"a]b", kNotAPattern},
    {"-!^", kNotAPattern},
    // Each fault.
    {"a\\", kBadEscape},
    {"\\", kBadEscape},
    {"[a\\", kBadEscape},
    {"[a-\\", kBadEscape},
    {"[a-", kNoRangeEnd},
    {"[a-]", kNoRangeEnd},
    {"[--]", kNoRangeEnd},
    {"[!-]", kNoRangeEnd},  // the matcher would read it as any character but '-'
    {"[^-]", kNoRangeEnd},
    {"[a", kNoEndBracket},
    {"[a-z", kNoEndBracket},
    {"[\\]", kNoEndBracket},
    {"[!", kNoEndBracket},
    {"[]", kEmptySet},
    {"[]a]", kEmptySet},
    // The first fault decides the message.
    {"[]\\", kEmptySet},
    {"[a-]\\", kNoRangeEnd},
    {"*[a]\\", kBadEscape},
};

// Each fault has its own text, and no two faults share one.
void ExpectedFault(const char* message, FilterFault& fault) {
  const struct {
    const char* text;
    FilterFault fault;
  } kFaults[] = {
      {kNotAPattern, FilterFault::NotAPattern}, {kBadEscape, FilterFault::BadEscape},
      {kNoRangeEnd, FilterFault::NoRangeEnd},   {kNoEndBracket, FilterFault::NoEndBracket},
      {kEmptySet, FilterFault::EmptySet},
  };
  // Stays None for nullptr and also for a text that is not in kFaults; a mistyped message in a row
  // therefore makes that row fail.
  fault = FilterFault::None;
  for (const auto& entry : kFaults) {
    // The null test has to come first, because building a std::string from a null pointer is
    // undefined.
    if (message != nullptr && std::string(message) == entry.text) fault = entry.fault;
  }
}

TEST(CheckFilter, EachFilterIsAcceptedOrRefusedWithItsFaultAndText) {
  for (const Case& row : kCases) {
    SCOPED_TRACE(std::string("filter '") + row.filter + "'");
    FilterFault expected = FilterFault::None;
    ExpectedFault(row.message, expected);
    const FilterFault fault = CheckFilter(row.filter);
    EXPECT_EQ(static_cast<int>(fault), static_cast<int>(expected));
    if (row.message == nullptr) {
      EXPECT_EQ(FilterFaultText(fault), nullptr);
      continue;
    }
    // A missing text ends the whole test at this row, while the EXPECT checks let the remaining
    // rows run.
    ASSERT_NE(FilterFaultText(fault), nullptr);
    EXPECT_STREQ(FilterFaultText(fault), row.message);
  }
}

TEST(CheckFilter, EveryFaultHasItsOwnText) {
  const FilterFault faults[] = {FilterFault::NotAPattern, FilterFault::BadEscape,
                                FilterFault::NoRangeEnd, FilterFault::NoEndBracket,
                                FilterFault::EmptySet};
  // Held as strings so that EXPECT_NE compares contents; on const char* it would compare
  // addresses, and two equal texts could pass.
  std::vector<std::string> texts;
  for (const FilterFault fault : faults) {
    ASSERT_NE(FilterFaultText(fault), nullptr) << static_cast<int>(fault);
    texts.emplace_back(FilterFaultText(fault));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(texts[i], texts[j]);
  }
  EXPECT_EQ(FilterFaultText(FilterFault::None), nullptr);
}

// The longest filter a dialog hands over.
TEST(CheckFilter, AcceptsAFilterOfFullLength) {
  // 253 letters and one star make 254 characters. The only special character is the last one, so a
  // check that stopped early would report NotAPattern for both versions.
  std::string filter(253, 'a');
  filter += '*';
  EXPECT_EQ(CheckFilter(filter.c_str()), FilterFault::None);
  filter.back() = '[';
  EXPECT_EQ(CheckFilter(filter.c_str()), FilterFault::NoEndBracket);
  EXPECT_STREQ(FilterFaultText(CheckFilter(filter.c_str())), kNoEndBracket);
}

}  // namespace
}  // namespace quillfen
