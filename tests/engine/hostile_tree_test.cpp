// The walk over hostile trees and under low limits: directories that cannot be opened or
// listed, descriptors running short, a tree 10,000 levels deep, version-control records,
// excluded directories, pseudo file systems and a directory reached twice.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "test_tree.h"

namespace quillfen::test {
namespace {

const std::string kDriver = QUILLFEN_ENGINE_DRIVER;

std::set<std::string> Relative(const TempTree& tree, const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const std::string& path : paths) out.insert(path.substr(tree.Path().size()));
  return out;
}

// The lines of a driver's output, without their line ends.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end - begin));
    begin = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string FailureLines(const TempTree& tree, const RecordingSink& sink) {
  std::string text;
  for (const auto& [path, reason] : sink.Failed) {
    text += path.substr(tree.Path().size()) + ": " + reason + "\n";
  }
  return text;
}

std::string Join(const std::set<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// ---------------------------------------------------------------------------------------
// Failures injected into the system calls that open and read a subdirectory.

struct ListingFault {
  const char* Name;
  const char* Traced;  // strace -P: the calls on this directory of the tree
  const char* Inject;  // strace's -e inject= argument
  const char* Walk;    // the failure lines of the one-thread walk
  const char* Jobs;    // those of the parallel runner
  std::set<std::string> WalkListed;
  std::set<std::string> JobsListed;
};

TEST(HostileTree, InjectedDirectoryFailuresAreReportedAndTheWalkGoesOn) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  const std::set<std::string> beside = {"a/f", "z/k"};
  const std::set<std::string> all = {"a/f", "p/sub/deep/h", "p/sub/g", "z/k"};
  const ListingFault cases[] = {
      {"EACCES opening a subdirectory", "p", "openat:error=EACCES", "p/sub/\tPermission denied\n",
       "p/sub/\tPermission denied\n", beside, beside},
      {"ENAMETOOLONG opening a subdirectory", "p", "openat:error=ENAMETOOLONG",
       "p/sub/\tFile name too long\n", "p/sub/\tFile name too long\n", beside, beside},
      {"EIO on the first read of a listing", "p/sub", "getdents64:error=EIO",
       "p/sub/\tInput/output error\n", "p/sub/\tInput/output error\n", beside, beside},
      // The first read gives every entry; the one that would find the end fails. The
      // one-thread walk has processed the entries by then; the parallel runner has
      // queued the subdirectory but not yet walked the files.
      {"EIO at the end of a listing",
       "p/sub",
       "getdents64:error=EIO:when=2",
       "p/sub/\tInput/output error\n",
       "p/sub/\tInput/output error\n",
       all,
       {"a/f", "p/sub/deep/h", "z/k"}},
      // Out of descriptors once: the one-thread walk gives back an ancestor's listing,
      // opens the directory and reopens the ancestor later, losing nothing.
      {"EMFILE once opening a subdirectory", "p", "openat:error=EMFILE:when=1", "",
       "p/sub/\tToo many open files\n", all, beside},
  };
  for (const bool parallel : {false, true}) {
    for (const ListingFault& c : cases) {
      const std::string where = std::string(c.Name) + (parallel ? ", parallel" : ", one thread");
      TempTree tree;
      for (const char* file : {"a/f", "p/sub/g", "p/sub/deep/h", "z/k"}) tree.File(file, "hit");
      std::vector<std::string> command = {strace, "-f",
                                          "-o",   "/dev/null",
                                          "-E",   "ASAN_OPTIONS=detect_leaks=0",
                                          "-P",   tree / c.Traced,
                                          "-e",   std::string("inject=") + c.Inject,
                                          kDriver};
      if (parallel) command.insert(command.end(), {"--jobs", "3"});
      command.insert(command.end(), {"--find-only", "hit", "-", tree.Path()});
      std::string out;
      EXPECT_EQ(RunProgram(command, out), 0) << where;
      std::string failed;
      std::set<std::string> listed;
      for (const std::string& line : LinesOf(out)) {
        if (line.rfind("listed\t", 0) == 0) {
          listed.insert(line.substr(7 + tree.Path().size()));
        } else if (line.rfind("failed\t", 0) == 0) {
          failed += line.substr(7 + tree.Path().size()) + "\n";
        }
      }
      EXPECT_EQ(failed, parallel ? c.Jobs : c.Walk) << where;
      EXPECT_EQ(listed, parallel ? c.JobsListed : c.WalkListed) << where;
    }
  }
}

// Each directory is read once by the parallel runner, though it is walked twice (for its
// subdirectories, then for its files): every listing ends with one read that gives
// nothing, so the reads are at most twice the directories, and the files are all found.
TEST(HostileTree, TheParallelRunnerReadsEachDirectoryOnce) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  TempTree tree;
  std::set<std::string> files;
  std::size_t directories = 1;
  for (int d = 0; d < 12; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    ++directories;
    for (int f = 0; f < 6; ++f) files.insert(dir + "f" + std::to_string(f));
    files.insert(dir + "s/g");
  }
  directories += 12;  // the s/ below each
  for (const std::string& file : files) tree.File(file, "hit");
  TempTree traces;
  const std::string trace = traces / "trace";
  std::string out;
  ASSERT_EQ(RunProgram({strace, "-f", "-qq", "-y", "-o", trace, "-e", "trace=getdents64", "-E",
                        "ASAN_OPTIONS=detect_leaks=0", kDriver, "--jobs", "4", "--find-only", "hit",
                        "-", tree.Path()},
                       out),
            0);
  std::set<std::string> listed;
  for (const std::string& line : LinesOf(out)) {
    if (line.rfind("listed\t", 0) == 0) listed.insert(line.substr(7 + tree.Path().size()));
  }
  EXPECT_EQ(listed, files);
  std::string calls;
  ASSERT_TRUE(test_support::ReadFile(trace, calls));
  std::size_t reads = 0;
  // Those of the tree's directories (-y names each call's directory), not the runner's
  // look at its own descriptors.
  for (std::size_t at = calls.find("getdents64("); at != std::string::npos;
       at = calls.find("getdents64(", at + 1)) {
    const std::size_t name = calls.find('<', at);
    reads +=
        name != std::string::npos && calls.compare(name + 1, tree.Path().size() - 1, tree.Path(), 0,
                                                   tree.Path().size() - 1) == 0;
  }
  EXPECT_GT(reads, directories);
  EXPECT_LE(reads, 2 * directories) << calls;
}

