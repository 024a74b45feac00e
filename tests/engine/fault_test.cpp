// Failures during a rewrite: each leaves the original byte for byte and no work file.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>

#include "test_tree.h"

namespace quillfen::test {
namespace {

const std::string kDriver = QUILLFEN_ENGINE_DRIVER;
const char kWouldWait[] = "the file is busy: reading it would wait";

struct InjectCase {
  const char* Name;
  const char* Inject;  // strace's -e inject= argument
  const char* Reason;  // what the driver must report
  const char* Traced;  // only the system calls on this file of the tree (strace -P)
};

TEST(Faults, InjectedSystemCallFailuresLeaveTheFileAsItWas) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  const InjectCase cases[] = {
      {"EIO on fsync", "fsync:error=EIO", "Input/output error", nullptr},
      {"EXDEV on rename", "rename,renameat,renameat2:error=EXDEV", "Invalid cross-device link",
       nullptr},
      {"EBUSY on rename", "rename,renameat,renameat2:error=EBUSY", "Device or resource busy",
       nullptr},
      {"ENOSPC writing the work file", "write:error=ENOSPC", "No space left on device", "work.tmp"},
      {"EIO closing the work file", "close:error=EIO", "Input/output error", "work.tmp"},
      {"EIO on the first read", "pread64:error=EIO", "Input/output error", "f"},
      // Read in blocks of 4 KiB: the work file is open when the third read fails.
      {"EIO on a later read", "pread64:error=EIO:when=3", "Input/output error", "f"},
      // A regular file that would block (a lock, a file system that does not answer) is
      // failed, never waited on; only one read fails, so a retry would succeed.
      {"EAGAIN on the first read", "pread64:error=EAGAIN:when=1", kWouldWait, "f"},
      {"EAGAIN on a later read", "pread64:error=EAGAIN:when=3", kWouldWait, "f"},
  };
  // Through the walk, through the parallel runner, and through RewriteFile alone; with
  // anonymous work files and with named ones (a row that traces the work file by its name
  // runs only with names).
  for (const bool named : {false, true}) {
    for (const char* mode : {"walk", "--jobs", "--file"}) {
      for (const InjectCase& c : cases) {
        if (!named && c.Traced != nullptr && std::string(c.Traced) == "work.tmp") continue;
        const std::string where =
            std::string(c.Name) + ", " + mode + (named ? ", named work files" : "");
        TempTree tree;
        const std::string content = "first old\n" + std::string(100000, '-') + "old\n";
        tree.File("f", content);
        std::string out;
        // The leak checker of a sanitizer build needs ptrace itself, which strace holds.
        std::vector<std::string> command = {strace,      "-f", "-o",
                                            "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
        if (c.Traced != nullptr) command.insert(command.end(), {"-P", tree / c.Traced});
        if (c.Traced != nullptr && std::string(c.Traced) == "work.tmp" &&
            mode == std::string("--jobs")) {
          // Each of the three jobs has a work name of its own.
          command.insert(command.end(), {"-P", tree / "work1.tmp", "-P", tree / "work2.tmp"});
        }
        command.insert(command.end(),
                       {"-e", std::string("inject=") + c.Inject, kDriver, "--block", "4096"});
        if (named) command.push_back("--named-work-files");
        if (mode == std::string("--jobs")) command.insert(command.end(), {mode, "3"});
        if (mode == std::string("--file")) command.insert(command.end(), {mode, "f"});
        command.insert(command.end(), {"old", "new", tree.Path()});
        const int status = RunProgram(command, out);
        EXPECT_EQ(status, 0) << where;
        EXPECT_EQ(out, "failed\t" + (tree / "f") + "\t" + c.Reason + "\n") << where;
        EXPECT_EQ(ReadAll(tree / "f"), content) << where;
        EXPECT_EQ(Names(tree.Path()), std::vector<std::string>{"f"}) << where << ": work file left";
      }
    }
  }
}

// The disk fills up under the work file: a file size limit in a child process (the
// write fails with EFBIG), and a tiny tmpfs in a private mount namespace (ENOSPC).
TEST(Faults, FullDiskLeavesTheFileAsItWas) {
  TempTree tree;
  const std::string content(200000, 'a');
  tree.File("f", content);
  bool ok = false;
  const std::string out = InChild(
      [] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {100000, 100000};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
      },
      [&] {
        RecordingSink sink;
        RunScan(tree.Path(), "a", "aa", sink);
        std::string text;
        for (const auto& [path, reason] : sink.Failed) text += path + ": " + reason + "\n";
        return text + "listed " + std::to_string(sink.Listed.size()) + "\n";
      },
      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, (tree / "f") + ": File too large\nlisted 0\n");
  EXPECT_EQ(ReadAll(tree / "f"), content);
  EXPECT_TRUE(WorkFilesIn(tree.Path()).empty());
}

TEST(Faults, FullTmpfsLeavesTheFileAsItWas) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempTree tree;
  tree.Dir("disk");
  const std::string disk = tree / "disk";
  bool ok = false;
  const std::string out = InChild(
      [&] {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") == 0;
      },
      [&] {
        const std::string content(40000, 'a');
        const std::string path = disk + "/f";
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return std::string("cannot create");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        RecordingSink sink;
        RunScan(disk + "/", "a", "aa", sink);
        std::string text;
        for (const auto& [failed, reason] : sink.Failed)
          text += failed.substr(disk.size()) + ": " + reason + "\n";
        if (ReadAll(path) != content) text += "damaged\n";
        for (const std::string& name : Names(disk + "/")) text += "left " + name + "\n";
        return text;
      },
      ok);
  if (!ok && out.empty()) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(out, "/f: No space left on device\nleft f\n");
}

