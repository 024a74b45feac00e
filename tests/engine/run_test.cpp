// PerformRun through its interface: the sink is never entered twice at once,
// every file is handled once, the totals add up, and a stop ends the run cleanly.
#include "engine/run.h"
#include "engine/walk.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/thread_safety.h"
#include "tests/support/tree.h"

namespace quillfen::testing {
namespace {

using test_support::Snapshot;
using test_support::TempTree;

// Records every call and notices two calls that overlap.
class RecordingSink : public RunSink {
 public:
  // Listings are counted inside the Enter/Leave pair, so the stop is raised while the sink call is
  // still in progress. Testing stopAfter_ for 0 first keeps running_, null until StopAfter is
  // called, from being dereferenced.
  void FileListed(const std::string& path) override {
    Enter();
    listed_.push_back(path);
    if (stopAfter_ != 0 && listed_.size() >= stopAfter_) running_->store(false);
    Leave();
  }
  void FileFailed(const std::string& path, const std::string& reason) override {
    Enter();
    failed_.push_back(path + ": " + reason);
    Leave();
  }
  void DirectoryEntered(const std::string&) override {
    Enter();
    Leave();
  }
  void Pump() override {
    Enter();
    Leave();
  }

  // Call this before the run starts: the two fields are plain, and FileListed reads them from
  // whichever thread makes the call. The sink keeps only a pointer, so the flag must outlive the
  // run.
  void StopAfter(std::size_t files, std::atomic<bool>& running) {
    stopAfter_ = files;
    running_ = &running;
  }

  const std::vector<std::string>& Listed() const { return listed_; }
  const std::vector<std::string>& Failed() const { return failed_; }
  int Overlaps() const { return overlaps_.load(); }