// ---------------------------------------------------------------------------------------
// Few descriptors: a limit that cannot be raised, in a child process.

// The descriptors open in this process.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    --count;  // the listing's own
  }
  return count;
}

bool LimitDescriptors(int spare) {
  const rlim_t limit = static_cast<rlim_t>(OpenDescriptors() + spare);
  const rlimit both = {limit, limit};
  return setrlimit(RLIMIT_NOFILE, &both) == 0;
}

// Every file of the tree is listed, or reported itself or by a directory above it.
std::string Unaccounted(const TempTree& tree, const std::vector<std::string>& files,
                        const RecordingSink& sink) {
  std::set<std::string> listed(sink.Listed.begin(), sink.Listed.end());
  std::string missing;
  for (const std::string& file : files) {
    const std::string path = tree / file;
    if (listed.count(path) != 0) continue;
    bool reported = false;
    for (const auto& [failed, reason] : sink.Failed) {
      reported = reported || path == failed ||
                 (failed.back() == '/' && path.compare(0, failed.size(), failed) == 0);
    }
    if (!reported) missing += file + "\n";
  }
  return missing;
}

TEST(HostileTree, FewDescriptorsLoseNoFileSilently) {
  TempTree tree;
  std::vector<std::string> files;
  // A chain 40 levels deep with a file at each level, beside 8 directories of 5 files.
  std::string chain;
  for (int level = 0; level < 40; ++level) {
    chain += "c" + std::to_string(level) + "/";
    files.push_back(chain + "f.txt");
  }
  for (int d = 0; d < 8; ++d) {
    for (int f = 0; f < 5; ++f) files.push_back("w" + std::to_string(d) + "/f" + std::to_string(f));
  }
  for (const std::string& file : files) tree.File(file, "hit");

  struct LowLimit {
    unsigned Jobs;
    int Spare;  // descriptors free beyond those open
  };
  // One thread with 12 descriptors walks the whole chain by closing and reopening
  // ancestors; a run asked for fifteen jobs takes as many as the descriptors allow, and
  // so processes every file too.
  for (const LowLimit& low :
       {LowLimit{1, 12}, LowLimit{15, 12}, LowLimit{15, 40}, LowLimit{4, 20}, LowLimit{15, 100}}) {
    const std::string where =
        "jobs " + std::to_string(low.Jobs) + ", spare " + std::to_string(low.Spare);
#ifdef QUILLFEN_SANITIZED
    if (low.Jobs > 1) continue;  // see tests/engine/CMakeLists.txt
#endif
    bool ok = false;
    const std::string out = InChild(
        [&] { return LimitDescriptors(low.Spare); },
        [&] {
          RecordingSink sink;
          if (!RunScan(tree.Path(), "hit", "hit", sink, {.OnlyFinding = true, .Jobs = low.Jobs}))
            return std::string("no start\n");
          return Unaccounted(tree, files, sink) + FailureLines(tree, sink);
        },
        ok);
    EXPECT_TRUE(ok) << where;
    EXPECT_EQ(out, "") << where;
  }
}

