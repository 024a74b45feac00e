// kill -9 at random moments while the driver replaces over a tree: afterwards every
// file holds either its complete old or its complete new content, and a run back over
// the tree neither processes nor lists what the killed run left, and removes it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "test_tree.h"
#include "tests/support/child.h"

namespace quillfen::test {
namespace {

const std::string kDriver = QUILLFEN_ENGINE_DRIVER;

std::string Version(int file, char token) {
  std::string text = "file " + std::to_string(file) + "\n";
  for (int line = 0; line < 400; ++line) {
    text += "line " + std::to_string(line) +
            (line % 3 == 0 ? std::string(" <") + token + token + token + token + "> " : " ") +
            std::string(40, '.') + "\n";
  }
  return text;
}

TEST(Crash, KilledRunsLeaveEveryFileCompleteOldOrNew) {
  constexpr int kFiles = 240;
  std::vector<std::string> oldVersions, newVersions;
  for (int i = 0; i < kFiles; ++i) {
    oldVersions.push_back(Version(i, 'A'));
    newVersions.push_back(Version(i, 'B'));
  }
  TempTree tree;
  for (int i = 0; i < kFiles; ++i)
    tree.File("d" + std::to_string(i % 6) + "/f" + std::to_string(i), oldVersions[i]);
  std::mt19937 random(20261222);
  int interrupted = 0;
  int leftovers = 0;
  const std::string jobs[] = {"0", "4", "1"};  // the default (one per processor, at most 8), some, one
  for (int round = 0; round < 30; ++round) {
    // Named work files in every other round, as where O_TMPFILE is refused: those are
    // what a killed run leaves most.
    const bool named = round % 2 == 1;
    std::vector<std::string> args = {kDriver, "--quiet", "--jobs", jobs[round % 3]};
    if (named) args.push_back("--named-work-files");
    args.insert(args.end(), {"AAAA", "BBBB", tree.Path()});
    const std::optional<bool> killed =
        test_support::RunAndKill(args, std::chrono::microseconds(random() % 40000));
    ASSERT_TRUE(killed.has_value()) << "the driver could not be started";
    if (*killed) ++interrupted;

    for (int i = 0; i < kFiles; ++i) {
      const std::string path = tree / ("d" + std::to_string(i % 6) + "/f" + std::to_string(i));
      const std::string now = ReadAll(path);
      ASSERT_TRUE(now == oldVersions[i] || now == newVersions[i])
          << "round " << round << ": " << path << " holds " << now.size() << " bytes";
    }
    // The run back, at the default jobs: what the killed run left is neither processed
    // nor listed, and it is gone afterwards.
    leftovers += static_cast<int>(WorkFilesIn(tree.Path()).size());
    RecordingSink back;
    ASSERT_TRUE(RunScan(tree.Path(), "BBBB", "AAAA", back, {.Jobs = 0}));
    for (const std::string& listed : back.Listed) {
      const std::string name = listed.substr(listed.rfind('/') + 1);
      ASSERT_EQ(name[0], 'f') << "round " << round << ": a work file was listed: " << listed;
    }
    EXPECT_TRUE(back.Failed.empty()) << "round " << round << ": " << back.Failed.front().first;
    EXPECT_TRUE(WorkFilesIn(tree.Path()).empty())
        << "round " << round << ": leftovers stay: " << WorkFilesIn(tree.Path()).front();
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = tree / ("d" + std::to_string(i % 6) + "/f" + std::to_string(i));
      ASSERT_EQ(ReadAll(path), oldVersions[i]) << "round " << round << ": " << path;
    }
  }
  RecordProperty("leftovers_removed", leftovers);
  RecordProperty("interrupted_rounds", interrupted);
}

}  // namespace
}  // namespace quillfen::test
