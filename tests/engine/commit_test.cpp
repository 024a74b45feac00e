// The commit of a rewritten file under races and faults: a file is only replaced while
// its name still holds the file that was read, unchanged; nothing but regular files is
// ever opened; work files of dead runs are never taken for a user's; sparse files keep
// their holes; batches are flushed before they are listed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/commit.h"
#include "engine/fs/file_io.h"
#include "engine/journal/journal_keeper.h"
#include "engine/journal/undo.h"
#include "engine/work_file.h"
#include "journal_commit.h"
#include "test_tree.h"

namespace quillfen::test {
namespace {

const std::string kDriver = QUILLFEN_ENGINE_DRIVER;

bool WorkFileOpen(const TempTree& tree) {
  return WorkFileOpenIn(tree.Path());
}

struct Mode {
  unsigned Jobs;
  bool Named;
  std::string Name() const {
    return std::to_string(Jobs) + (Jobs == 1 ? " job" : " jobs") +
           (Named ? ", named work files" : ", anonymous work files");
  }
};
const Mode kModes[] = {{1, false}, {1, true}, {3, false}, {3, true}};

struct RaceCase {
  const char* Name;
  // Done to the tree while "f" is read, once its work file exists.
  std::function<void(const TempTree&)> Act;
  const char* Reason;
  // What the tree must hold afterwards.
  std::function<void(const TempTree&, const std::string& original)> Check;
  // With the run's undo journal (in the tree's "journal/"), and then with one job only.
  bool Journaled = false;
};

// The undo journal of a replace run of `find` by `replace` over `start`, kept under
// `root`; null with `failure` set when it cannot be started.
std::unique_ptr<RunJournal> StartJournal(const std::string& root, const std::string& start,
                                         const char* find, const char* replace, Failure& failure) {
  RunRequest request;
  request.FindText = find;
  request.ReplaceText = replace;
  request.StartDirectory = start;
  return RunJournal::Start(root, RunHeader::Of(request, WallClockNs()), failure);
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

std::vector<std::string> KeysOf(const std::map<std::string, std::string>& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

const std::string kTail = "the tail\n";

std::string Original() {
  std::string text = "hit at the start\n";
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  return text + kTail;
}

TEST(Commit, AFileChangedMovedOrRemovedWhileReadIsLeftAsItNowIs) {
  const RaceCase cases[] = {
      {"removed", [](const TempTree& tree) { ASSERT_EQ(unlink((tree / "f").c_str()), 0); },
       "the file was moved or removed while it was read",
       [](const TempTree& tree, const std::string&) {
         EXPECT_FALSE(Exists(tree / "f")) << "the removed file came back";
       }},
      {"moved away, a link put in its place",
       [](const TempTree& tree) {
         ASSERT_EQ(rename((tree / "f").c_str(), (tree / "moved").c_str()), 0);
         ASSERT_EQ(symlink("moved", (tree / "f").c_str()), 0);
       },
       "the file was moved or removed while it was read",
       [](const TempTree& tree, const std::string& original) {
         EXPECT_TRUE(S_ISLNK(StatOf(tree / "f").st_mode)) << "the link was replaced";
         EXPECT_EQ(ReadAll(tree / "moved"), original);
       }},
      {"a line appended",
       [](const TempTree& tree) {
         const int fd = open((tree / "f").c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "appended\n", 9), 9);
         close(fd);
       },
       "the file changed while it was read",
       [](const TempTree& tree, const std::string& original) {
         EXPECT_EQ(ReadAll(tree / "f"), original + "appended\n");
       }},
      {"rewritten in place, same size",
       [](const TempTree& tree) {
         const int fd = open((tree / "f").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "HIT", 3, 0), 3);
         close(fd);
         // The same clock tick may keep the modification time: the change time of a
         // touch moves in any case.
         const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
         ASSERT_EQ(utimensat(AT_FDCWD, (tree / "f").c_str(), times, 0), 0);
       },
       "the file changed while it was read",
       [](const TempTree& tree, const std::string& original) {
         EXPECT_EQ(ReadAll(tree / "f"), "HIT" + original.substr(3));
       }},
      {"rewritten by a second run at the same time",
       [](const TempTree& tree) {
         RecordingSink other;
         ASSERT_TRUE(RunScan(tree.Path(), "the tail", "THE TAIL", other));
         ASSERT_EQ(other.Listed, std::vector<std::string>{tree / "f"});
       },
       "the file was moved or removed while it was read",
       [](const TempTree& tree, const std::string& original) {
         EXPECT_EQ(ReadAll(tree / "f"),
                   original.substr(0, original.size() - kTail.size()) + "THE TAIL\n")
             << "the second run's edit was lost";
       }},
      // With the journal on, the reference of the check moves past the journal's link of
      // the original: a chmod while the file is read (which shows only in the change
      // time) is looked for before that link, and the file is left as the other program
      // made it. One job: the sink's pump is then the file's own thread, between two
      // blocks of its read.
      {"chmodded, the journal on",
       [](const TempTree& tree) { ASSERT_EQ(chmod((tree / "f").c_str(), 0600), 0); },
       "the file changed while it was read",
       [](const TempTree& tree, const std::string& original) {
         EXPECT_EQ(ReadAll(tree / "f"), original);
         EXPECT_EQ(StatOf(tree / "f").st_mode & 07777, 0600u)
             << "the other program's chmod was lost";
       },
       true},
  };
  for (const Mode& mode : kModes) {
    for (const RaceCase& c : cases) {
      if (c.Journaled && mode.Jobs != 1) continue;
      SCOPED_TRACE(std::string(c.Name) + ", " + mode.Name());
      TempTree tree;
      const std::string original = Original();
      tree.File("f", original);
      std::unique_ptr<RunJournal> journal;
      std::unique_ptr<JournalKeeper> keeper;
      if (c.Journaled) {
        tree.Dir("journal");
        Failure failure;
        journal = StartJournal(tree / "journal/", tree.Path(), "hit", "HIT", failure);
        ASSERT_TRUE(journal) << FailureText(failure);
        keeper = std::make_unique<JournalKeeper>(*journal);
      }
      RecordingSink sink;
      bool done = false;
      sink.OnPump = [&] {
        if (done || !WorkFileOpen(tree)) return;
        done = true;
        c.Act(tree);
      };
      // The filter keeps the journal's own files out of the run.
      ASSERT_TRUE(RunScan(tree.Path(), "hit", "HIT", sink,
                          {.Filter = c.Journaled ? "f" : "",
                           .BlockSize = 16,
                           .Jobs = mode.Jobs,
                           .NamedWorkFiles = mode.Named,
                           .Journal = keeper.get()}));
      ASSERT_TRUE(done) << "the work file was never seen";
      EXPECT_TRUE(sink.Listed.empty());
      EXPECT_EQ(sink.Failed,
                (std::vector<std::pair<std::string, std::string>>{{tree / "f", c.Reason}}));
      c.Check(tree, original);
      EXPECT_TRUE(WorkFilesIn(tree.Path()).empty());
    }
  }
}

// A FIFO put in place of a listed file, in a directory that others may write to, is
// never opened (an open of a FIFO or device can have effects of its own): inotify sees
// every open for reading, and none of O_PATH. (Where only this user can change the
// directory, nobody else can swap anything in.)
TEST(Commit, AFifoSwappedInAfterTheListingIsNeverOpened) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.Name());
    TempTree tree;
    ASSERT_EQ(chmod(tree.Path().c_str(), 0777), 0);
    tree.File("a", "hit");
    tree.File("f", "hit");
    tree.File("z", "hit");
    RecordingSink sink;
    int watch = -1;
    bool swapped = false;
    sink.OnRepaint = [&] {  // the listing of a small directory is read by now
      if (swapped) return;
      swapped = true;
      ASSERT_EQ(unlink((tree / "f").c_str()), 0);
      ASSERT_EQ(mkfifo((tree / "f").c_str(), 0644), 0);
      watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, (tree / "f").c_str(), IN_OPEN), 0);
    };
    ASSERT_TRUE(RunScan(tree.Path(), "hit", "HIT", sink,
                        {.Jobs = mode.Jobs, .NamedWorkFiles = mode.Named}));
    ASSERT_GE(watch, 0);
    char events[4096];
    EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened";
    close(watch);
    EXPECT_TRUE(S_ISFIFO(StatOf(tree / "f").st_mode));
    EXPECT_TRUE(sink.Failed.empty());
    std::set<std::string> listed(sink.Listed.begin(), sink.Listed.end());
    EXPECT_EQ(listed, (std::set<std::string>{tree / "a", tree / "z"}));
  }
}