// ---------------------------------------------------------------------------------------
// Deeper than the listings the walk holds open: the levels it closed and reopened on the
// way back up go on where they stood, in the same order as a plain recursive walk.

TEST(HostileTree, LevelsClosedAndReopenedKeepTheListingOrder) {
  TempTree tree;
  // 150 levels; at each, files and a side directory made before and after the next
  // level, so that entries come both before and after the way down.
  std::string level;
  for (int depth = 0; depth < 150; ++depth) {
    tree.File(level + "a" + std::to_string(depth) + ".txt", "hit");
    if (depth % 3 == 0) tree.File(level + "side/s.txt", "hit");
    tree.Dir(level + "d");
    tree.File(level + "z" + std::to_string(depth) + ".txt", "hit");
    if (depth % 3 == 1) tree.File(level + "wide/w.txt", "hit");
    level += "d/";
  }
  std::vector<std::string> files, directories;
  ReferenceWalk(tree.Path(), files, directories);
  ASSERT_EQ(files.size(), 400u);
  // With descriptors to spare, and with so few that the walk closes more levels.
  for (const int spare : {0, 14}) {
    SCOPED_TRACE("spare descriptors " + std::to_string(spare));
    bool ok = false;
    const std::string out = InChild([&] { return spare == 0 || LimitDescriptors(spare); },
                                    [&] {
                                      RecordingSink sink;
                                      RunScan(tree.Path(), "hit", "", sink, {.OnlyFinding = true});
                                      std::string text = FailureLines(tree, sink);
                                      if (sink.Listed != files) text += "files out of order\n";
                                      if (sink.Entered != directories) {
                                        text += "directories out of order\n";
                                      }
                                      return text;
                                    },
                                    ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, "");
  }
}

// A subtree removed while the walk is deep inside it, up to a level whose listing the
// walk had closed: the levels that are gone are passed over, and the walk goes on with
// every entry that is left, after the removed one too.
TEST(HostileTree, ASubtreeRemovedUnderTheWalkLosesNothingThatIsLeft) {
  for (const int removedFrom : {30, 95}) {
    SCOPED_TRACE("removed from level " + std::to_string(removedFrom));
    TempTree tree;
    std::string level;
    std::vector<std::string> kept;
    for (int depth = 0; depth < 120; ++depth) {
      tree.File(level + "a.txt", "hit");
      tree.Dir(level + "d");
      tree.File(level + "z.txt", "hit");
      tree.File(level + "side/s.txt", "hit");
      if (depth < removedFrom) {
        for (const char* name : {"a.txt", "z.txt", "side/s.txt"}) kept.push_back(level + name);
      }
      level += "d/";
    }
    std::string removed;
    for (int depth = 0; depth < removedFrom; ++depth) removed += "d/";

    struct RemovingSink : RecordingSink {
      std::string Trigger, Removed;
      void DirectoryEntered(const std::string& path) override {
        RecordingSink::DirectoryEntered(path);
        if (path == Trigger) std::filesystem::remove_all(Removed);
      }
    } sink;
    sink.Trigger = tree.Path() + level.substr(0, 100 * 2);
    sink.Removed = tree / removed;
    ASSERT_TRUE(RunScan(tree.Path(), "hit", "", sink, {.OnlyFinding = true}));
    // What the listings had read before the removal is reported as vanished, as a file
    // removed during a run is; nothing outside the removed subtree.
    for (const auto& [path, reason] : sink.Failed) {
      EXPECT_EQ(path.rfind(sink.Removed, 0), 0u) << path;
      EXPECT_EQ(reason, "No such file or directory") << path;
    }
    const std::set<std::string> listed = Relative(tree, sink.Listed);
    for (const std::string& file : kept) EXPECT_EQ(listed.count(file), 1u) << file;
    EXPECT_FALSE(Exists(tree / removed));
  }
}

