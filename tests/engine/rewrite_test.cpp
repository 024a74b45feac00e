// The file rewrite's cases, each at every interesting read size.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "block_model.h"
#include "test_tree.h"

namespace quillfen::test {
namespace {

std::vector<std::size_t> ReadSizes(std::size_t m) {
  std::vector<std::size_t> sizes = {1, 2, m, m + 1, kDefaultBlockSize};
  if (m > 1) sizes.push_back(m - 1);
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

struct Case {
  const char* Name;
  std::string Content;
  std::string Find;
  std::string Replace;
  std::string Expected;
  bool Listed;
};

const std::string kBinary = std::string("\0\x80\xff", 3) + "ab" + std::string("\0\xfe", 2);

const Case kCases[] = {
    {"empty file", "", "abc", "X", "", false},
    {"shorter than the find text", "ab", "abc", "X", "ab", false},
    {"short tail that begins the find text", "xyab", "abc", "X", "xyab", false},
    {"at the very beginning", "abcxyz", "abc", "X", "Xxyz", true},
    {"at the very end", "xyzabc", "abc", "X", "xyzX", true},
    {"filling the whole file", "abc", "abc", "X", "X", true},
    {"aa in aaaa", "aaaa", "aa", "R", "RR", true},
    {"aa in aaa", "aaa", "aa", "R", "Ra", true},
    {"straddling a read boundary", "xabcab", "abc", "X", "xXab", true},
    {"near miss then a real one", "aaab", "aab", "R", "aR", true},
    {"empty replace deletes", "a-b-c-", "-", "", "abc", true},
    {"replace holding the find text", "banana", "a", "aa", "baanaanaa", true},
    {"case matters", "ABC abc Abc", "abc", "X", "ABC X Abc", true},
    {"line ends are bytes", "a\r\nb\nc\r\n", "\r\n", "\n", "a\nb\nc\n", true},
    {"other bytes kept", kBinary + "ab" + kBinary, "ab", "Z",
     kBinary.substr(0, 3) + "Z" + kBinary.substr(5) + "Z" + kBinary.substr(0, 3) + "Z" +
         kBinary.substr(5),
     true},
    {"zero byte in the find text", std::string("x\0y\0y", 5), std::string("\0y", 2), "-", "x--",
     true},
    {"longer replace", "one two one", "one", "three", "three two three", true},
    {"many occurrences", std::string(1000, 'q'), "q", "", "", true},
};

TEST(RewriteFile, GivesTheBlockAlgorithmsBytesAtEveryReadSize) {
  for (const Case& c : kCases) {
    // The table itself is checked against the model, so that both agree.
    ASSERT_EQ(ModelRewrite(c.Content, c.Find, c.Replace, false).Output, c.Expected) << c.Name;
    for (std::size_t size : ReadSizes(c.Find.size())) {
      TempTree tree;
      tree.File("f", c.Content);
      const struct stat before = StatOf(tree / "f");
      RecordingSink sink;
      RunRewrite(tree.Path(), "f", c.Find, c.Replace, sink, {.BlockSize = size});
      const std::string where = std::string(c.Name) + ", read size " + std::to_string(size);
      EXPECT_EQ(ReadAll(tree / "f"), c.Expected) << where;
      EXPECT_TRUE(sink.Failed.empty()) << where;
      EXPECT_EQ(sink.Listed,
                c.Listed ? std::vector<std::string>{tree / "f"} : std::vector<std::string>{})
          << where;
      EXPECT_EQ(Names(tree.Path()), std::vector<std::string>{"f"}) << where << ": work file left";
      const struct stat after = StatOf(tree / "f");
      if (!c.Listed) {
        EXPECT_EQ(after.st_ino, before.st_ino) << where << ": a file without hits was written";
      }
    }
  }
}

// Only finding lists each file that holds the find text, and a counting run reports it
// with as many occurrences as the replace above replaced (the model's count, which the
// first test ties to the replaced content), at every read size; neither ever writes.
TEST(RewriteFile, OnlyFindingAndCountingReadEveryCaseAndNeverWrite) {
  struct Mode {
    const char* Name;
    bool CountOnly;
  };
  const Mode modes[] = {{"only finding", false}, {"counting", true}};
  for (const Mode& mode : modes) {
    for (const Case& c : kCases) {
      const int expected = ModelRewrite(c.Content, c.Find, c.Replace, false).HitCount;
      ASSERT_EQ(expected > 0, c.Listed) << c.Name;
      for (std::size_t size : ReadSizes(c.Find.size())) {
        TempTree tree;
        tree.File("f", c.Content);
        const struct stat before = StatOf(tree / "f");
        RecordingSink sink;
        RunRewrite(tree.Path(), "f", c.Find, c.Replace, sink,
                   {.OnlyFinding = true, .CountOnly = mode.CountOnly, .BlockSize = size});
        const std::string where = std::string(mode.Name) + ", " + c.Name + ", read size " +
                                  std::to_string(size);
        if (mode.CountOnly) {
          using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
          const Counts counted =
              c.Listed ? Counts{{tree / "f", static_cast<std::uint64_t>(expected)}} : Counts{};
          EXPECT_EQ(sink.Counted, counted) << where;
          EXPECT_TRUE(sink.Listed.empty()) << where;
        } else {
          EXPECT_EQ(sink.Listed.size(), c.Listed ? 1u : 0u) << where;
          EXPECT_TRUE(sink.Counted.empty()) << where;
        }
        EXPECT_TRUE(sink.Failed.empty()) << where;
        EXPECT_EQ(ReadAll(tree / "f"), c.Content) << where;
        const struct stat after = StatOf(tree / "f");
        EXPECT_EQ(after.st_ino, before.st_ino) << where;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << where;
        EXPECT_EQ(Names(tree.Path()), std::vector<std::string>{"f"}) << where;
      }
    }
  }
}

// The parallel runner passes the counts on, one per file, and a read-only file is counted
// like any other (nothing is written).
TEST(RewriteFile, CountingThroughTheParallelRunner) {
  TempTree tree;
  tree.File("a", "x-x-x");
  tree.File("sub/b", "xx");
  tree.File("sub/c", "none");
  tree.File("sub/deeper/d", std::string(70000, 'x'), 0444);
  for (const unsigned jobs : {1u, 3u}) {
    RecordingSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "x", "y", sink,
                        {.OnlyFinding = true, .CountOnly = true, .BlockSize = 4096, .Jobs = jobs}));
    std::sort(sink.Counted.begin(), sink.Counted.end());
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {tree / "a", 3}, {tree / "sub/b", 2}, {tree / "sub/deeper/d", 70000}};
    EXPECT_EQ(sink.Counted, expected) << jobs << " jobs";
    EXPECT_TRUE(sink.Listed.empty());
    EXPECT_TRUE(sink.Failed.empty());
  }
  EXPECT_EQ(ReadAll(tree / "a"), "x-x-x");
}