TEST(Faults, AFileThatVanishesAfterTheListingIsReported) {
  TempTree tree;
  tree.File("victim", "old");
  tree.File("other", "old");
  RecordingSink sink;
  bool removed = false;
  // The listing of a small directory is read at once, so the name still comes up.
  sink.OnRepaint = [&] {
    if (!removed) removed = unlink((tree / "victim").c_str()) == 0;
  };
  ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink));
  ASSERT_TRUE(removed);
  EXPECT_EQ(sink.Failed, (std::vector<std::pair<std::string, std::string>>{
                             {tree / "victim", "No such file or directory"}}));
  EXPECT_EQ(sink.Listed, std::vector<std::string>{tree / "other"});
  EXPECT_EQ(Names(tree.Path()), std::vector<std::string>{"other"});
}

// Another program (a second run over the same tree, say) takes the work file's name while
// the rewrite writes to it: what now bears that name is not this file's new content, and
// must never be renamed over it.
TEST(Faults, AWorkFileWhoseNameWasTakenNeverReplacesTheFile) {
  for (const unsigned jobs : {1u, 3u}) {
    TempTree tree;
    const std::string content = "hit" + std::string(20, '.');
    tree.File("f", content);
    RecordingSink sink;
    bool swapped = false;
    std::string work;  // each job has names of its own
    sink.OnPump = [&] {
      if (swapped) return;
      for (const std::string& name : WorkFilesIn(tree.Path())) {
        if (name.rfind("work", 0) == 0) work = name;
      }
      if (work.empty()) return;
      tree.File("stranger", "someone else's");
      swapped = rename((tree / "stranger").c_str(), (tree / work).c_str()) == 0;
    };
    // Only a named work file has a name to take (an anonymous one has none until its
    // commit, and that name is checked again after the exchange).
    ASSERT_TRUE(RunScan(tree.Path(), "hit", "HIT", sink,
                        {.BlockSize = 4, .Jobs = jobs, .NamedWorkFiles = true}));
    ASSERT_TRUE(swapped) << "jobs " << jobs;
    EXPECT_EQ(ReadAll(tree / "f"), content) << "jobs " << jobs;
    EXPECT_TRUE(sink.Listed.empty()) << "jobs " << jobs;
    ASSERT_EQ(sink.Failed.size(), 1u) << "jobs " << jobs;
    EXPECT_EQ(sink.Failed[0].first, tree / "f");
    EXPECT_EQ(ReadAll(tree / work), "someone else's") << "its file is not ours to remove";
  }
}