// Holes are zeros that no find text without a zero byte can meet: they stay holes, and
// the bytes around them are rewritten exactly, by the one-job walk and the parallel
// runner alike. Data before a hole that precedes the first hit once came out twice: the
// hole finding moved the position the next read started from.
TEST(Commit, SparseFilesKeepTheirHoles) {
  struct Piece {
    off_t At;
    std::string Text;
  };
  struct SparseCase {
    const char* Name;
    off_t Size;
    std::vector<Piece> Pieces;
    std::string Find, Replace;
  };
  constexpr off_t kMiB = 1 << 20;
  const SparseCase cases[] = {
      {"one hit in the middle", 8 * kMiB, {{3 * kMiB, "hello"}}, "hello", "bye"},
      {"data at both ends, hole between",
       8 * kMiB,
       {{0, "hello start"}, {8 * kMiB - 9, "end hello"}},
       "hello",
       "longer text"},
      {"a hit split by a block boundary", 8 * kMiB, {{2 * kMiB - 2, "hello"}}, "hello", "X"},
      {"hole at the end", 8 * kMiB, {{kMiB, "x hello x"}}, "hello", ""},
      {"find text with a zero byte",
       4 * kMiB,
       {{kMiB, std::string("a\0b", 3)}},
       std::string("\0b", 2),
       "Z"},
      {"data, a hole, then the only hit at the end",
       kMiB + 8,
       {{0, "head\n"}, {kMiB, "x foo y\n"}},
       "foo",
       "bar"},
      {"holes before, between and after hits",
       8 * kMiB,
       {{kMiB, "a hello"}, {3 * kMiB, "hello b"}, {5 * kMiB, "c hello c"}},
       "hello",
       "bye!"},
      {"data ending at a block edge, then a hole and a hit",
       3 * kMiB,
       {{64 * 1024 - 3, "abc"}, {2 * kMiB, "hello"}},
       "hello",
       "world, longer"},
      {"a hit split by a block edge after a hole",
       2 * kMiB,
       {{4096, "z"}, {kMiB - 2, "hello"}},
       "hello",
       ""},
      {"data after the last hit, then a hole at the end",
       4 * kMiB,
       {{kMiB, "hello"}, {2 * kMiB, "tail"}},
       "hello",
       "bye"},
      {"all hole but one hit at the very end", 8 * kMiB, {{8 * kMiB - 5, "hello"}}, "hello", "H"},
  };
  for (const auto& [c, jobs] : [&] {
         std::vector<std::pair<SparseCase, unsigned>> runs;
         for (const SparseCase& c : cases) {
           for (const unsigned jobs : {1u, 4u}) runs.emplace_back(c, jobs);
         }
         return runs;
       }()) {
    SCOPED_TRACE(std::string(c.Name) + (jobs == 1 ? ", one job" : ", parallel"));
    TempTree tree(true);
    const std::string path = tree / "sparse";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.Size), 0);
    std::string expected(static_cast<std::size_t>(c.Size), '\0');
    for (const Piece& piece : c.Pieces) {
      ASSERT_EQ(pwrite(fd, piece.Text.data(), piece.Text.size(), piece.At),
                static_cast<ssize_t>(piece.Text.size()));
      expected.replace(static_cast<std::size_t>(piece.At), piece.Text.size(), piece.Text);
    }
    close(fd);
    std::string replaced;
    for (std::size_t from = 0;;) {
      const std::size_t at = expected.find(c.Find, from);
      if (at == std::string::npos) {
        replaced.append(expected, from);
        break;
      }
      replaced.append(expected, from, at - from).append(c.Replace);
      from = at + c.Find.size();
    }
    RecordingSink sink;
    ASSERT_TRUE(
        RunScan(tree.Path(), c.Find, c.Replace, sink, {.BlockSize = 64 * 1024, .Jobs = jobs}));
    EXPECT_EQ(sink.Listed, std::vector<std::string>{path});
    EXPECT_TRUE(sink.Failed.empty());
    EXPECT_TRUE(ReadAll(path) == replaced) << "the content differs";
    if (c.Find.find('\0') == std::string::npos) {
      EXPECT_LT(StatOf(path).st_blocks * 512, 2 * kMiB) << "the holes were filled";
    }
  }
}