// ---------------------------------------------------------------------------------------
// A tree 10,000 levels deep of 255-byte names: 2.5 MB of path at the bottom.

constexpr int kDeepLevels = 10000;
const std::string kLongName(255, 'd');

// Makes the chain below `top` with mkdirat and openat (the path is far beyond PATH_MAX),
// with a file "hit.txt" at the level `fileLevel` and at the bottom.
bool MakeChain(const std::string& top, int fileLevel) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= kDeepLevels && fd >= 0; ++level) {
    if (mkdirat(fd, kLongName.c_str(), 0755) != 0) return false;
    const int child = openat(fd, kLongName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = child;
    if (fd >= 0 && (level == fileLevel || level == kDeepLevels)) {
      const int file = openat(fd, "hit.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const bool written = file >= 0 && write(file, "hit", 3) == 3;
      if (file >= 0) close(file);
      if (!written) return false;
    }
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Takes the chain apart from the top, one level at a time: the level below moves up in
// place of the one removed, so no path gets long and no descriptor stays open.
void RemoveChain(const std::string& top) {
  const int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string below = kLongName + "/" + kLongName;
  const std::string file = kLongName + "/hit.txt";
  for (int level = 0; level < kDeepLevels + 1; ++level) {
    unlinkat(fd, file.c_str(), 0);
    const bool more = renameat(fd, below.c_str(), fd, "next") == 0;
    unlinkat(fd, kLongName.c_str(), AT_REMOVEDIR);
    if (!more) break;
    renameat(fd, "next", fd, kLongName.c_str());
  }
  close(fd);
}

// Counts without keeping the paths, which are megabytes long down there.
struct CountingSink : RunSink {
  std::size_t Entered = 0;
  std::size_t LongestPath = 0;
  std::vector<std::size_t> ListedLengths;
  std::vector<std::string> Failed;
  void DirectoryEntered(const std::string& path) override {
    ++Entered;
    LongestPath = std::max(LongestPath, path.size());
  }
  void FileListed(const std::string& path) override { ListedLengths.push_back(path.size()); }
  void FileFailed(const std::string& path, const std::string& reason) override {
    Failed.push_back(path.substr(0, 80) + ": " + reason);
  }
};

struct DeepRun {
  const std::string* Top;
  unsigned Jobs;
  const char* Find;
  const char* Replace;
  std::string Result;
};

void* RunDeep(void* argument) {
  auto* run = static_cast<DeepRun*>(argument);
  RunRequest request;
  request.FindText = run->Find;
  request.ReplaceText = run->Replace;
  request.StartDirectory = *run->Top;
  std::atomic<bool> running{true};
  CountingSink sink;
  DirectoryListing search;
  if (!search.Open(request.StartDirectory)) {
    run->Result = "no start";
    return nullptr;
  }
  RunOptions options;
  options.Jobs = run->Jobs;
  const RunProgress totals = PerformRun(request, search, running, sink, options);
  std::string text = "entered " + std::to_string(sink.Entered) + ", longest " +
                     std::to_string(sink.LongestPath) + ", listed";
  for (const std::size_t length : sink.ListedLengths) text += " " + std::to_string(length);
  for (const std::string& failed : sink.Failed) text += "\nfailed " + failed;
  text += "\nchanged " + std::to_string(totals.FilesListed);
  run->Result = text;
  return nullptr;
}

long MaxResidentKiB() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(HostileTree, TenThousandLevelsInBoundedMemoryAndStack) {
  TempTree tree;
  ASSERT_TRUE(MakeChain(tree.Path(), 5000));
  const std::size_t level = kLongName.size() + 1;
  const std::string expected = "entered " + std::to_string(kDeepLevels + 1) + ", longest " +
                               std::to_string(tree.Path().size() + kDeepLevels * level) +
                               ", listed";
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    // Each run changes the files back.
    const char* find = jobs == 1 ? "hit" : "HIT";
    const char* replace = jobs == 1 ? "HIT" : "hit";
    bool ok = false;
    const std::string out =
        InChild([] { return true; },
                [&] {
                  const long before = MaxResidentKiB();
                  // The walk on a thread of 512 KiB of stack: a recursion over 10,000 levels
                  // would not fit.
                  DeepRun run{&tree.Path(), jobs, find, replace, {}};
                  pthread_attr_t attributes;
                  pthread_attr_init(&attributes);
                  pthread_attr_setstacksize(&attributes, 512 * 1024);
                  pthread_t thread;
                  if (pthread_create(&thread, &attributes, RunDeep, &run) != 0)
                    return std::string("no thread");
                  pthread_join(thread, nullptr);
                  pthread_attr_destroy(&attributes);
                  // A copy of the path per level would take 12 GB; the path itself is 2.5 MB.
                  const long grown = MaxResidentKiB() - before;
                  return run.Result +
                         (grown < 512 * 1024 ? "" : "\ngrew " + std::to_string(grown) + " KiB");
                },
                ok);
    EXPECT_TRUE(ok) << "the child crashed";
    const std::string middle = std::to_string(tree.Path().size() + 5000 * level + 7);
    const std::string bottom = std::to_string(tree.Path().size() + kDeepLevels * level + 7);
    // Which file comes first depends on the listing order and the threads.
    EXPECT_TRUE(out == expected + " " + middle + " " + bottom + "\nchanged 2" ||
                out == expected + " " + bottom + " " + middle + "\nchanged 2")
        << out;
  }
  RemoveChain(tree.Path());
}

// ---------------------------------------------------------------------------------------
// Version-control records and excluded directories are never entered.

TEST(HostileTree, VersionControlRecordsAreNeverEntered) {
  const std::vector<std::string> records = {
      ".git/HEAD",    ".git/refs/heads/main", ".hg/store",
      ".svn/entries", ".bzr/branch-format",   "_darcs/format",
      "CVS/Entries",  "sub/.git/config",      "sub/deep/CVS/Root"};
  const std::vector<std::string> walked = {"a.txt",     "sub/b.txt",   ".github/c.txt", "cvs/d.txt",
                                           "git/e.txt", ".gitx/f.txt", "sub/deep/g.txt"};
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    TempTree tree;
    std::map<std::string, ino_t> inodes;
    for (const std::string& file : records) {
      tree.File(file, "hit main");
      inodes[file] = StatOf(tree / file).st_ino;
    }
    for (const std::string& file : walked) tree.File(file, "hit main");
    RecordingSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "main", "trunk", sink, {.Jobs = jobs}));
    EXPECT_EQ(Relative(tree, sink.Listed), std::set<std::string>(walked.begin(), walked.end()));
    EXPECT_EQ(FailureLines(tree, sink), "");
    for (const std::string& file : records) {
      EXPECT_EQ(ReadAll(tree / file), "hit main") << file;
      EXPECT_EQ(StatOf(tree / file).st_ino, inodes[file]) << file;
    }
    for (const std::string& file : walked) EXPECT_EQ(ReadAll(tree / file), "hit trunk") << file;
  }
}

