// The kept files of runs the journal's limits drop are removed after quillfen-cli has
// returned, by a detached process of its own, and by the next run when that process was
// killed: --runs never shows a run half dropped, undo is never held by the removal, and
// nothing is left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "engine/journal/run_journal.h"
#include "journal_runs.h"
#include "tests/support/files.h"

namespace quillfen::testing {
namespace {

using test_support::DescriptorsOf;
using test_support::Exists;
using test_support::ProcessesHolding;
using test_support::ProcessGone;
using test_support::ProcessName;

constexpr std::size_t kOldFiles = 600;  // the kept originals of the run that is dropped

// Quillfen.ini with the journal's limits, for the test's life.
class ConfigHome {
 public:
  explicit ConfigHome(const std::string& ini) {
    tree_.Write("Quillfen.ini", ini);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old, had_ = true;
    setenv("XDG_CONFIG_HOME", tree_.Path().c_str(), 1);
  }
  ~ConfigHome() {
    if (had_) {
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

 private:
  TempTree tree_;
  std::string saved_;
  bool had_ = false;
};

// What a cleaner holds while it works: the lock on the journal's root.
class RootLock {
 public:
  explicit RootLock(const std::string& root)
      : fd_(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
  }
  ~RootLock() { Release(); }
  bool Held() const { return held_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds most) {
  const auto until = std::chrono::steady_clock::now() + most;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  test_support::SortedNames(folder, names);
  return names;
}

std::vector<std::string> DropFolders(const std::string& root) {
  std::vector<std::string> drops;
  for (const std::string& name : Names(root)) {
    if (name.rfind(".drop-", 0) == 0) drops.push_back(name);
  }
  return drops;
}

std::size_t KeptFiles(const std::string& folder) {
  std::size_t kept = 0;
  for (const std::string& name : Names(folder)) {
    kept += name.size() > 5 && name.compare(name.size() - 5, 5, ".orig") == 0 ? 1 : 0;
  }
  return kept;
}

// The live cleaners under `root` (the processes that hold it open).
std::vector<pid_t> Cleaners(const std::string& root) {
  std::vector<pid_t> live;
  for (pid_t pid : ProcessesHolding(root)) {
    if (!ProcessGone(pid)) live.push_back(pid);
  }
  return live;
}

// The cleaner the tool started: the tool returns once it is started, maybe before it
// has opened the journal. -1 when none shows within the bound.
pid_t StartedCleaner(const std::string& root) {
  std::vector<pid_t> cleaners;
  WaitUntil([&] { return !(cleaners = Cleaners(root)).empty(); }, std::chrono::seconds(30));
  return cleaners.size() == 1 ? cleaners[0] : -1;
}

// Until every dropped run is removed and no cleaner is left (bounded).
bool CleanedUp(const std::string& root) {
  return WaitUntil([&] { return DropFolders(root).empty() && Cleaners(root).empty(); },
                   std::chrono::seconds(60));
}

CliLaunch Launch(std::vector<std::string> args) {
  CliLaunch launch;
  launch.Args = std::move(args);
  return launch;
}

std::vector<std::string> ListedIds(const std::string& runsOut) {
  std::vector<std::string> ids;
  for (const std::string& line : SplitPaths(runsOut)) ids.push_back(line.substr(0, line.find('\t')));
  return ids;
}

// A journal at its limits (three runs kept): an old run of many kept originals, then two
// small ones; the next replace drops the old one.
struct AtTheLimits {
  TempTree big;
  TempTree small;
  TempTree state;
  StateHome home{state.Path()};
  ConfigHome config{"[Undo]\nKeepRuns=3\n"};
  std::string oldId;
  std::vector<std::string> kept;  // newest first
  int next = 2;                   // the text the small file holds: "t<next>"

  std::string Root() const { return DefaultJournalRoot(); }

  void Make() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kOldFiles; ++i) {
      names.push_back("f" + std::to_string(i) + ".txt");
      big.Write(names.back(), "hello");
    }
    oldId = JournaledReplace(big, names, "hello", "bye");
    small.Write("a.txt", "t0");
    const std::string first = JournaledReplace(small, {"a.txt"}, "t0", "t1");
    const std::string second = JournaledReplace(small, {"a.txt"}, "t1", "t2");
    kept = {second, first};
    ASSERT_EQ(ListedIds(Cli({"--runs"}).Out),
              (std::vector<std::string>{second, first, oldId}));
  }

  // The next replace of the small file by quillfen-cli, as a script runs it.
  CliResult Replace() {
    const std::string from = "t" + std::to_string(next);
    const std::string to = "t" + std::to_string(next + 1);
    ++next;
    return Cli({"-y", "-q", "-d", small.Path(), from, to});
  }
};

TEST(JournalCleanup, TheToolReturnsWhileADetachedProcessRemovesTheDroppedRunsFiles) {
  AtTheLimits journal;
  journal.Make();
  // Held as another cleaner at work holds it: the tool's cleaner waits its turn, so it is
  // seen alive after the tool has returned.
  RootLock other(journal.Root());
  ASSERT_TRUE(other.Held());
  // RunCli reads standard output and error to their ends: a cleaner that kept either
  // open would hold it here.
  const CliResult result = journal.Replace();
  ASSERT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(journal.small.Read("a.txt"), "t3");

  const std::vector<std::string> listed = ListedIds(Cli({"--runs"}).Out);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1], journal.kept[0]);
  EXPECT_EQ(listed[2], journal.kept[1]);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), journal.oldId), listed.end())
      << "the dropped run is still listed";
  ASSERT_EQ(DropFolders(journal.Root()), std::vector<std::string>{".drop-" + journal.oldId});
  EXPECT_EQ(KeptFiles(journal.Root() + ".drop-" + journal.oldId), kOldFiles)
      << "the tool waited for the removal";

  const pid_t cleaner = StartedCleaner(journal.Root());
  ASSERT_GT(cleaner, 0) << "no cleaner outlives the tool";
  EXPECT_EQ(ProcessName(cleaner), "quillfen-clean");
  // A session of its own, whose leader it is not: it can never take a terminal.
  EXPECT_NE(getsid(cleaner), getsid(0));
  EXPECT_NE(getsid(cleaner), cleaner);
  for (const auto& [fd, target] : DescriptorsOf(cleaner)) {
    if (fd <= 2) {
      EXPECT_EQ(target, "/dev/null") << fd;
    } else {
      EXPECT_EQ(target + "/", journal.Root()) << "descriptor " << fd << " kept open";
    }
  }
  // The idle class of I/O (3 << 13), whatever its level.
  EXPECT_EQ(syscall(SYS_ioprio_get, 1, cleaner) >> 13, 3);
  // No signal blocked or ignored that the tool blocks for its own threads: a SIGTERM
  // ends it as any other process.
  std::ifstream status("/proc/" + std::to_string(cleaner) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
      EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16), 0u) << line;
    }
  }

  other.Release();
  ASSERT_TRUE(WaitUntil([&] { return ProcessGone(cleaner); }, std::chrono::seconds(60)));
  EXPECT_EQ(DropFolders(journal.Root()), std::vector<std::string>{}) << "left behind";
  EXPECT_EQ(ListedIds(Cli({"--runs"}).Out), listed);
  for (const std::string& id : listed) EXPECT_EQ(KeptFiles(journal.Root() + id), 1u) << id;
}