// A 1 GiB sparse file with one hit must not grow on disk.
TEST(Commit, AGibibyteSparseFileWithOneHitStaysSmallOnDisk) {
  TempTree tree(true);
  const std::string path = tree / "big";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
  ASSERT_EQ(pwrite(fd, "hello", 5, (off_t{1} << 29) + 12345), 5);
  close(fd);
  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "hello", "bye", sink));
  EXPECT_EQ(sink.Listed, std::vector<std::string>{path});
  const struct stat after = StatOf(path);
  EXPECT_EQ(after.st_size, (off_t{1} << 30) - 2);
  EXPECT_LT(after.st_blocks * 512, 1 << 20);
  const int check = open(path.c_str(), O_RDONLY);
  char text[4] = {};
  EXPECT_EQ(pread(check, text, 3, (off_t{1} << 29) + 12345), 3);
  close(check);
  EXPECT_EQ(std::string(text), "bye");
}

// The marks a dead run leaves, made as that run would have made them.
std::string DeadProcessMark() {
  const pid_t child = test_support::EndedProcessId();
  EXPECT_GT(child, 0) << "no process to be had";
  return std::to_string(child) + "-12345";
}

// Leftovers of a run that died: marked named work files and hidden commit names of a
// process that is gone are removed by a replace run and reported; names that are a
// user's are processed like any other; a live process's are passed over; a find run
// removes nothing and lists no leftover.
TEST(Commit, WorkFilesOfDeadRunsAreRemovedAndReported) {
  const std::string dead = DeadProcessMark();
  // A process that lives until the test is over: it waits for its pipe to close.
  int lifeline[2];
  ASSERT_EQ(pipe(lifeline), 0);
  const pid_t alive = fork();
  if (alive == 0) {
    close(lifeline[1]);
    char byte;
    while (read(lifeline[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  ASSERT_GT(alive, 0);
  close(lifeline[0]);
  const std::string live = MarkOfProcess(alive);
  ASSERT_FALSE(live.empty());
  struct Planted {
    const char* Name;
    std::string Mark;  // the extended attribute; "" none
    bool Removed;      // by a replace run
    bool Listed;       // a user's file
  };
  const Planted planted[] = {
      {"work.tmp", dead, true, false},      {"work7.tmp", dead, true, false},
      {"work3.tmp", live, false, false},  // a live run's, in use
      {"work2.tmp", "", false, true},     // the user's own
      {"workbench.tmp", dead, false, true},
  };
  const std::string hiddenDead = ".quillfen-" + dead + "-0.tmp";
  const std::string hiddenLive = ".quillfen-" + live + "-0.tmp";
  for (const bool onlyFinding : {true, false}) {
    SCOPED_TRACE(onlyFinding ? "finding" : "replacing");
    TempTree tree;
    for (const Planted& p : planted) {
      tree.File(std::string("sub/") + p.Name, "a hit here");
      if (!p.Mark.empty()) {
        ASSERT_EQ(setxattr((tree / "sub/" + p.Name).c_str(), kWorkFileMark, p.Mark.data(),
                           p.Mark.size(), 0),
                  0);
      }
    }
    tree.File("sub/" + hiddenDead, "a hit here");
    tree.File("sub/" + hiddenLive, "a hit here");
    RecordingSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "hit", "HIT", sink, {.OnlyFinding = onlyFinding}));
    std::set<std::string> removed(sink.Removed.begin(), sink.Removed.end());
    std::set<std::string> expectRemoved, expectListed;
    for (const Planted& p : planted) {
      const std::string path = tree / "sub/" + p.Name;
      if (p.Removed && !onlyFinding) expectRemoved.insert(path);
      if (p.Listed) expectListed.insert(path);
      EXPECT_EQ(Exists(path), !p.Removed || onlyFinding) << p.Name;
    }
    if (!onlyFinding) expectRemoved.insert(tree / "sub/" + hiddenDead);
    EXPECT_EQ(Exists(tree / "sub/" + hiddenDead), onlyFinding);
    EXPECT_TRUE(Exists(tree / "sub/" + hiddenLive));
    EXPECT_EQ(removed, expectRemoved);
    EXPECT_EQ(std::set<std::string>(sink.Listed.begin(), sink.Listed.end()), expectListed);
    EXPECT_TRUE(sink.Failed.empty());
  }
  close(lifeline[1]);
  waitpid(alive, nullptr, 0);
}

// A process's mark read independently of the engine: the pid, field 22 of its stat (the
// start time; the command name before it may hold spaces and parentheses), and the boot.
std::string ExpectedMarkOf(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int number = 3; number <= 22; ++number) fields >> field;
  std::string boot;
  for (const char c : ReadAll("/proc/sys/kernel/random/boot_id")) {
    if (std::isxdigit(static_cast<unsigned char>(c)) && boot.size() < 16) boot += c;
  }
  return std::to_string(pid) + "-" + field + "-" + boot;
}

// A live run's work files must never be taken for a dead run's: its mark once held its
// virtual size instead of its start time, so a run whose memory grew after it made its
// work files looked gone to a second run, which removed them from under it. A mark from
// before a reboot is dead whatever runs under its pid now; an older mark without a boot
// is dead only when nothing runs under its pid.
TEST(Commit, AWorkFileIsALeftoverOnlyWhenItsOwnerIsCertainlyGone) {
  ASSERT_EQ(MarkOfProcess(getpid()), ExpectedMarkOf(getpid()));
  // A live process that grows by 256 MiB of address space once its mark is taken.
  int go[2], grown[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(grown), 0);
  const pid_t alive = fork();
  if (alive == 0) {
    close(go[1]);
    close(grown[0]);
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(1);
    void* more = mmap(nullptr, 256 << 20, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (more == MAP_FAILED || write(grown[1], "g", 1) != 1) _exit(1);
    while (read(go[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  ASSERT_GT(alive, 0);
  const std::string live = MarkOfProcess(alive);
  ASSERT_EQ(live, ExpectedMarkOf(alive));
  char byte;
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ASSERT_EQ(read(grown[0], &byte, 1), 1);
  const std::string pidAndStart = live.substr(0, live.rfind('-'));
  const std::string otherBoot =
      pidAndStart + "-" + (live.substr(live.rfind('-') + 1) == "0123456789abcdef"
                               ? "fedcba9876543210"
                               : "0123456789abcdef");
  std::string dead = DeadProcessMark();
  dead = dead.substr(0, dead.find('-')) + "-12345-" + live.substr(live.rfind('-') + 1);
  struct MarkCase {
    const char* Name;
    std::string Mark;
    bool Removed;
  };
  const MarkCase cases[] = {
      {"a live run's, grown since", live, false},
      {"an older mark of a live pid", pidAndStart, false},
      {"from before a reboot", otherBoot, true},
      {"a dead run's", dead, true},
      {"an older mark of a dead pid", DeadProcessMark(), true},
  };
  TempTree tree;
  int index = 0;
  for (const MarkCase& c : cases) {
    const std::string named = "work" + std::to_string(++index) + ".tmp";
    tree.File("sub/" + named, "a hit here");
    ASSERT_EQ(
        setxattr((tree / "sub/" + named).c_str(), kWorkFileMark, c.Mark.data(), c.Mark.size(), 0),
        0);
    tree.File("sub/.quillfen-" + c.Mark + "-7.tmp", "a hit here");
  }
  RecordingSink sink;
  ASSERT_TRUE(RunScan(tree.Path(), "hit", "HIT", sink));
  index = 0;
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Exists(tree / "sub/work" + std::to_string(++index) + ".tmp"), !c.Removed);
    EXPECT_EQ(Exists(tree / "sub/.quillfen-" + c.Mark + "-7.tmp"), !c.Removed);
  }
  EXPECT_TRUE(sink.Listed.empty());
  EXPECT_TRUE(sink.Failed.empty());
  close(go[1]);
  waitpid(alive, nullptr, 0);
  for (const int fd : {go[0], grown[0], grown[1]}) close(fd);
}

// A leftover that cannot be removed is reported by its name.
TEST(Commit, ALeftoverThatCannotBeRemovedIsReported) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to drop to nobody";
  TempTree tree;
  tree.Dir("locked", 0755);
  tree.File("locked/work.tmp", "a hit");
  const std::string mark = DeadProcessMark();
  ASSERT_EQ(
      setxattr((tree / "locked/work.tmp").c_str(), kWorkFileMark, mark.data(), mark.size(), 0), 0);
  bool ok = false;
  const std::string out = AsNobody(
      [&] {
        RecordingSink sink;
        RunScan(tree.Path(), "hit", "HIT", sink);
        std::string text;
        for (const auto& [path, reason] : sink.Failed) text += path + "\t" + reason + "\n";
        return text;
      },
      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, tree / "locked/work.tmp" +
                     "\ta work file left by an earlier run could not be removed (Permission "
                     "denied)\n");
  EXPECT_TRUE(Exists(tree / "locked/work.tmp"));
}

std::string RunDriver(const std::vector<std::string>& prefix,
                      const std::vector<std::string>& args) {
  std::vector<std::string> command = prefix;
  command.push_back(kDriver);
  command.insert(command.end(), args.begin(), args.end());
  std::string out;
  EXPECT_EQ(RunProgram(command, out), 0);
  return out;
}

std::vector<std::string> StraceInject(const std::string& strace, const std::string& inject,
                                      const std::string& path) {
  std::vector<std::string> command = {strace,      "-f", "-o",
                                      "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  if (!path.empty()) command.insert(command.end(), {"-P", path});
  command.insert(command.end(), {"-e", "inject=" + inject});
  return command;
}

// A batch's first flush fails: no file of it is renamed, each is reported and stays as
// it was (syncfs, which cannot say which file failed, is not what a file's safety rests
// on). The flush of the directories failing leaves the files in place, listed, and
// reported as not durable.
TEST(Commit, FailedBatchFlushes) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  struct FlushCase {
    const char* Name;
    const char* Inject;
    bool OnTheDirectory;  // only the directory's descriptor (strace -P)
    bool Replaced;
    const char* Reason;  // "" none
    bool PerFile;        // one file at a time, not in batches
  };
  const FlushCase cases[] = {
      {"fsync and syncfs fail", "fsync,syncfs:error=EIO", false, false, "Input/output error",
       false},
      {"syncfs fails, fsync works", "syncfs:error=EIO", false, true, "", false},
      {"the directory's flush fails", "fsync,syncfs:error=EIO", true, true,
       "in place, but not durably on disk (Input/output error)", true},
      {"the directory's flush fails, in batches", "fsync,syncfs:error=EIO", true, true,
       "in place, but not durably on disk (Input/output error)", false},
  };
  for (const char* jobs : {"1", "4"}) {
    for (const FlushCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", jobs " + jobs);
      TempTree tree;
      std::set<std::string> files;
      for (int i = 0; i < 6; ++i) {
        tree.File("f" + std::to_string(i), "old content " + std::to_string(i));
        files.insert(tree / ("f" + std::to_string(i)));
      }
      std::string directory = tree.Path();
      directory.pop_back();
      std::vector<std::string> args = {"--jobs", jobs, "old", "new", tree.Path()};
      if (c.PerFile) args.insert(args.begin(), "--per-file-commit");
      const std::string out =
          RunDriver(StraceInject(strace, c.Inject, c.OnTheDirectory ? directory : ""), args);
      std::set<std::string> listed, failed;
      std::istringstream lines(out);
      for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        const std::string kind = line.substr(0, tab);
        std::string rest = line.substr(tab + 1);
        if (kind == "listed") listed.insert(rest);
        if (kind == "failed") {
          const auto second = rest.find('\t');
          EXPECT_EQ(rest.substr(second + 1), c.Reason) << rest;
          failed.insert(rest.substr(0, second));
        }
      }
      EXPECT_EQ(listed, c.Replaced ? files : std::set<std::string>{});
      EXPECT_EQ(failed, std::string(c.Reason).empty() ? std::set<std::string>{} : files);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ReadAll(tree / ("f" + std::to_string(i))),
                  (c.Replaced ? "new content " : "old content ") + std::to_string(i));
      }
      EXPECT_TRUE(WorkFilesIn(tree.Path()).empty());
    }
  }
}

