// kill -9 at random moments while the driver replaces over a tree: afterwards every
// file holds either its complete old or its complete new content.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "test_tree.h"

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
  for (int round = 0; round < 30; ++round) {
    // Alternate the direction, so that every round has work to do.
    const bool forward = round % 2 == 0;
    // Every other pair of rounds through the parallel runner.
    std::vector<std::string> args = {kDriver,
                                     "--quiet",
                                     "--jobs",
                                     round % 4 < 2 ? "4" : "1",
                                     forward ? "AAAA" : "BBBB",
                                     forward ? "BBBB" : "AAAA",
                                     tree.Path()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++interrupted;

    for (int i = 0; i < kFiles; ++i) {
      const std::string path = tree / ("d" + std::to_string(i % 6) + "/f" + std::to_string(i));
      const std::string now = ReadAll(path);
      ASSERT_TRUE(now == oldVersions[i] || now == newVersions[i])
          << "round " << round << ": " << path << " holds " << now.size() << " bytes";
    }
    // A killed run may leave its work file behind (a partial copy under a work name);
    // it is removed here as a user would.
    for (const std::string& work : WorkFilesIn(tree.Path())) unlink((tree / work).c_str());
  }
  RecordProperty("interrupted_rounds", interrupted);
}

}  // namespace
}  // namespace quillfen::test