 private:
  // exchange returns the former value, so a thread that enters while another is between Enter and
  // Leave reads true and counts one overlap. Both members are atomic because the failure being
  // looked for is exactly two threads in here at once.
  void Enter() {
    if (inside_.exchange(true)) ++overlaps_;
    // Long enough for another thread to run into the same call, were it let in.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  void Leave() { inside_.store(false); }

  std::atomic<bool> inside_{false};
  std::atomic<int> overlaps_{0};
  std::vector<std::string> listed_;
  std::vector<std::string> failed_;
  std::size_t stopAfter_ = 0;
  std::atomic<bool>* running_ = nullptr;
};

// 12 directories over three levels, 25 files each; the even ones hold the text.
std::set<std::string> Fill(const TempTree& tree) {
  std::set<std::string> withHits;
  for (int d = 0; d < 12; ++d) {
    // The outer name repeats every four rounds: d = 0, 4 and 8 give d0/e0, d0/e4 and d0/e8. That
    // makes 4 outer and 12 inner directories.
    const std::string dir = "d" + std::to_string(d % 4) + "/e" + std::to_string(d) + "/";
    for (int f = 0; f < 25; ++f) {
      const std::string name = dir + "f" + std::to_string(f) + ".txt";
      // f = 0, 2, ..., 24 gives 13 hits per directory, so 156 of the 300 files are expected to be
      // listed.
      const bool hit = f % 2 == 0;
      tree.Write(name, hit ? "a needle in " + name : "nothing in " + name);
      if (hit) withHits.insert(tree.Path() + "/" + name);
    }
  }
  return withHits;
}

struct ScanResult {
  RunProgress Totals;
  RunProgress Shared;
};

ScanResult Scan(const TempTree& tree, bool onlyFinding, unsigned jobs, RecordingSink& sink,
                std::atomic<bool>& running, bool groupCommit = true) {
  RunRequest request;
  request.FindText = "needle";
  request.ReplaceText = "pin";
  request.StartDirectory = tree.Path() + "/";
  request.OnlyFinding = onlyFinding;
  DirectoryListing top;
  EXPECT_TRUE(top.Open(request.StartDirectory));
  SharedProgress progress;
  RunOptions run;
  run.Jobs = jobs;
  run.Progress = &progress;
  run.GroupCommit = groupCommit;
  ScanResult result;
  result.Totals = PerformRun(request, top, running, sink, run);
  result.Shared = progress.Snapshot();
  return result;
}

TEST(ParallelScan, EveryFileOnceTheSinkOneCallAtATimeAndTheTotalsAgree) {
  for (const unsigned jobs : {1u, 2u, 8u}) {
    for (const bool onlyFinding : {true, false}) {
      SCOPED_TRACE(std::to_string(jobs) + (onlyFinding ? " jobs, only finding" : " jobs"));
      // Each combination gets its own tree, since a replacing run uses up the needles that the
      // next one has to find.
      TempTree tree;
      const std::set<std::string> expected = Fill(tree);
      RecordingSink sink;
      std::atomic<bool> running{true};
      const ScanResult run = Scan(tree, onlyFinding, jobs, sink, running);

      EXPECT_EQ(sink.Overlaps(), 0);
      // The streamed front() is evaluated only when the check fails, that is when the list has an
      // element.
      EXPECT_TRUE(sink.Failed().empty()) << sink.Failed().front();
      std::vector<std::string> listed = sink.Listed();
      std::sort(listed.begin(), listed.end());
      // Sorting puts equal paths side by side, so a file listed twice shows up here. The set
      // comparison below would swallow the duplicate.
      EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
      EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
      EXPECT_EQ(run.Totals.FilesListed, expected.size());
      // Files without the text count as searched too: 300 here against 156 listed.
      EXPECT_EQ(run.Totals.FilesSearched, 12u * 25);
      EXPECT_EQ(run.Shared.FilesListed, run.Totals.FilesListed);
      EXPECT_EQ(run.Shared.FilesSearched, run.Totals.FilesSearched);
      EXPECT_EQ(run.Shared.BytesRead, run.Totals.BytesRead);
      if (!onlyFinding) {
        EXPECT_EQ(tree.Read("d0/e4/f2.txt"), "a pin in d0/e4/f2.txt");
        // 4 outer directories, 12 inner ones and 300 files make 316 entries; one more means
        // something was left behind.
        EXPECT_EQ(Snapshot(tree.Path()).size(), 4u + 12 + 12u * 25) << "a work file was left";
      }
    }
  }
}

TEST(ParallelScan, OneJobListsInTheOrderOfTheSingleThreadedWalk) {
  TempTree tree;
  Fill(tree);
  RecordingSink parallel;
  std::atomic<bool> running{true};
  Scan(tree, true, 1, parallel, running);

  RecordingSink single;
  RunRequest request;
  request.FindText = "needle";
  request.StartDirectory = tree.Path() + "/";
  request.OnlyFinding = true;
  DirectoryListing top;
  ASSERT_TRUE(top.Open(request.StartDirectory));
  RunContext context(running, single);
  ScanDirectory(request, request.StartDirectory, top, context);
  EXPECT_EQ(parallel.Listed(), single.Listed());
}

TEST(ParallelScan, AStopEndsTheRunWithEveryStartedFileFinished) {
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    TempTree tree;
    const std::set<std::string> expected = Fill(tree);
    const auto before = Snapshot(tree.Path());
    RecordingSink sink;
    std::atomic<bool> running{true};
    sink.StopAfter(3, running);
    // The bound counts listings, and a grouped commit lists files a batch later by
    // design: this is the per-file commit; the grouped one's stop is tested with it.
    Scan(tree, false, jobs, sink, running, false);  // returning at all is half the test

    const std::set<std::string> listed(sink.Listed().begin(), sink.Listed().end());
    EXPECT_GE(listed.size(), 3u);
    // Each job may already be inside one file when the third listing clears the flag, and that
    // file is still finished and listed. With 4 jobs up to 7 listings are therefore allowed.
    EXPECT_LE(listed.size(), 3u + jobs) << "files were started after the stop";
    const auto after = Snapshot(tree.Path());
    // Only the number of entries is compared here, because the listed files have rightly changed;
    // the loop below compares the state of the others.
    EXPECT_EQ(after.size(), before.size()) << "a work file was left";
    for (const auto& [name, state] : before) {
      // Snapshot names are relative to the tree while the sink gets full paths, so the prefix is
      // put back before the lookup.
      const bool wasListed = listed.count(tree.Path() + "/" + name) != 0;
      if (!wasListed) {
        EXPECT_EQ(after.at(name), state) << name;
      }
    }
  }
}

// A sink that tells kinds of failure apart gets each failure whole, through the job
// threads' hand-over too; one that shows text gets the same text from the same failure.
class KindSink : public RunSink {
 public:
  void FailureReported(const std::string& path, const Failure& failure) override {
    {
      MutexLock hold(lock_);
      kinds_.emplace(path, failure.Kind);
    }
    RunSink::FailureReported(path, failure);  // the text, to FileFailed below
  }
  void FileFailed(const std::string& path, const std::string& reason) override {
    MutexLock hold(lock_);
    texts_.emplace(path, reason);
  }
  std::map<std::string, FailureKind> Kinds() {
    MutexLock hold(lock_);
    return kinds_;
  }
  std::map<std::string, std::string> Texts() {
    MutexLock hold(lock_);
    return texts_;
  }