TEST(RewriteFile, OnlyFindingStopsReadingAtTheFirstOccurrence) {
  TempTree tree;
  tree.File("f", "abc" + std::string(100000, '.') + "abc");
  RecordingSink sink;
  RunRequest request;
  request.FindText = "abc";
  request.OnlyFinding = true;
  std::atomic<bool> running{true};
  DirectoryListing search;
  ASSERT_TRUE(search.Open(tree.Path()));
  RunContext context(running, sink);
  context.BlockSize = 16;
  RewriteFile(request, tree.Path(), search, "f", context);
  EXPECT_EQ(sink.Listed.size(), 1u);
  EXPECT_EQ(context.Progress.BytesRead, 16u);
  EXPECT_EQ(sink.Pumps, 1);  // one pump per block read
}

// Only finding reads the start of a file in a short first read (shorter still after a
// file whose hit came in its first read; a whole block after a file without the text),
// then whole blocks: a hit is found wherever it lies against those reads, a text cut by
// their ends is no hit, and a large file with an early hit is read no further than its
// first read.
TEST(RewriteFile, OnlyFindingFindsAHitAcrossEveryReadBoundary) {
  struct Boundary {
    std::size_t At;  // where "needle" begins
    bool Whole;      // false: only "needl" is there
  };
  const Boundary cases[] = {{0, true},      {4090, true},
                            {4093, false},  {4096, true},
                            {16378, true},  {16381, false},
                            {16384, true},  {16384 + kDefaultBlockSize - 3, true},
                            {300000, true}, {4096 + 16384 - 2, true}};
  struct Before {
    const char* Name;
    std::string Text;
    bool Listed;
  };
  const Before befores[] = {
      {"after an early hit", "needle" + std::string(1 << 20, '.'), true},
      {"after a late hit", std::string(100000, '.') + "needle", true},
      {"after a file without one", "nothing", false}};
  for (const Before& before : befores) {
    for (const Boundary& row : cases) {
      SCOPED_TRACE("at " + std::to_string(row.At) + (row.Whole ? "" : ", cut") + ", " +
                   before.Name);
      TempTree tree;
      tree.File("before", before.Text);
      tree.File("f", std::string(row.At, '.') + (row.Whole ? "needle" : "needl") +
                         std::string(1000, '.'));
      RecordingSink sink;
      RunRequest request;
      request.FindText = "needle";
      request.OnlyFinding = true;
      std::atomic<bool> running{true};
      DirectoryListing search;
      ASSERT_TRUE(search.Open(tree.Path()));
      RunContext context(running, sink);
      RewriteFile(request, tree.Path(), search, "before", context);
      ASSERT_EQ(sink.Listed.size(), before.Listed ? 1u : 0u);
      if (before.Text.size() > (1u << 20)) {
        EXPECT_LE(context.Progress.BytesRead, 16u * 1024);
      }
      RewriteFile(request, tree.Path(), search, "f", context);
      EXPECT_EQ(sink.Listed.size(), (before.Listed ? 1u : 0u) + (row.Whole ? 1u : 0u));
      EXPECT_TRUE(sink.Failed.empty());
    }
  }
}