// A file whose opening would wait: another program holds a write lease on it, which an
// open for reading must break first (up to the system's lease-break time, 45 s by
// default). The run must report it busy at once and go on, never wait.
TEST(Faults, AFileUnderALeaseIsReportedBusyNotWaitedOn) {
  TempTree tree;
  tree.File("leased", "old");
  tree.File("other", "old");
  const int fd = open((tree / "leased").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The break of the lease is signalled to its holder, by default with SIGIO, which kills.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGIO, &ignore, &before);
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    close(fd);
    sigaction(SIGIO, &before, nullptr);
    GTEST_SKIP() << "no leases here: " << std::strerror(errno);
  }
  for (const unsigned jobs : {1u, 3u}) {
    RecordingSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink, {.Jobs = jobs}));
    EXPECT_EQ(sink.Failed,
              (std::vector<std::pair<std::string, std::string>>{{tree / "leased", kWouldWait}}))
        << jobs << " jobs";
  }
  fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  sigaction(SIGIO, &before, nullptr);
  EXPECT_EQ(ReadAll(tree / "leased"), "old");
  EXPECT_EQ(ReadAll(tree / "other"), "new");
}

// Running out of memory: the allocation fails with std::bad_alloc, which must fail the
// file in progress (its work file removed) or end the run with a report, never escape
// and abort the process. Each run is in a child, so that an escaped exception (which
// ends the process) shows as a failed child rather than taking the tests with it.
const char kOutOfMemory[] = "Cannot allocate memory";

std::string Describe(const RecordingSink& sink, const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& [path, reason] : sink.Failed) {
    lines.push_back("failed " + path.substr(root.size()) + ": " + reason);
  }
  for (const std::string& path : sink.Listed) lines.push_back("listed " + path.substr(root.size()));
  for (const std::string& name : WorkFilesIn(root)) lines.push_back("left " + name);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Faults, RunningOutOfMemoryWithAWorkFileOpenFailsOnlyThatFile) {
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    TempTree tree;
    const std::string large = "old" + std::string(100000, '-');
    tree.File("a", large);
    tree.File("b", "old");
    bool ok = false;
    const std::string out =
        InChild([] { return true; },
                [&] {
                  RecordingSink sink;
                  bool thrown = false;
                  sink.OnPump = [&] {
                    if (thrown || !WorkFileOpenIn(tree.Path())) return;
                    thrown = true;
                    throw std::bad_alloc();
                  };
                  RunScan(tree.Path(), "old", "new", sink, {.BlockSize = 4096, .Jobs = jobs});
                  return Describe(sink, tree.Path());
                },
                ok);
    ASSERT_TRUE(ok) << "the run did not survive its failed allocation";
    // Whichever file was first to have a work file is the one that failed.
    const bool aFailed = out.starts_with("failed a:");
    EXPECT_EQ(out, aFailed ? std::string("failed a: ") + kOutOfMemory + "\nlisted b\n"
                           : std::string("failed b: ") + kOutOfMemory + "\nlisted a\n");
    EXPECT_EQ(ReadAll(tree / (aFailed ? "a" : "b")), aFailed ? large : "old");
    EXPECT_EQ(ReadAll(tree / (aFailed ? "b" : "a")), aFailed ? "new" : "new" + large.substr(3));
  }
}

// A listed file is complete in its place before the sink hears of it: a failure in the
// sink then must not report the file as failed, nor stop the run.
struct ThrowingListSink : RecordingSink {
  bool Thrown = false;
  void FileListed(const std::string& path) override {
    RecordingSink::FileListed(path);
    if (!Thrown) {
      Thrown = true;
      throw std::bad_alloc();
    }
  }
};

TEST(Faults, RunningOutOfMemoryWhileListingAFileLeavesItDone) {
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    TempTree tree;
    tree.File("a", "old");
    tree.File("b", "old");
    bool ok = false;
    const std::string out = InChild([] { return true; },
                                    [&] {
                                      ThrowingListSink sink;
                                      RunScan(tree.Path(), "old", "new", sink, {.Jobs = jobs});
                                      return Describe(sink, tree.Path());
                                    },
                                    ok);
    ASSERT_TRUE(ok) << "the run did not survive its failed allocation";
    EXPECT_EQ(out, "listed a\nlisted b\n");
    EXPECT_EQ(ReadAll(tree / "a"), "new");
    EXPECT_EQ(ReadAll(tree / "b"), "new");
  }
}

