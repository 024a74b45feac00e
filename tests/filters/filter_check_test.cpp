#include "filters/filter_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/message_box.h"

namespace quillfen {
namespace {

// Records every box it is asked to show and answers OK.
class RecordingOwner : public MessageBoxOwner {
 public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned style;
  };
  int MessageBox(std::string_view text, std::string_view caption, unsigned style) override {
    boxes.push_back({std::string(text), std::string(caption), style});
    return IDOK;
  }
  std::vector<Box> boxes;
};

constexpr const char* kNotAPattern = "The filter string is not a good pattern.";
constexpr const char* kBadEscape = "The pattern filter have invalid literal escape.";
constexpr const char* kNoRangeEnd = "The pattern filter have no end range in a '-' pair.";
constexpr const char* kNoEndBracket = "The pattern filter have no end bracket.";
constexpr const char* kEmptySet = "The pattern filter have an empty constructor '[]'.";

struct Case {
  const char* filter;
  const char* message;  // nullptr: accepted, no box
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

TEST(CheckFilterText, EachFilterIsAcceptedOrRefusedWithItsMessage) {
  for (const Case& row : kCases) {
    SCOPED_TRACE(std::string("filter '") + row.filter + "'");
    RecordingOwner owner;
    const bool accepted = CheckFilterText(row.filter, owner);
    if (row.message == nullptr) {
      EXPECT_TRUE(accepted);
      EXPECT_TRUE(owner.boxes.empty());
      continue;
    }
    EXPECT_FALSE(accepted);
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].text, row.message);
    EXPECT_EQ(owner.boxes[0].caption, "Error");
    EXPECT_EQ(owner.boxes[0].style, static_cast<unsigned>(MB_OK | MB_ICONWARNING));
  }
}

// The longest filter a dialog hands over.
TEST(CheckFilterText, AcceptsAFilterOfFullLength) {
  std::string filter(253, 'a');
  filter += '*';
  RecordingOwner owner;
  EXPECT_TRUE(CheckFilterText(filter.c_str(), owner));
  EXPECT_TRUE(owner.boxes.empty());
  filter.back() = '[';
  EXPECT_FALSE(CheckFilterText(filter.c_str(), owner));
  ASSERT_EQ(owner.boxes.size(), 1u);
  EXPECT_EQ(owner.boxes[0].text, kNoEndBracket);
}

}  // namespace
}  // namespace quillfen