// Not even opened: records nobody may list would be reported if the walk tried.
TEST(HostileTree, VersionControlRecordsAreNotEvenOpened) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to act as a second user";
  for (const unsigned jobs : {1u, 4u}) {
    TempTree tree;
    tree.File("a.txt", "hit");
    for (const char* record : {".git", ".hg", ".svn", ".bzr", "_darcs", "CVS"}) {
      tree.File(std::string(record) + "/x", "hit");
      tree.Dir(record, 0);
    }
    tree.File("locked/y", "hit");
    tree.Dir("locked", 0);  // the control: this one is reported
    bool ok = false;
    const std::string out = AsNobody(
        [&] {
          RecordingSink sink;
          RunScan(tree.Path(), "hit", "", sink, {.OnlyFinding = true, .Jobs = jobs});
          return Join(Relative(tree, sink.Listed)) + FailureLines(tree, sink);
        },
        ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, "a.txt\nlocked/: Permission denied\n") << "jobs " << jobs;
  }
}

TEST(HostileTree, ExcludedDirectoriesAreNotEnteredAtAnyDepth) {
  struct ExcludeCase {
    const char* Name;
    std::vector<std::string> Patterns;
    std::string Start;  // relative to the tree
    std::set<std::string> Listed;
  };
  const std::vector<std::string> files = {"top.txt",        "build/a", "x/build/b", "x/y/Build/c",
                                          "foo.tmp/d",      "node/e",  "nodes/f",   "keep/g",
                                          "keep/build.txt", "n-de/h",  "x/y/z/i"};
  const ExcludeCase cases[] = {
      {"nothing excluded",
       {},
       "",
       {"top.txt", "build/a", "x/build/b", "x/y/Build/c", "foo.tmp/d", "node/e", "nodes/f",
        "keep/g", "keep/build.txt", "n-de/h", "x/y/z/i"}},
      {"a plain name, any depth, any case",
       {"build"},
       "",
       {"top.txt", "foo.tmp/d", "node/e", "nodes/f", "keep/g", "keep/build.txt", "n-de/h",
        "x/y/z/i"}},
      {"several patterns with wildcards",
       {"*.TMP", "n?de", "[x]"},
       "",
       {"top.txt", "build/a", "nodes/f", "keep/g", "keep/build.txt"}},
      {"the starting directory itself is never matched", {"build", "x"}, "x/", {"x/y/z/i"}},
      {"a set and a star",
       {"[bk]*"},
       "",
       {"top.txt", "foo.tmp/d", "node/e", "nodes/f", "n-de/h", "x/y/z/i"}},
  };
  for (const unsigned jobs : {1u, 4u}) {
    for (const ExcludeCase& c : cases) {
      const std::string where = std::string(c.Name) + ", jobs " + std::to_string(jobs);
      TempTree tree;
      for (const std::string& file : files) tree.File(file, "hit");
      RecordingSink sink;
      ASSERT_TRUE(RunScan(tree / c.Start, "hit", "", sink,
                          {.OnlyFinding = true, .Jobs = jobs, .ExcludedDirectories = c.Patterns}))
          << where;
      EXPECT_EQ(Relative(tree, sink.Listed), c.Listed) << where;
      EXPECT_TRUE(sink.Failed.empty()) << where;
    }
  }
}