// A syncfs that fails says so once: a later file's failed write would pass the next one
// unseen. So after a failed one the run flushes file by file to its end: no second
// syncfs, every file still replaced and listed, each work file flushed on its own.
// (Rounds of fewer than 64 files are flushed file by file anyway: each fsync is slowed
// down, by 50 ms, so that files gather while the first ones are flushed and the next
// round is large even on a loaded machine.)
TEST(Commit, AFailedSyncfsLeavesTheRestOfTheRunToEachFilesOwnFlush) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  TempTree tree;
  std::set<std::string> files;
  for (int i = 0; i < 600; ++i) {
    const std::string name = "d" + std::to_string(i % 6) + "/f" + std::to_string(i);
    tree.File(name, "old " + std::to_string(i) + std::string(20000, '.'));
    files.insert(tree / name);
  }
  const std::string log = tree / "trace.log";
  std::string out;
  ASSERT_EQ(RunProgram({strace,
                        "-f",
                        "-qq",
                        "-o",
                        log,
                        "-e",
                        "trace=syncfs,fsync",
                        "-e",
                        "inject=syncfs:error=EIO:when=1",
                        "-e",
                        "inject=fsync:delay_exit=50000",
                        "-E",
                        "ASAN_OPTIONS=detect_leaks=0",
                        kDriver,
                        "--jobs",
                        "3",
                        "--filter",
                        "f*",
                        "old",
                        "new",
                        tree.Path()},
                       out),
            0);
  std::set<std::string> listed;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("failed", 0), std::string::npos) << line;
    if (line.rfind("listed\t", 0) == 0) listed.insert(line.substr(7));
  }
  EXPECT_EQ(listed, files);
  for (const std::string& path : files) EXPECT_EQ(ReadAll(path).rfind("new ", 0), 0u) << path;
  std::istringstream trace(ReadAll(log));
  int syncfsCalls = 0, fsyncCalls = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find("syncfs(") != std::string::npos) ++syncfsCalls;
    if (line.find("fsync(") != std::string::npos) ++fsyncCalls;
  }
  EXPECT_EQ(syncfsCalls, 1) << "a syncfs after the failed one";
  EXPECT_GE(fsyncCalls, 600);
}