// A rare text: after a file without it, a file longer than the short first read but
// within a block is read in one read, not two (each of the kernel tree's 14,000 files
// over 16 KiB paid a second read when every first read was short).
TEST(RewriteFile, OnlyFindingReadsAFileInOneReadAfterAFileWithoutTheText) {
  struct Row {
    const char* Name;
    std::string Before;
    int Reads;  // of the second file, 40,000 bytes without the text
  };
  const Row rows[] = {{"after a file without the text", "nothing", 1},
                      {"after a file with an early hit", "needle", 2},
                      {"after a file with a late hit", std::string(20000, '.') + "needle", 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TempTree tree;
    tree.File("before", row.Before);
    tree.File("f", std::string(40000, '.'));
    RecordingSink sink;
    RunRequest request;
    request.FindText = "needle";
    request.OnlyFinding = true;
    std::atomic<bool> running{true};
    DirectoryListing search;
    ASSERT_TRUE(search.Open(tree.Path()));
    RunContext context(running, sink);
    RewriteFile(request, tree.Path(), search, "before", context);
    const int pumpsBefore = sink.Pumps;
    RewriteFile(request, tree.Path(), search, "f", context);
    EXPECT_EQ(sink.Pumps - pumpsBefore, row.Reads);  // one pump per block read
    EXPECT_EQ(sink.Listed.size(), row.Before == "nothing" ? 0u : 1u);
  }
}

TEST(RewriteFile, AUsersOwnWorkTmpIsKeptAndProcessed) {
  TempTree tree;
  tree.File("work.tmp", "the user's own abc");
  tree.File("f", "abc");
  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "abc", "X", sink));
  EXPECT_EQ(ReadAll(tree / "work.tmp"), "the user's own X");
  EXPECT_EQ(ReadAll(tree / "f"), "X");
  EXPECT_EQ(sink.Listed.size(), 2u);
  EXPECT_EQ(Names(tree.Path()), (std::vector<std::string>{"f", "work.tmp"}));
}

TEST(RewriteFile, NoFileIsRewrittenTwiceWhenTheReplaceHoldsTheFindText) {
  // More entries than one read of the listing holds, so that the work files made while
  // the walk goes on, and renamed files, can come up in its later reads. On a real file
  // system, since tmpfs lists no entry made after the listing began.
  const std::string prefix(48, 'n');
  constexpr int kFiles = 700;
  for (const unsigned jobs : {1u, 3u}) {
    TempTree tree(/*onDisk=*/true);
    for (int i = 0; i < kFiles; ++i) tree.File(prefix + std::to_string(i), "a");
    RecordingSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "a", "aa", sink, {.Jobs = jobs}));
    EXPECT_EQ(sink.Listed.size(), static_cast<std::size_t>(kFiles)) << "jobs " << jobs;
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_EQ(ReadAll(tree / (prefix + std::to_string(i))), "aa") << i << ", jobs " << jobs;
    }
    EXPECT_TRUE(WorkFilesIn(tree.Path()).empty()) << "jobs " << jobs;
  }
}

}  // namespace
}  // namespace quillfen::test