 private:
  Mutex lock_;
  std::map<std::string, FailureKind> kinds_ QF_GUARDED_BY(lock_);
  std::map<std::string, std::string> texts_ QF_GUARDED_BY(lock_);
};

TEST(ParallelScan, ASinkGetsEachFailureWithItsKindAndTheSameTextAtAnyNumberOfJobs) {
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    TempTree tree;
    tree.Write("a/locked.txt", "a needle");
    tree.Write("a/open.txt", "a needle");
    ASSERT_EQ(chmod((tree / "a/locked.txt").c_str(), 0444), 0);
    RunRequest request;
    request.FindText = "needle";
    request.ReplaceText = "pin";
    request.StartDirectory = tree.Path() + "/";
    DirectoryListing top;
    ASSERT_TRUE(top.Open(request.StartDirectory));
    RunOptions run;
    run.Jobs = jobs;
    std::atomic<bool> running{true};
    KindSink sink;
    const RunProgress totals = PerformRun(request, top, running, sink, run);
    EXPECT_EQ(totals.FilesFailed, 1u);
    EXPECT_EQ(sink.Kinds(),
              (std::map<std::string, FailureKind>{{tree / "a/locked.txt", FailureKind::ReadOnly}}));
    EXPECT_EQ(sink.Texts(),
              (std::map<std::string, std::string>{{tree / "a/locked.txt", "read-only"}}));
  }
}

}  // namespace
}  // namespace quillfen::testing

namespace quillfen::testing {
namespace {

// Binary files by the rule (a NUL byte in the first FileHits::kBinaryProbe bytes), at
// read blocks smaller and larger than the probe, so that the probe is made from the
// first block and read again alike: passed over and counted with SkipBinary; without it
// replaced like any other, and counted among the changed files in the totals, the
// shared progress, with and without the commit stage, at one job and several.
TEST(BinaryFiles, PassedOverOrCountedAtEveryBlockSizeJobCountAndCommitWay) {
  const std::size_t probe = FileHits::kBinaryProbe;
  struct File {
    const char* name;
    std::string content;
    bool binary;
  };
  const File files[] = {
      {"text.txt", "a needle\n", false},
      {"first.bin", std::string("\0needle", 7), true},
      {"edge.bin", "needle" + std::string(probe - 7, 'x') + std::string(1, '\0'), true},
      {"past.txt", "needle" + std::string(probe - 6, 'x') + std::string(1, '\0'), false},
      {"late.bin", std::string(1, '\0') + std::string(probe + 100, 'y') + "needle", true},
      {"nohit.bin", std::string("\0nothing", 8), true},
  };
  std::size_t binaryWithHits = 0;
  std::size_t binary = 0;
  for (const File& file : files) {
    binary += file.binary;
    binaryWithHits += file.binary && file.content.find("needle") != std::string::npos;
  }
  for (const std::size_t block : {std::size_t{1}, probe - 1, probe, probe + 1, kDefaultBlockSize}) {
    for (const unsigned jobs : {1u, 3u}) {
      for (const bool groupCommit : {false, true}) {
        for (const bool skip : {false, true}) {
          const std::string row = "block " + std::to_string(block) + ", jobs " +
                                  std::to_string(jobs) + (groupCommit ? ", grouped" : "") +
                                  (skip ? ", skipping" : "");
          TempTree tree;
          for (const File& file : files) tree.Write(file.name, file.content);
          RunRequest request;
          request.FindText = "needle";
          request.ReplaceText = "pin";
          request.StartDirectory = tree.Path() + "/";
          request.SkipBinary = skip;
          DirectoryListing top;
          ASSERT_TRUE(top.Open(request.StartDirectory));
          SharedProgress progress;
          RunOptions run;
          run.Jobs = jobs;
          run.BlockSize = block;
          run.Progress = &progress;
          run.GroupCommit = groupCommit;
          RecordingSink sink;
          std::atomic<bool> running{true};
          const RunProgress totals = PerformRun(request, top, running, sink, run);
          const RunProgress shared = progress.Snapshot();
          EXPECT_TRUE(sink.Failed().empty()) << row;
          EXPECT_EQ(totals.BinaryPassedOver, skip ? binary : 0u) << row;
          EXPECT_EQ(totals.BinaryChanged, skip ? 0u : binaryWithHits) << row;
          EXPECT_EQ(shared.BinaryPassedOver, totals.BinaryPassedOver) << row;
          EXPECT_EQ(shared.BinaryChanged, totals.BinaryChanged) << row;
          EXPECT_EQ(totals.FilesSearched, std::size(files) - (skip ? binary : 0u)) << row;
          for (const File& file : files) {
            const bool hit = file.content.find("needle") != std::string::npos;
            const bool changed = tree.Read(file.name) != file.content;
            EXPECT_EQ(changed, hit && !(skip && file.binary)) << row << ": " << file.name;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillfen::testing