TEST(JournalCleanup, UndoOfTheNewestRunIsNeverHeldByARemovalInProgress) {
  AtTheLimits journal;
  journal.Make();
  // A removal half done (as a cleaner leaves it between two files): the root's lock and
  // the dropped folder's lock held, half its kept originals gone.
  RootLock cleaning(journal.Root());
  ASSERT_TRUE(cleaning.Held());
  ASSERT_EQ(journal.Replace().Status, 0);
  const std::string dropped = journal.Root() + ".drop-" + journal.oldId;
  const int folder = open(dropped.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX | LOCK_NB), 0);
  for (std::size_t i = 1; i <= kOldFiles / 2; ++i) {
    unlinkat(folder, (std::to_string(i) + ".orig").c_str(), 0);
  }
  ASSERT_GT(StartedCleaner(journal.Root()), 0);

  const CliResult undo = Cli({"--undo", "-y"});
  EXPECT_EQ(undo.Status, 0) << undo.Err;
  EXPECT_EQ(journal.small.Read("a.txt"), "t2");
  // And the run before it, once that one is undone too.
  const CliResult again = Cli({"--undo=" + journal.kept[0], "-y"});
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(journal.small.Read("a.txt"), "t1");

  close(folder);
  cleaning.Release();
  ASSERT_TRUE(CleanedUp(journal.Root()));
}