// No file is listed before the flush that follows its exchange: in the system call
// trace, each listing's write comes after the exchange of that file and after a flush
// that followed the exchange.
TEST(Commit, AFileIsListedOnlyAfterItsExchangeWasFlushed) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  TempTree tree;
  for (int i = 0; i < 40; ++i)
    tree.File("d" + std::to_string(i % 4) + "/f" + std::to_string(i), "old");
  const std::string log = tree / "trace.log";
  std::string out;
  ASSERT_EQ(
      RunProgram({strace, "-f", "-qq", "-s", "300", "-e", "trace=renameat2,syncfs,fsync,write",
                  "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0", kDriver, "--jobs", "3",
                  "--filter", "f*", "old", "new", tree.Path()},
                 out),
      0);
  std::istringstream lines(ReadAll(log));
  std::map<std::string, int> exchangedAt;  // file name -> line of its exchange
  int lastFlush = -1;
  int listings = 0;
  int number = 0;
  for (std::string line; std::getline(lines, line); ++number) {
    if (line.find("RENAME_EXCHANGE") != std::string::npos) {
      const auto close = line.rfind('"');
      const auto open = line.rfind('"', close - 1);
      exchangedAt[line.substr(open + 1, close - open - 1)] = number;
    } else if (line.find("= 0") != std::string::npos &&
               ((line.find("syncfs(") != std::string::npos ||
                 line.find("fsync(") != std::string::npos) ||
                line.find("<... syncfs resumed>") != std::string::npos ||
                line.find("<... fsync resumed>") != std::string::npos)) {
      // A flush that returned (threads split a call into its start and its end).
      lastFlush = number;
    } else if (line.find("write(1, \"listed\\t") != std::string::npos) {
      ++listings;
      const auto name = line.substr(line.rfind('/') + 1, line.find("\\n") - line.rfind('/') - 1);
      ASSERT_EQ(exchangedAt.count(name), 1u) << "listed before its exchange: " << line;
      EXPECT_GT(lastFlush, exchangedAt[name]) << "listed before a flush: " << line;
    }
  }
  EXPECT_EQ(listings, 40);
}

// A stop during a run of grouped commits: every file whose rewrite started is finished,
// put in place and listed; nothing else changes; no work file is left.
TEST(Commit, AStopFlushesAndListsTheBatchAndStartsNothingNew) {
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    TempTree tree;
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
      tree.File("d" + std::to_string(i % 5) + "/f" + std::to_string(i), "old");
    RecordingSink sink;
    std::atomic<bool> running{true};
    int pumps = 0;
    // The stop comes once the run has listed a file (sink calls never overlap, so the
    // list may be read here): a slow build may walk many entries before it lists one.
    sink.OnPump = [&] {
      if (!sink.Listed.empty() && ++pumps == 20) running = false;
    };
    ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink, {.Jobs = jobs}, &running));
    const std::set<std::string> listed(sink.Listed.begin(), sink.Listed.end());
    EXPECT_EQ(listed.size(), sink.Listed.size()) << "a file listed twice";
    int changed = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = tree / ("d" + std::to_string(i % 5) + "/f" + std::to_string(i));
      const std::string content = ReadAll(path);
      ASSERT_TRUE(content == "old" || content == "new") << path;
      EXPECT_EQ(content == "new", listed.count(path) == 1) << path;
      changed += content == "new";
    }
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, kFiles) << "the run did not stop";
    EXPECT_TRUE(sink.Failed.empty());
    EXPECT_TRUE(WorkFilesIn(tree.Path()).empty());
  }
}

}  // namespace
}  // namespace quillfen::test

namespace quillfen::test {
namespace {

// An undo journal as the commit stage sees it: keeps each original by a link of the
// opened inode into a folder, and checks the order of the calls.
class LinkingKeeper : public OriginalKeeper {
 public:
  explicit LinkingKeeper(const std::string& folder) : folder_(folder) {
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    device_ = StatOf(folder).st_dev;
  }
  ~LinkingKeeper() override { close(fd_); }

