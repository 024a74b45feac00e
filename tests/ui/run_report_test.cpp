// The texts that report a run: the status line, the summary and the failure warning.
#include <gtest/gtest.h>

#include "ui/run_report.h"

namespace quillfen {
namespace {

TEST(RunReport, CountsAreGroupedByThousands) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"},
      {100000, "100,000"}, {1234567, "1,234,567"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(FormatCount(count), text) << count;
}

TEST(RunReport, SummaryNamesCountsFailuresTimeAndAStop) {
  RunProgress progress;
  progress.FilesSearched = 12345;
  progress.FilesListed = 56;
  EXPECT_EQ(SummaryText(progress, 2, std::chrono::milliseconds(1250), false),
            "12,345 files searched, 56 with hits, 2 not changed, 1.2 s");
  progress.FilesSearched = 1;
  EXPECT_EQ(SummaryText(progress, 0, std::chrono::seconds(0), true),
            "Stopped: 1 file searched, 56 with hits, 0.0 s");
  EXPECT_EQ(ProgressText("/d/", progress), "1 file searched, 56 with hits - searching /d/");
}

TEST(RunReport, FailuresShowTheFirstTwentyAndCountTheRest) {
  std::vector<std::pair<std::string, std::string>> failures;
  for (int i = 0; i < 20; ++i) failures.emplace_back("/f" + std::to_string(i), "read-only");
  const std::string text = FailureText(failures, 23, false);
  EXPECT_EQ(text.rfind("23 files could not be changed:\n\n/f0: read-only\n/f1: read-only", 0), 0u)
      << text;
  EXPECT_NE(text.find("/f19: read-only\n\nand 3 others."), std::string::npos) << text;

  failures.resize(1);
  EXPECT_EQ(FailureText(failures, 1, true), "1 file could not be searched:\n\n/f0: read-only");
  const std::string many = FailureText(failures, 21, false);
  EXPECT_TRUE(many.ends_with("/f0: read-only\n\nand 20 others.")) << many;
}

}  // namespace
}  // namespace quillfen