TEST(JournalCleanup, ARemovalKilledAtAnyMomentIsFinishedByTheNextRun) {
  // kill -9 of the detached cleaner at moments spread over its removal; then a run and
  // --runs: the dropped runs are gone whole, every other run is there whole, and no
  // kept file is left behind.
  std::mt19937 random(20270104);
  std::vector<int> delaysUs = {0, 300, 1000, 3000};
  for (int i = 0; i < 2; ++i) delaysUs.push_back(std::uniform_int_distribution<int>(0, 8000)(random));
  int killedMidway = 0;
  for (const int delayUs : delaysUs) {
    SCOPED_TRACE("killed after " + std::to_string(delayUs) + " us");
    AtTheLimits journal;
    journal.Make();
    const std::string dropped = journal.Root() + ".drop-" + journal.oldId;
    pid_t cleaner = -1;
    {
      RootLock other(journal.Root());
      ASSERT_EQ(journal.Replace().Status, 0);
      cleaner = StartedCleaner(journal.Root());
      ASSERT_GT(cleaner, 0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    kill(cleaner, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(cleaner); }, std::chrono::seconds(30)));
    const std::size_t left = KeptFiles(dropped);
    killedMidway += left > 0 && left < kOldFiles ? 1 : 0;

    // The next run drops the oldest of the small runs, and finishes the killed removal.
    const std::vector<std::string> before = ListedIds(Cli({"--runs"}).Out);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(journal.Replace().Status, 0);
    ASSERT_TRUE(CleanedUp(journal.Root()));
    const std::vector<std::string> after = ListedIds(Cli({"--runs"}).Out);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1], before[0]);
    EXPECT_EQ(after[2], before[1]);
    // Nothing but the listed runs' folders is left in the journal, each whole.
    std::vector<std::string> folders = Names(journal.Root());
    std::vector<std::string> expected = after;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folders, expected);
    for (const std::string& id : after) EXPECT_EQ(KeptFiles(journal.Root() + id), 1u) << id;
  }
  // How many kills fell inside the removal rather than before or after it.
  std::printf("kills in the middle of the removal: %d of %zu\n", killedMidway, delaysUs.size());
}

TEST(JournalCleanup, AToolKilledAtAnyMomentNeverLeavesARunHalfDropped) {
  // kill -9 of quillfen-cli itself at moments spread over a run that drops the old run
  // (beside its walk and at its end); then --runs shows each run whole or not at all, and
  // the next run leaves nothing behind.
  std::mt19937 random(20270105);
  for (int round = 0; round < 4; ++round) {
    const int delayUs = std::uniform_int_distribution<int>(0, 60000)(random);
    SCOPED_TRACE("killed after " + std::to_string(delayUs) + " us");
    AtTheLimits journal;
    journal.Make();
    for (std::size_t i = 0; i < 300; ++i) journal.small.Write("m" + std::to_string(i), "t2");
    {
      CliProcess tool(Launch({"-y", "-q", "-d", journal.small.Path(), "t2", "t3"}));
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      kill(tool.Pid(), SIGKILL);
      tool.Wait();
    }
    // A cleaner it started may still run: it is killed too, at any moment.
    for (pid_t pid : Cleaners(journal.Root())) kill(pid, SIGKILL);
    for (const RunInfo& run : ListRuns(journal.Root())) {
      if (run.Id == journal.oldId) {
        EXPECT_EQ(KeptFiles(run.Folder), kOldFiles) << "the old run is listed half dropped";
      }
    }
    journal.next = 3;
    const std::string from = journal.small.Read("a.txt");
    const CliResult next = Cli({"-y", "-q", "-d", journal.small.Path(), from, from + "x"});
    ASSERT_EQ(next.Status, 0) << next.Err;
    ASSERT_TRUE(CleanedUp(journal.Root()));
    const std::vector<RunInfo> runs = ListRuns(journal.Root());
    std::vector<std::string> ids;
    for (const RunInfo& run : runs) {
      ids.push_back(run.Id);
      EXPECT_NE(run.Id, journal.oldId);
      // Whole: every file it changed has its kept original (a killed run may hold one
      // more, kept for a file whose entry it never wrote).
      EXPECT_GE(KeptFiles(run.Folder), run.FilesChanged) << run.Id;
    }
    // Besides them, only the folder of the killed tool's own run, when it was killed
    // before its first flush: it holds nothing, and goes once it is a minute old.
    for (const std::string& name : Names(journal.Root())) {
      if (std::find(ids.begin(), ids.end(), name) != ids.end()) continue;
      EXPECT_EQ(name.find(".drop-"), std::string::npos) << name << " is left behind";
      EXPECT_EQ(KeptFiles(journal.Root() + name), 0u) << name << " is left behind";
      EXPECT_FALSE(Exists(journal.Root() + name + "/entries") &&
                   std::filesystem::file_size(journal.Root() + name + "/entries") > 0)
          << name << " holds entries";
    }
  }
}

TEST(JournalCleanup, ALowLimitOfOpenFilesStillDropsAndRemoves) {
  // ulimit -n 20: the drops wait for the run's end (none beside the walk), and the
  // detached cleaner, which keeps none of the tool's descriptors, needs only a few.
  AtTheLimits journal;
  journal.Make();
  CliLaunch launch = Launch({"-y", "-q", "-d", journal.small.Path(), "t2", "t3"});
  launch.OpenFilesLimit = 20;
  const CliResult result = RunCli(launch);
  ASSERT_EQ(result.Status, 0) << result.Err;
  EXPECT_EQ(journal.small.Read("a.txt"), "t3");
  ASSERT_TRUE(CleanedUp(journal.Root()));
  const std::vector<std::string> listed = ListedIds(Cli({"--runs"}).Out);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), journal.oldId), listed.end());
  std::vector<std::string> expected = listed;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(journal.Root()), expected) << "something is left behind";
}

}  // namespace
}  // namespace quillfen::testing