  Failure Keep(int directoryFd, const char* name, const std::string& path, int openedFd,
               const struct stat& opened, const struct stat& work, std::uint64_t& token) override {
    std::lock_guard<std::mutex> hold(lock_);
    struct stat named;
    EXPECT_EQ(fstatat(directoryFd, name, &named, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(named.st_ino, opened.st_ino) << path << ": kept after its name changed";
    EXPECT_NE(work.st_ino, opened.st_ino);
    token = ++count_;
    const std::string self = "/proc/self/fd/" + std::to_string(openedFd);
    const std::string kept = folder_ + std::to_string(token);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, kept.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return Failure::Of(errno);
    pending_.insert(token);
    paths_[token] = path;
    return {};
  }
  void Forget(std::uint64_t token) override {
    std::lock_guard<std::mutex> hold(lock_);
    unlink((folder_ + std::to_string(token)).c_str());
    pending_.erase(token);
    paths_.erase(token);
    ++forgotten_;
  }
  Failure MakeDurable() override {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::uint64_t token : pending_) durable_.insert(paths_[token]);
    pending_.clear();
    return {};
  }
  dev_t Device() const override { return device_; }
  int Fd() const override { return fd_; }

  // Whether `path` was made durable in the journal (called when it is listed: after its
  // exchange, which must come after).
  bool Durable(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    return durable_.count(path) != 0;
  }
  int Forgotten() const { return forgotten_; }

 private:
  std::string folder_;
  int fd_ = -1;
  dev_t device_ = 0;
  std::mutex lock_;
  std::uint64_t count_ = 0;
  std::set<std::uint64_t> pending_;
  std::map<std::uint64_t, std::string> paths_;
  std::set<std::string> durable_;
  int forgotten_ = 0;
};

// The journal's link of the original moves its change time: that is the run's own
// change, not someone else's, and the file is still replaced; the kept original is the
// very inode that was read, with its old content; every file's entry is durable before
// it is listed.
TEST(Commit, TheJournalKeepsEachOriginalBeforeItsExchange) {
  for (const unsigned jobs : {1u, 4u}) {
    for (const bool group : {true, false}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs" + (group ? "" : ", one file at a time"));
      TempTree tree;
      std::map<std::string, ino_t> inodes;
      for (int i = 0; i < 30; ++i) {
        const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
        tree.File(name, "old " + std::to_string(i));
        inodes[tree / name] = StatOf(tree / name).st_ino;
      }
      tree.Dir("journal");
      LinkingKeeper keeper(tree / "journal/");
      struct CheckingSink : RecordingSink {
        LinkingKeeper* Keeper = nullptr;
        void FileListed(const std::string& path) override {
          EXPECT_TRUE(Keeper->Durable(path)) << path << " listed before its entry was durable";
          RecordingSink::FileListed(path);
        }
      } sink;
      sink.Keeper = &keeper;
      RunRequest request;
      request.FindText = "old";
      request.ReplaceText = "new";
      request.StartDirectory = tree.Path();
      request.FileFilter = "f*";
      std::atomic<bool> running{true};
      DirectoryListing search;
      ASSERT_TRUE(search.Open(tree.Path()));
      RunOptions options;
      options.Jobs = jobs;
      options.GroupCommit = group;
      options.Journal = &keeper;
      PerformRun(request, search, running, sink, options);
      EXPECT_TRUE(sink.Failed.empty())
          << sink.Failed.front().first << ": " << sink.Failed.front().second;
      EXPECT_EQ(sink.Listed.size(), 30u);
      EXPECT_EQ(keeper.Forgotten(), 0);
      std::set<ino_t> kept;
      for (const std::string& name : Names(tree / "journal/")) {
        kept.insert(StatOf(tree / "journal/" + name).st_ino);
        EXPECT_EQ(ReadAll(tree / "journal/" + name).rfind("old ", 0), 0u);
      }
      for (const auto& [path, inode] : inodes) {
        EXPECT_EQ(kept.count(inode), 1u) << path << ": its original was not kept";
        EXPECT_EQ(ReadAll(path).rfind("new ", 0), 0u) << path;
      }
    }
  }
}

// A keeper that holds the second file it is given (the first one a one-thread run's
// commit stage keeps on its own thread; the run's first file is committed at once)
// until Release, which first changes each file of the run not given to it yet.
class HoldingKeeper : public LinkingKeeper {
 public:
  using LinkingKeeper::LinkingKeeper;

  Failure Keep(int directoryFd, const char* name, const std::string& path, int openedFd,
               const struct stat& opened, const struct stat& work, std::uint64_t& token) override {
    {
      std::unique_lock<std::mutex> hold(lock_);
      given_.insert(path);
      givenMore_.notify_all();
      // Bounded: where the keep runs on the walk's thread, nothing would release it.
      if (given_.size() == 2)
        released_.wait_for(hold, std::chrono::seconds(5), [&] { return free_; });
    }
    return LinkingKeeper::Keep(directoryFd, name, path, openedFd, opened, work, token);
  }

  // Once the second file is held, changes each of `paths` not given to Keep yet, and
  // returns those.
  std::vector<std::string> Release(const std::vector<std::string>& paths,
                                   const std::function<void(const std::string&)>& change) {
    std::vector<std::string> changed;
    std::unique_lock<std::mutex> hold(lock_);
    givenMore_.wait_for(hold, std::chrono::seconds(5), [&] { return given_.size() >= 2; });
    for (const std::string& path : paths) {
      if (given_.count(path) != 0) continue;
      change(path);
      changed.push_back(path);
    }
    free_ = true;
    released_.notify_all();
    return changed;
  }

