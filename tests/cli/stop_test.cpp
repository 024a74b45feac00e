// Ctrl-C (SIGINT) during a run: the files in flight are finished and put in place, nothing
// new starts, no work file is left, and the status is 130.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "cli_harness.h"

namespace quillfen::testing {
namespace {

// The size of the largest file below `directory` that process `pid` holds open and that
// is not among `known`: a work file, named or (O_TMPFILE) not.
off_t LargestWorkFile(pid_t pid, const std::string& directory, const std::set<std::string>& known) {
  off_t largest = -1;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr) return largest;
  std::string prefix = directory;
  if (prefix.back() != '/') prefix += '/';
  while (const dirent* entry = readdir(listing)) {
    char target[4096];
    const ssize_t length = readlink((fds + entry->d_name).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string path(target, static_cast<std::size_t>(length));
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    if (known.count(path.substr(prefix.size())) != 0) continue;
    struct stat st;
    if (stat((fds + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      largest = std::max(largest, st.st_size);
    }
  }
  closedir(listing);
  return largest;
}

std::string Replaced(const std::string& text, const std::string& find, const std::string& replace) {
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, from)) {
    result.append(text, from, at - from).append(replace);
    from = at + find.size();
  }
  return result.append(text, from);
}

std::string LargeText(std::size_t mebibytes) {
  std::string line = std::string(1000, 'x') + " hello\n";
  std::string text;
  text.reserve(mebibytes << 20);
  while (text.size() < (mebibytes << 20)) text += line;
  return text;
}

// Starts the run, waits until a work file has grown past 64 KiB (only the large files'
// do), then sends `signal`.
CliResult StopInTheMiddle(const TempTree& tree, const std::string& jobs, int signal) {
  std::set<std::string> known;
  for (const std::string& name : ListingOrder(tree.Path())) known.insert(name);
  CliProcess process({{"-y", "-q", "-j", jobs, "hello", "bye"}, tree.Path()});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool sent = false;
  while (!sent && !process.Exited() && std::chrono::steady_clock::now() < end) {
    if (LargestWorkFile(process.Pid(), tree.Path(), known) > (64 << 10)) {
      kill(process.Pid(), signal);
      sent = true;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  EXPECT_TRUE(sent) << "the run ended before a large file was seen in progress";
  return process.Wait();
}

// Every file is either listed and completely replaced, or not listed and untouched; no
// work file is left.
void ExpectCompleteOrUntouched(const std::map<std::string, FileState>& before,
                               const std::map<std::string, FileState>& after,
                               const std::set<std::string>& listed) {
  EXPECT_EQ(after.size(), before.size()) << "a work file was left behind";
  for (const auto& [name, old] : before) {
    SCOPED_TRACE(name);
    ASSERT_EQ(after.count(name), 1u);
    if (listed.count(name)) {
      EXPECT_EQ(after.at(name).Content, Replaced(old.Content, "hello", "bye"));
    } else {
      EXPECT_EQ(after.at(name), old);
    }
  }
}

std::set<std::string> ListedNames(const CliResult& result) {
  std::set<std::string> names;
  for (const std::string& path : SplitPaths(result.Out)) {
    names.insert(path.substr(path.rfind('/') + 1));
  }
  return names;
}

TEST(Stop, OneJobFinishesTheLargeFileAndTouchesNothingAfterIt) {
  TempTree tree;
  for (int i = 0; i < 40; ++i) tree.Write("small-" + std::to_string(i) + ".txt", "hello\n");
  tree.Write("large.txt", LargeText(64));
  // Give the large file a name that the listing shows well before its end, so that there
  // are files after it to leave alone.
  std::string large = "large.txt";
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto order = ListingOrder(tree.Path());
    const auto at = std::find(order.begin(), order.end(), large) - order.begin();
    if (at < static_cast<long>(order.size()) * 3 / 4) break;
    const std::string next = "large-" + std::to_string(attempt) + ".txt";
    ASSERT_EQ(rename((tree / large).c_str(), (tree / next).c_str()), 0);
    large = next;
  }
  const auto order = ListingOrder(tree.Path());
  const auto before = Snapshot(tree.Path());

  const CliResult result = StopInTheMiddle(tree, "1", SIGINT);
  EXPECT_EQ(result.Status, 130) << result.Err;
  const std::set<std::string> listed = ListedNames(result);
  ExpectCompleteOrUntouched(before, Snapshot(tree.Path()), listed);

  // One job walks in listing order: exactly the files up to the large one were done.
  const auto last = std::find(order.begin(), order.end(), large);
  ASSERT_NE(last, order.end());
  EXPECT_EQ(listed, std::set<std::string>(order.begin(), last + 1));
}

TEST(Stop, ParallelJobsFinishTheFilesInFlightAndStartNoOther) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempTree tree;
    for (int i = 0; i < 10; ++i) {
      tree.Write("large-" + std::to_string(i) + ".txt", LargeText(12));
    }
    const auto before = Snapshot(tree.Path());

    const CliResult result = StopInTheMiddle(tree, "2", signal);
    EXPECT_EQ(result.Status, 130) << result.Err;
    const std::set<std::string> listed = ListedNames(result);
    ExpectCompleteOrUntouched(before, Snapshot(tree.Path()), listed);
    EXPECT_GE(listed.size(), 1u);
    EXPECT_LT(listed.size(), 10u) << "the run did not stop";
  }
}

// A stop must end a run whose standard output (or error) is a pipe that nobody reads:
// the blocked write gives up, the files in progress are finished, the status is 130.
TEST(Stop, ASignalEndsARunWhoseOutputNobodyReads) {
  struct Case {
    const char* Stream;
    bool OnStandardError;  // the failure lines fill standard error instead
  };
  const std::string longName(200, 'n');
  for (const Case& row : {Case{"standard output", false}, Case{"standard error", true}}) {
    for (const char* jobs : {"1", "4"}) {
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(std::string(row.Stream) + ", -j " + jobs + ", " + strsignal(signal));
        TempTree tree;
        // Enough lines of about 250 bytes to fill a pipe several times over, and more
        // files than the pipe, the sink's own buffer and the run's bound on unheard
        // files (1024) hold together; read-only files each give a failure line instead
        // of a listed path.
        for (int i = 0; i < 2400; ++i) {
          const std::string name = longName + std::to_string(i);
          tree.Write(name, "hello");
          if (row.OnStandardError) {
            ASSERT_EQ(chmod((tree / name).c_str(), 0444), 0);
          }
        }
        const auto before = Snapshot(tree.Path());
        CliProcess process({{"-y", "-j", jobs, "hello", "bye"}, tree.Path()});
        const std::size_t half = process.PipeCapacity() / 2;
        const auto pending = [&] {
          return row.OnStandardError ? process.PendingError() : process.PendingOutput();
        };
        // The signal comes once the pipe is full and a thread of the run waits on it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(pending() >= half && WaitsToWrite(process.Pid())) && !process.Exited() &&
               std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(process.Exited()) << "the run ended before its pipe was full";
        ASSERT_TRUE(WaitsToWrite(process.Pid())) << "the run never waited on its full pipe";
        kill(process.Pid(), signal);
        const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!process.Exited() && std::chrono::steady_clock::now() < stopBy) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!process.Exited()) {
          ADD_FAILURE() << "the signal did not end the run";
          kill(process.Pid(), SIGKILL);
        }
        const CliResult result = process.Wait();
        EXPECT_EQ(result.Status, 130)
            << result.Err.substr(result.Err.size() - std::min<std::size_t>(result.Err.size(), 300));
        const std::set<std::string> listed = ListedNames(result);
        const auto after = Snapshot(tree.Path());
        EXPECT_EQ(after.size(), before.size()) << "a work file was left behind";
        std::size_t replaced = 0;
        for (const auto& [name, old] : before) {
          ASSERT_EQ(after.count(name), 1u) << name;
          const std::string& now = after.at(name).Content;
          if (now == "bye") ++replaced;
          EXPECT_TRUE(now == "bye" || after.at(name) == old) << name;
          if (listed.count(name)) {
            EXPECT_EQ(now, "bye") << name;
          }
        }
        EXPECT_LT(replaced, before.size()) << "the run did not stop";
        if (row.OnStandardError) {
          EXPECT_EQ(replaced, 0u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillfen::testing