// Out of memory in the walk itself (here: while the sink hears of a directory). With one
// job the run ends there, saying so; the parallel runner fails that directory alone.
struct ThrowingDirectorySink : RecordingSink {
  std::string Victim;
  void DirectoryEntered(const std::string& path) override {
    RecordingSink::DirectoryEntered(path);
    if (path == Victim) throw std::bad_alloc();
  }
};

TEST(Faults, RunningOutOfMemoryInTheWalkIsReportedAndEndsCleanly) {
  struct Case {
    unsigned Jobs;
    const char* Expected;
  };
  const Case cases[] = {
      {1, "failed sub/: Cannot allocate memory: the run stopped here\n"},
      {3,
       "failed sub/: Cannot allocate memory\nlisted other/z\nlisted sub/deeper/y\nlisted "
       "top\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Jobs) + " jobs");
    TempTree tree;
    tree.File("top", "old");
    tree.File("sub/x", "old");
    tree.File("sub/deeper/y", "old");
    tree.File("other/z", "old");
    bool ok = false;
    std::uint64_t failed = 0;
    std::string out = InChild([] { return true; },
                              [&] {
                                ThrowingDirectorySink sink;
                                sink.Victim = tree / "sub/";
                                RunScan(tree.Path(), "old", "new", sink, {.Jobs = c.Jobs});
                                return Describe(sink, tree.Path());
                              },
                              ok);
    ASSERT_TRUE(ok) << "the run did not survive its failed allocation";
    (void)failed;
    if (c.Jobs == 1) {
      // Whatever came before sub/ in the walk's order is done; sub/ itself is not.
      std::string rest = out;
      const std::string first = rest.substr(0, rest.find('\n') + 1);
      EXPECT_EQ(first, c.Expected);
      EXPECT_EQ(ReadAll(tree / "sub/x"), "old");
      EXPECT_EQ(ReadAll(tree / "sub/deeper/y"), "old");
    } else {
      EXPECT_EQ(out, c.Expected);
      EXPECT_EQ(ReadAll(tree / "sub/x"), "old");
    }
    EXPECT_EQ(out.find("left "), std::string::npos) << out;
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define QUILLFEN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLFEN_ADDRESS_SANITIZER 1
#endif
#endif

// A real limit on the address space (ulimit -v) that the read buffer does not fit in.
TEST(Faults, AnAddressSpaceLimitFailsEachFileNotTheProcess) {
#ifdef QUILLFEN_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer needs more address space than any small limit";
#else
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    TempTree tree;
    tree.File("a", "old");
    tree.File("sub/b", "old old");
    bool ok = false;
    const std::string out = InChild(
        [] {
          // What the process maps now, and room for the run's small allocations and its
          // threads' stacks, but not for a block of 1 GiB.
          std::ifstream statm("/proc/self/statm");
          unsigned long pages = 0;
          if (!(statm >> pages)) return false;
          const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256 << 20);
          const rlimit value = {limit, limit};
          return setrlimit(RLIMIT_AS, &value) == 0;
        },
        [&] {
          RecordingSink sink;
          RunScan(tree.Path(), "old", "new", sink,
                  {.BlockSize = std::size_t{1} << 30, .Jobs = jobs});
          return Describe(sink, tree.Path());
        },
        ok);
    ASSERT_TRUE(ok) << "the run did not survive the limit";
    EXPECT_EQ(out,
              std::string("failed a: ") + kOutOfMemory + "\nfailed sub/b: " + kOutOfMemory + "\n");
    EXPECT_EQ(ReadAll(tree / "a"), "old");
    EXPECT_EQ(ReadAll(tree / "sub/b"), "old old");
  }
#endif
}

}  // namespace
}  // namespace quillfen::test