 private:
  std::mutex lock_;
  std::condition_variable released_, givenMore_;
  std::set<std::string> given_;
  bool free_ = false;
};

// In a one-thread run the walk hands each file on once its work file is complete, and
// the commit stage keeps the original for the journal a little later: a change made to
// the file in that moment is caught there, before the keep, and the file is left as it
// now is (a chmod shows only in the change time, which the keep itself moves).
TEST(Commit, AFileChangedWhileItWaitsForTheJournalIsLeftAsItNowIs) {
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Change;
    const char* Reason;
    std::function<void(const std::string&)> Check;
  };
  const Case cases[] = {
      {"chmodded", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0600), 0); },
       kChangedWhileRead,
       [](const std::string& path) {
         EXPECT_EQ(StatOf(path).st_mode & 07777, 0600u) << "the chmod was lost";
         EXPECT_EQ(ReadAll(path), "old\n");
       }},
      {"appended",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "more\n", 5), 5);
         close(fd);
       },
       kChangedWhileRead, [](const std::string& path) { EXPECT_EQ(ReadAll(path), "old\nmore\n"); }},
      {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); },
       kMovedWhileRead,
       [](const std::string& path) { EXPECT_FALSE(Exists(path)) << "the removed file came back"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempTree tree;
    tree.Dir("p");
    tree.Dir("q");
    tree.Dir("journal");
    // The walk enters the top's directories in their listing order: every file of the
    // first is handed on before the second is entered.
    std::vector<std::string> order;
    DIR* top = opendir(tree.Path().c_str());
    ASSERT_NE(top, nullptr);
    while (const dirent* entry = readdir(top)) {
      const std::string name = entry->d_name;
      if (name == "p" || name == "q") order.push_back(name);
    }
    closedir(top);
    ASSERT_EQ(order.size(), 2u);
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
      const std::string name = order[0] + "/f" + std::to_string(i);
      tree.File(name, "old\n");
      ASSERT_EQ(chmod((tree / name).c_str(), 0644), 0);
      paths.push_back(tree / name);
    }
    tree.File(order[1] + "/f", "nothing to replace\n");
    HoldingKeeper keeper(tree / "journal/");
    std::vector<std::string> changed;
    struct ChangingSink : RecordingSink {
      std::function<void(const std::string&)> Entering;
      void DirectoryEntered(const std::string& path) override {
        RecordingSink::DirectoryEntered(path);
        if (Entering) Entering(path);
      }
    } sink;
    sink.Entering = [&](const std::string& path) {
      if (path == tree / order[1] + "/") changed = keeper.Release(paths, c.Change);
    };
    ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink, {.Filter = "f*", .Journal = &keeper}));
    ASSERT_EQ(changed.size(), 2u) << "the files were kept before the walk went on";
    std::vector<std::pair<std::string, std::string>> failed;
    for (const std::string& path : changed) failed.emplace_back(path, c.Reason);
    std::sort(failed.begin(), failed.end());
    std::sort(sink.Failed.begin(), sink.Failed.end());
    EXPECT_EQ(sink.Failed, failed);
    EXPECT_EQ(sink.Listed.size(), 2u);
    for (const std::string& path : paths) {
      if (std::find(changed.begin(), changed.end(), path) != changed.end()) {
        c.Check(path);
      } else {
        EXPECT_EQ(ReadAll(path), "new\n") << path;
      }
    }
    EXPECT_TRUE(WorkFilesIn(tree / order[0]).empty());
  }
}

}  // namespace
}  // namespace quillfen::test

