// How listed paths reach standard output: gathered and written together, yet every path
// exactly once, in the order of the walk at one job, before any later line on standard
// error, and all of them at the end of a stopped run.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"

namespace quillfen::testing {
namespace {

// Whether process `pid` has `path` open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    char target[4096];
    const ssize_t length = readlink((fds + entry->d_name).c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) found = true;
  }
  closedir(listing);
  return found;
}

std::string Padded(int i) {
  std::string text = std::to_string(i);
  return std::string(5 - text.size(), '0') + text;
}

// Standard output and error into one pipe: a failure line stands where the walk met the
// directory, between the paths listed before and after it, although the paths around it
// are gathered before they are written.
TEST(Listing, PathsAndFailureLinesKeepTheWalksOrderInOneStream) {
  TempTree tree;
  // Long names, so that the listing passes 64 KiB and is written in several pieces.
  const std::string stem(60, 'p');
  for (int i = 0; i < 1500; ++i) tree.Write(stem + Padded(i) + ".txt", "hello\n");
  for (int i = 0; i < 6; ++i) tree.Write("locked-" + std::to_string(i) + "/in.txt", "hello\n");
  ASSERT_EQ(chmod(tree.Path().c_str(), 0755), 0);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(chmod((tree / ("locked-" + std::to_string(i))).c_str(), 0), 0);
  }
  // Root lists any directory: the run is made as nobody then.
  const std::string as =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  std::string expected;
  for (const std::string& name : ListingOrder(tree.Path())) {
    if (name.rfind("locked-", 0) == 0) {
      expected += "quillfen-cli: " + tree / name + "/: Permission denied\n";
    } else {
      expected += tree / name + "\n";
    }
  }
  int status = 0;
  const std::string out =
      Shell("/", as + std::string(QUILLFEN_CLI_PATH) + " -o -q -j 1 -d '" + tree.Path() + "' hello",
            status);
  for (int i = 0; i < 6; ++i) chmod((tree / ("locked-" + std::to_string(i))).c_str(), 0755);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, expected);
}

// Many jobs listing many paths to a pipe: each found file once, none lost in the gathering,
// with newlines and with NULs.
TEST(Listing, EveryFoundFileIsListedOnceWhateverTheJobs) {
  TempTree tree;
  std::set<std::string> expected;
  for (int d = 0; d < 20; ++d) {
    for (int i = 0; i < 150; ++i) {
      const std::string name = "dir-" + std::to_string(d) + "/file-" + Padded(i) + ".txt";
      // Every third file has no hit.
      tree.Write(name, i % 3 == 0 ? "nothing here\n" : "a hello\n");
      if (i % 3 != 0) expected.insert(tree / name);
    }
  }
  for (const char* jobs : {"1", "4", "8"}) {
    for (const bool nul : {false, true}) {
      SCOPED_TRACE(std::string("-j ") + jobs + (nul ? ", -0" : ""));
      std::vector<std::string> args = {"-o", "-q", "-j", jobs, "-d", tree.Path(), "hello"};
      if (nul) args.insert(args.begin(), "-0");
      const CliResult result = RunCli({args, ""});
      EXPECT_EQ(result.Status, 0) << result.Err;
      const std::vector<std::string> listed = SplitPaths(result.Out, nul ? '\0' : '\n');
      EXPECT_EQ(listed.size(), expected.size());
      EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
    }
  }
}

// A stop while one job reads a large file without the text: the files found before it
// are all listed, each once, and none of those after it.
TEST(Listing, AStoppedFindRunListsEveryFileFoundBeforeTheStopOnce) {
  TempTree tree;
  for (int i = 0; i < 300; ++i) {
    tree.Write("small-" + Padded(i) + ".txt", i % 2 == 0 ? "hello\n" : "nothing\n");
  }
  // A file of holes reads as zeros, slowly enough to be caught in the middle, and takes
  // no room on the disk.
  std::string large = "large.txt";
  tree.Write(large, "");
  ASSERT_EQ(truncate((tree / large).c_str(), 1LL << 30), 0);
  // Its name must come well inside the listing, so that files follow it.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto order = ListingOrder(tree.Path());
    const auto at = std::find(order.begin(), order.end(), large) - order.begin();
    if (at > static_cast<long>(order.size()) / 4 && at < static_cast<long>(order.size()) * 3 / 4) {
      break;
    }
    const std::string next = "large-" + std::to_string(attempt) + ".txt";
    ASSERT_EQ(rename((tree / large).c_str(), (tree / next).c_str()), 0);
    large = next;
  }
  const auto order = ListingOrder(tree.Path());
  const auto last = std::find(order.begin(), order.end(), large);
  ASSERT_NE(last, order.end());
  std::set<std::string> before;
  for (auto name = order.begin(); name != last; ++name) {
    if (tree.Read(*name) == "hello\n") before.insert(tree / *name);
  }
  ASSERT_FALSE(before.empty());

  CliProcess process({{"-o", "-q", "-j", "1", "-d", tree.Path(), "hello"}, ""});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool sent = false;
  while (!sent && !process.Exited() && std::chrono::steady_clock::now() < end) {
    if (HoldsOpen(process.Pid(), tree / large)) {
      kill(process.Pid(), SIGINT);
      sent = true;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ASSERT_TRUE(sent) << "the run ended before the large file was seen in progress";
  const CliResult result = process.Wait();
  EXPECT_EQ(result.Status, 130) << result.Err;
  const std::vector<std::string> listed = SplitPaths(result.Out);
  EXPECT_EQ(listed.size(), before.size());
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), before);
}

}  // namespace
}  // namespace quillfen::testing
