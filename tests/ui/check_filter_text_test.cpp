/*
 * Runs a table of filter strings through CheckFilterText and compares the verdict and the message
 * box with what the row expects. RecordingOwner stands in for a window: it stores the box and
 * returns at once, so no user is needed. A fresh owner for each row keeps boxes from one filter
 * out of the next.
 */
#include "ui/check_filter_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(CheckFilterText, ShowsEachRefusalInOneWarningBoxAndAcceptsWithoutABox) {
  struct Case {
    const char* filter;
    const char* message;  // nullptr: accepted, no box
  };
  // A plain name such as "readme.txt" is refused, while the same name with an escaped dot passes.
  // "[]\\" has two faults, an empty constructor and a trailing escape, and the first one is the
  // one reported.
  static const Case kCases[] = {
      {"*", nullptr},
      {"*[a-z]?.txt", nullptr},
      {"readme\\.txt", nullptr},
      {"readme.txt", "The filter string is not a good pattern."},
      {"", "The filter string is not a good pattern."},
      {"a\\", "The pattern filter have invalid literal escape."},
      {"[a-]", "The pattern filter have no end range in a '-' pair."},
      {"[a-z", "The pattern filter have no end bracket."},
      {"[]", "The pattern filter have an empty constructor '[]'."},
      {"[]\\", "The pattern filter have an empty constructor '[]'."},
  };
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
    // This stops the test before boxes[0] is read from an empty list, and also catches a second
    // box.
    ASSERT_EQ(owner.boxes.size(), 1u);
    EXPECT_EQ(owner.boxes[0].text, row.message);
    EXPECT_EQ(owner.boxes[0].caption, "Error");
    EXPECT_EQ(owner.boxes[0].style, static_cast<unsigned>(MB_OK | MB_ICONWARNING));
  }
}

}  // namespace
}  // namespace quillfen