namespace quillfen::test {
namespace {

// Under a low descriptor limit the files waiting in the commit stage hold descriptors
// too: a job that runs out has the stage commit them first, instead of failing its file.
// With a journal, a one-thread run's files also hold their original's descriptor until
// the stage has kept it.
TEST(Commit, ALowDescriptorLimitFailsNoFile) {
  for (const unsigned jobs : {1u, 4u}) {
    for (const bool journal : {false, true}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs" + (journal ? ", a journal" : ""));
      TempTree tree;
      for (int d = 0; d < 4; ++d) {
        for (int i = 0; i < 50; ++i)
          tree.File("d" + std::to_string(d) + "/f" + std::to_string(i), "hello");
      }
      tree.Dir("journal");
      bool ok = false;
      const std::string out = InChild(
          [] {
            const struct rlimit files = {32, 32};
            return setrlimit(RLIMIT_NOFILE, &files) == 0;
          },
          [&] {
            LinkingKeeper keeper(tree / "journal/");
            RecordingSink sink;
            RunScan(tree.Path(), "hello", "bye", sink,
                    {.Filter = "f*", .Jobs = jobs, .Journal = journal ? &keeper : nullptr});
            std::string text = std::to_string(sink.Listed.size()) + " listed\n";
            for (const auto& [path, reason] : sink.Failed) text += path + ": " + reason + "\n";
            return text;
          },
          ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(out, "200 listed\n");
    }
  }
}

}  // namespace
}  // namespace quillfen::test

namespace quillfen::test {
namespace {

// The whole way with the real journal: a replace run through the commit stage keeps
// every original (by link: the original inode itself), and an undo then gives back the
// tree exactly, inodes included; files without hits were never touched.
TEST(Commit, ARunKeptByTheJournalIsUndoneExactly) {
  for (const unsigned jobs : {1u, 4u}) {
    for (const bool group : {true, false}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs" + (group ? "" : ", one file at a time"));
      TempTree tree;
      std::map<std::string, std::pair<std::string, ino_t>> before;
      for (int i = 0; i < 40; ++i) {
        const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
        tree.File(name, i % 5 == 0 ? "nothing here" : "old " + std::to_string(i) + " old");
        before[tree / name] = {ReadAll(tree / name), StatOf(tree / name).st_ino};
      }
      tree.Dir("journal");
      const std::string root = tree / "journal/";
      RunRequest request;
      request.FindText = "old";
      request.ReplaceText = "new";
      request.StartDirectory = tree.Path();
      request.FileFilter = "f*";
      Failure failure;
      auto journal = RunJournal::Start(root, RunHeader::Of(request, WallClockNs()), failure);
      ASSERT_TRUE(journal) << FailureText(failure);
      JournalKeeper keeper(*journal);
      RecordingSink sink;
      std::atomic<bool> running{true};
      DirectoryListing search;
      ASSERT_TRUE(search.Open(tree.Path()));
      RunOptions options;
      options.Jobs = jobs;
      options.GroupCommit = group;
      options.Journal = &keeper;
      PerformRun(request, search, running, sink, options);
      EXPECT_TRUE(sink.Failed.empty())
          << sink.Failed.front().first << ": " << sink.Failed.front().second;
      EXPECT_EQ(sink.Listed.size(), 32u);
      EXPECT_EQ(journal->EntryCount(), 32u);
      journal->Close();
      journal.reset();

      const UndoResult undo = UndoLatest(root);
      EXPECT_EQ(undo.Status, UndoStatus::Done);
      EXPECT_EQ(undo.Restored.size(), 32u);
      EXPECT_TRUE(undo.LeftAlone.empty());
      for (const auto& [path, old] : before) {
        EXPECT_EQ(ReadAll(path), old.first) << path;
        EXPECT_EQ(StatOf(path).st_ino, old.second) << path << ": not the original inode";
      }
    }
  }
}

// Two names of one file in the same run: the changes the run makes itself to the
// shared inode (the exchange of the first name, the removal of its old file under the
// work name, the journal's link of each original) move the inode's change time, and are
// not a change by someone else. Each name is rewritten, and an undo puts back what each
// held (the original inode itself under both, where it was kept by link).
TEST(Commit, TwoNamesOfOneFileInOneRunAreBothRewrittenAndUndone) {
  struct Layout {
    const char* Name;
    const char* First;
    const char* Second;
  };
  const Layout layouts[] = {{"one directory", "x/fa", "x/fb"}, {"two directories", "x/fa", "y/fb"}};
  for (const Layout& layout : layouts) {
    for (const unsigned jobs : {1u, 4u}) {
      for (const bool group : {true, false}) {
        for (const bool journaled : {false, true}) {
          SCOPED_TRACE(std::string(layout.Name) + ", " + std::to_string(jobs) + " jobs" +
                       (group ? "" : ", one file at a time") +
                       (journaled ? ", journal on" : ", journal off"));
          TempTree tree;
          // Other files around them, so that both names land in one batch, or the second
          // is read before the first's batch is committed.
          std::map<std::string, std::string> expected;
          for (int i = 0; i < 12; ++i) {
            const std::string name = (i % 2 == 0 ? "x/f" : "y/f") + std::to_string(i);
            tree.File(name, "old " + std::to_string(i));
            expected[tree / name] = "new " + std::to_string(i);
          }
          const std::string original = "old shared\n" + std::string(5000, 's') + "\nold end\n";
          tree.File(layout.First, original);
          tree.Dir("y");
          const std::string first = tree / layout.First;
          const std::string second = tree / layout.Second;
          ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
          const ino_t originalInode = StatOf(first).st_ino;
          const std::string replaced = Replaced(original, "old", "new");
          expected[first] = replaced;
          expected[second] = replaced;

          tree.Dir("journal");
          const std::string root = tree / "journal/";
          std::unique_ptr<RunJournal> journal;
          std::unique_ptr<JournalKeeper> keeper;
          if (journaled) {
            Failure failure;
            journal = StartJournal(root, tree.Path(), "old", "new", failure);
            ASSERT_TRUE(journal) << FailureText(failure);
            keeper = std::make_unique<JournalKeeper>(*journal);
          }
          RecordingSink sink;
          ASSERT_TRUE(RunScan(tree.Path(), "old", "new", sink,
                              {.Filter = "f*",
                               .BlockSize = 64,
                               .Jobs = jobs,
                               .GroupCommit = group,
                               .Journal = keeper.get()}));
          EXPECT_EQ(sink.Failed, (std::vector<std::pair<std::string, std::string>>{}));
          EXPECT_EQ(Sorted(sink.Listed), Sorted(KeysOf(expected)));
          for (const auto& [path, content] : expected) {
            EXPECT_TRUE(ReadAll(path) == content) << path << ": not rewritten";
          }
          EXPECT_NE(StatOf(first).st_ino, StatOf(second).st_ino);
          EXPECT_TRUE(WorkFilesIn(tree.Path() + "x/").empty());
          EXPECT_TRUE(WorkFilesIn(tree.Path() + "y/").empty());
          if (!journaled) continue;
          EXPECT_EQ(journal->EntryCount(), expected.size());
          journal->Close();
          keeper.reset();
          journal.reset();

          const UndoResult undo = UndoLatest(root);
          EXPECT_EQ(undo.Status, UndoStatus::Done);
          EXPECT_EQ(Sorted(undo.Restored), Sorted(KeysOf(expected)));
          EXPECT_TRUE(undo.LeftAlone.empty());
          EXPECT_TRUE(ReadAll(first) == original) << "the first name not restored";
          EXPECT_TRUE(ReadAll(second) == original) << "the second name not restored";
          EXPECT_EQ(StatOf(first).st_ino, originalInode);
          EXPECT_EQ(StatOf(second).st_ino, originalInode);
          EXPECT_EQ(StatOf(first).st_nlink, 2u);
        }
      }
    }
  }
}

// A change by someone else to a file with two names is still caught after the run has
// changed the shared inode itself: the first name is in place, the second is chmodded
// while it is read, and is left as it now is.
TEST(Commit, AChangeByAnotherToTheSecondNameAfterTheFirstWasCommittedIsCaught) {
  for (const bool journaled : {false, true}) {
    SCOPED_TRACE(journaled ? "journal on" : "journal off");
    TempTree tree;
    const std::string original = Original();
    tree.File("d/f", original);
    ASSERT_EQ(link((tree / "d/f").c_str(), (tree / "d/fg").c_str()), 0);
    tree.Dir("journal");
    std::unique_ptr<RunJournal> journal;
    std::unique_ptr<JournalKeeper> keeper;
    if (journaled) {
      Failure failure;
      journal = StartJournal(tree / "journal/", tree.Path(), "hit", "HIT", failure);
      ASSERT_TRUE(journal) << FailureText(failure);
      keeper = std::make_unique<JournalKeeper>(*journal);
    }
    RecordingSink sink;
    std::string changed;  // the name chmodded while it was read
    sink.OnPump = [&] {
      // The run's first file is committed at once: once the names hold two inodes, the
      // second name is being read.
      if (!changed.empty() || !WorkFileOpenIn(tree / "d/")) return;
      if (StatOf(tree / "d/f").st_ino == StatOf(tree / "d/fg").st_ino) return;
      changed = ReadAll(tree / "d/f") == original ? tree / "d/f" : tree / "d/fg";
      ASSERT_EQ(chmod(changed.c_str(), 0600), 0);
    };
    ASSERT_TRUE(RunScan(tree.Path(), "hit", "HIT", sink,
                        {.Filter = "f*", .BlockSize = 16, .Journal = keeper.get()}));
    ASSERT_FALSE(changed.empty()) << "the second name's work file was never seen";
    const std::string other = changed == tree / "d/f" ? tree / "d/fg" : tree / "d/f";
    EXPECT_EQ(sink.Listed, std::vector<std::string>{other});
    EXPECT_EQ(sink.Failed, (std::vector<std::pair<std::string, std::string>>{
                               {changed, "the file changed while it was read"}}));
    EXPECT_EQ(ReadAll(changed), original);
    EXPECT_EQ(StatOf(changed).st_mode & 07777, 0600u);
    EXPECT_EQ(ReadAll(other), "HIT" + original.substr(3));
    EXPECT_TRUE(WorkFilesIn(tree / "d/").empty());
  }
}

}  // namespace
}  // namespace quillfen::test