// The journal's folder below the start, there before the run or made when it begins
// (the first run of all makes it), is not entered; a folder of that name elsewhere is.
TEST(HostileTree, TheJournalFolderIsNotEnteredFromAbove) {
  struct JournalCase {
    unsigned Jobs;
    bool MadeDuringTheRun;
  };
  for (const JournalCase& c :
       {JournalCase{1, false}, JournalCase{4, false}, JournalCase{1, true}}) {
    const std::string where = "jobs " + std::to_string(c.Jobs) +
                              (c.MadeDuringTheRun ? ", made during the run" : ", there before");
    TempTree tree;
    tree.File("a.txt", "hit");
    tree.File("state/other/b.txt", "hit");
    tree.File("elsewhere/quillfen/c.txt", "hit");
    if (!c.MadeDuringTheRun) tree.File("state/quillfen/runs/1/original", "hit");
    struct MakingSink : RecordingSink {
      const TempTree* Tree = nullptr;
      bool Make = false;
      void DirectoryEntered(const std::string& path) override {
        RecordingSink::DirectoryEntered(path);
        if (Make && path == Tree->Path()) Tree->File("state/quillfen/runs/1/original", "hit");
      }
    };
    bool ok = false;
    const std::string out =
        InChild([&] { return setenv("XDG_STATE_HOME", (tree / "state").c_str(), 1) == 0; },
                [&] {
                  MakingSink sink;
                  sink.Tree = &tree;
                  sink.Make = c.MadeDuringTheRun;
                  RunScan(tree.Path(), "hit", "", sink, {.OnlyFinding = true, .Jobs = c.Jobs});
                  return Join(Relative(tree, sink.Listed)) + FailureLines(tree, sink);
                },
                ok);
    ASSERT_TRUE(ok) << where;
    EXPECT_EQ(out, "a.txt\nelsewhere/quillfen/c.txt\nstate/other/b.txt\n") << where;
  }
}

// ---------------------------------------------------------------------------------------
// Mounts inside the tree: a directory bound a second time (the parallel runner walks it
// once), and a pseudo file system.

TEST(HostileTree, ADirectoryReachedTwiceIsWalkedOnceAndPseudoFileSystemsAreReported) {
  if (!IsRoot()) GTEST_SKIP() << "needs root and a mount namespace of its own";
  TempTree tree;
  std::vector<std::string> shared;
  for (int i = 0; i < 200; ++i) {
    shared.push_back("a/b/f" + std::to_string(i));
    tree.File(shared.back(), "hit");
  }
  tree.File("a/top.txt", "hit");
  tree.Dir("c");
  tree.Dir("proc");
  for (const bool onlyFinding : {true, false}) {
    for (const unsigned jobs : {1u, 4u, 15u}) {
      // One thread lists a file under both names when only finding; when replacing, the
      // second name shows the file it already rewrote, which is passed over.
      if (onlyFinding && jobs == 1) continue;
      const std::string where =
          std::string(onlyFinding ? "finding" : "replacing") + ", jobs " + std::to_string(jobs);
      for (const std::string& file : shared) tree.File(file, "hit");
      bool ok = false;
      const std::string out = InChild(
          [&] {
            return unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount((tree / "a/b").c_str(), (tree / "c").c_str(), nullptr, MS_BIND, nullptr) ==
                       0 &&
                   mount("proc", (tree / "proc").c_str(), "proc", 0, nullptr) == 0;
          },
          [&] {
            RecordingSink sink;
            RunScan(tree.Path(), "hit", "hit!", sink, {.OnlyFinding = onlyFinding, .Jobs = jobs});
            // Each shared file under one name or the other, exactly once.
            std::map<std::string, int> times;
            for (const std::string& path : sink.Listed) {
              const std::string relative = path.substr(tree.Path().size());
              const std::size_t slash = relative.rfind('/');
              ++times[relative.substr(slash + 1)];
            }
            std::string text;
            for (const auto& [name, count] : times) {
              if (count != 1) text += name + " listed " + std::to_string(count) + " times\n";
            }
            text += "listed " + std::to_string(sink.Listed.size()) + "\n";
            text += FailureLines(tree, sink);
            if (!onlyFinding) {
              for (const std::string& file : shared) {
                if (ReadAll(tree / file) != "hit!")
                  text += file + ": " + ReadAll(tree / file) + "\n";
              }
            }
            return text;
          },
          ok);
      ASSERT_TRUE(ok) << where;
      EXPECT_EQ(out, "listed 201\nproc/: not searched: a pseudo file system (proc)\n") << where;
    }
  }
}

// A bind mount of the tree inside itself: every directory is its own descendant. The
// walk ends, and lists each file once.
TEST(HostileTree, ATreeMountedInsideItselfIsWalkedOnce) {
  if (!IsRoot()) GTEST_SKIP() << "needs root and a mount namespace of its own";
  TempTree tree;
  for (const char* file : {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "z/d.txt"}) {
    tree.File(file, "hit");
  }
  tree.Dir("sub/deeper/loop");
  for (const unsigned jobs : {1u, 4u}) {
    bool ok = false;
    const std::string out = InChild(
        [&] {
          return unshare(CLONE_NEWNS) == 0 &&
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount(tree.Path().c_str(), (tree / "sub/deeper/loop").c_str(), nullptr, MS_BIND,
                       nullptr) == 0;
        },
        [&] {
          RecordingSink sink;
          RunScan(tree.Path(), "hit", "", sink, {.OnlyFinding = true, .Jobs = jobs});
          std::vector<std::string> listed;
          for (const std::string& path : sink.Listed)
            listed.push_back(path.substr(tree.Path().size()));
          std::sort(listed.begin(), listed.end());
          std::string text;
          for (const std::string& path : listed) text += path + "\n";
          return text + FailureLines(tree, sink);
        },
        ok);
    ASSERT_TRUE(ok) << "jobs " << jobs;
    EXPECT_EQ(out, "a.txt\nsub/b.txt\nsub/deeper/c.txt\nz/d.txt\n") << "jobs " << jobs;
  }
}

}  // namespace
}  // namespace quillfen::test
