// Undo: a replace run through a stand-in of the commit stage, then taken back, over trees
// of mixed files, with conflicts, several runs, interruptions, races, crashes and checks
// of what is put back.
#include "journal_fixture.h"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

using namespace quillfen::test::journal;
using test_support::RunAndKill;


// Replace over a tree of mixed files, then undo: the tree is as it was.
void MixedTreeRoundTrip(bool sameFileSystem) {
  const bool root = IsRoot();
  for (const char* replace : {"new", ""}) {
    SCOPED_TRACE(std::string(sameFileSystem ? "kept by link" : "kept by copy") +
                 ", replace with \"" + replace + "\"");
    TempTree tree(true);  // on disk: extended attributes and ACLs of every kind
    Home home(sameFileSystem);
    if ((DeviceOf(home.Tree.Path()) == DeviceOf(tree.Path())) != sameFileSystem) {
      GTEST_SKIP() << "no second file system for the journal here";
    }
    struct Row {
      const char* Name;
      std::string Content;
      mode_t Mode;
      bool OtherOwner;
      bool Attribute;
      bool Acl;
    };
    const std::string large =
        "old" + std::string(3 << 20, 'x') + "old" + std::string(3 << 20, 'y') + "old";
    const Row rows[] = {
        {"plain.txt", "one old line\nand old again\n", 0644, false, false, false},
        {"script.sh", "#!/bin/sh\necho old\n", 0755, false, false, false},
        {"private", "old secret", 0600, false, false, false},
        {"setuid", "old setuid program", 04755, true, false, false},
        {"owned", "old, owned by another", 0640, true, false, false},
        {"attributes", "old with attributes", 0644, false, true, false},
        {"acl", "old with an ACL", 0640, false, false, true},
        {"linked", "old linked", 0644, false, false, false},
        {"large", large, 0644, false, false, false},
        {"only-old", "old", 0644, false, false, false},
        {"sub/deep", "deep old", 0600, false, true, false},
        {"no-hit", "nothing to see", 0644, false, true, false},
        {"sub/no-hit-either", "", 0644, false, false, false},
    };
    for (const Row& row : rows) {
      if (row.OtherOwner && !root) continue;
      tree.File(row.Name, row.Content, row.Mode);
      const std::string path = tree / row.Name;
      if (row.OtherOwner) {
        ASSERT_EQ(chown(path.c_str(), kOtherOwner, kOtherGroup), 0);
      }
      chmod(path.c_str(), row.Mode);  // after chown, which clears the set-id bits
      if (row.Attribute) {
        ASSERT_EQ(setxattr(path.c_str(), "user.quillfen", "value\n\x01", 7, 0), 0) << row.Name;
      }
      if (row.Acl) {
        const std::string acl = AccessAcl(kOtherOwner);
        ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
            << strerror(errno);
      }
    }
    ASSERT_EQ(link((tree / "linked").c_str(), (tree / "sub/linked-too").c_str()), 0);
    // Old times, so that a copy that failed to keep them shows.
    for (const std::string& path : PathsIn(tree.Path())) {
      const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
      utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    const auto before = SnapshotOf(tree.Path());
    const std::set<std::string> untouched = {"no-hit", "sub/no-hit-either"};

    std::string id;
    const CommitOutcome run = ReplaceRun(home.Root, tree.Path(), "old", replace, &id);
    EXPECT_TRUE(run.Failed.empty())
        << run.Failed.front().first << ": " << run.Failed.front().second;
    const auto changed = SnapshotOf(tree.Path());
    EXPECT_EQ(changed.at("only-old").Content, replace);
    EXPECT_EQ(changed.at("large").Content, Replaced(large, "old", replace));

    std::vector<JournalEntry> entries;
    ASSERT_TRUE(ReadEntries(home.Root + id + '/', entries));
    EXPECT_EQ(entries.size(), run.Changed.size());
    for (const JournalEntry& entry : entries) {
      EXPECT_EQ(entry.KeptByLink, sameFileSystem) << entry.Path;
    }
    const std::vector<RunInfo> runs = ListRuns(home.Root);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].FilesChanged, run.Changed.size());
    EXPECT_FALSE(runs[0].Undone);

    std::vector<std::string> progress;
    UndoOptions options;
    options.Progress = [&](const std::string& path, std::size_t done, std::size_t total) {
      EXPECT_EQ(total, run.Changed.size());
      EXPECT_EQ(done, progress.size() + 1);
      progress.push_back(path);
    };
    const UndoResult undo = UndoLatest(home.Root, options);
    EXPECT_EQ(undo.Status, UndoStatus::Done);
    EXPECT_EQ(undo.RunId, id);
    EXPECT_EQ(LeftAlonePaths(undo), std::vector<std::string>{});
    EXPECT_EQ(Sorted(undo.Restored), Sorted(run.Changed));
    EXPECT_EQ(Sorted(progress), Sorted(run.Changed));
    const auto after = SnapshotOf(tree.Path());
    EXPECT_EQ(Differences(before, after, sameFileSystem, untouched), "");
    // Two names of one file come back as one file with both its links, from a copy too.
    EXPECT_EQ(StatOf(tree / "linked").st_ino, StatOf(tree / "sub/linked-too").st_ino);
    EXPECT_EQ(StatOf(tree / "linked").st_nlink, 2u);
    // Marked, never undone twice; the originals given back are no longer kept (what
    // came back as copies stays known, for the undo of an older run); the folder's
    // summary tells what is left.
    ASSERT_EQ(ListRuns(home.Root).size(), 1u);
    EXPECT_TRUE(ListRuns(home.Root)[0].Undone);
    const std::vector<std::string> undoneFolder =
        sameFileSystem
            ? std::vector<std::string>{".summary", "entries", "header", "undone"}
            : std::vector<std::string>{".summary", "entries", "header", "restores", "undone"};
    EXPECT_EQ(Names(home.Root + id + '/'), undoneFolder);
    EXPECT_EQ(UndoLatest(home.Root).Status, UndoStatus::NothingToUndo);
    EXPECT_EQ(Undo(home.Root, id).Status, UndoStatus::AlreadyUndone);
    EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), sameFileSystem), "");
  }
}

TEST(Undo, MixedTreeComesBackExactlyWhenKeptByLink) {
  MixedTreeRoundTrip(true);
}

TEST(Undo, MixedTreeComesBackExactlyWhenKeptByCopy) {
  MixedTreeRoundTrip(false);
}


// Writes `pieces` (offset, bytes) into a new file of `size` bytes, the rest left as holes.
void WriteSparse(const std::string& path, off_t size,
                 const std::vector<std::pair<off_t, std::string>>& pieces) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  for (const auto& [at, bytes] : pieces) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

std::uint64_t AllocatedBytes(const std::string& path) {
  return static_cast<std::uint64_t>(StatOf(path).st_blocks) * 512;
}

// A sparse file kept by a copy on another file system, and put back from it, keeps its
// holes: the copies write its data only (a 5 MiB file came back fully allocated).
TEST(Undo, HolesStayHolesAcrossFileSystems) {
  constexpr off_t kSize = off_t{5} << 20;
  struct Layout {
    const char* Name;
    std::vector<std::pair<off_t, std::string>> Pieces;
  };
  const Layout layouts[] = {
      {"hits at both ends, a hole between", {{0, "old head\n"}, {kSize - 9, "old tail\n"}}},
      {"a hole first, data in the middle, a hole at the end", {{off_t{2} << 20, "x old y\n"}}},
      {"all hole but one hit at a block edge", {{(off_t{3} << 20) - 2, "old"}}},
      {"data between two holes and a hole at the end",
       {{4096, std::string(8192, 'a') + "old"}, {off_t{4} << 20, "old"}}},
  };
  for (const bool sameFileSystem : {false, true}) {
    for (const Layout& layout : layouts) {
      const std::string where =
          std::string(layout.Name) + (sameFileSystem ? ", kept by link" : ", kept by copy");
      TempTree tree(true);
      Home home(sameFileSystem);
      if ((DeviceOf(home.Tree.Path()) == DeviceOf(tree.Path())) != sameFileSystem) {
        GTEST_SKIP() << "no second file system for the journal here";
      }
      WriteSparse(tree / "sparse", kSize, layout.Pieces);
      const std::uint64_t allocated = AllocatedBytes(tree / "sparse");
      ASSERT_LT(allocated, std::uint64_t{256} << 10) << where << ": no holes on this disk";
      const auto before = SnapshotOf(tree.Path());
      std::string id;
      const CommitOutcome run = ReplaceRun(home.Root, tree.Path(), "old", "new", &id);
      ASSERT_EQ(run.Changed, std::vector<std::string>{tree / "sparse"}) << where;
      std::vector<JournalEntry> entries;
      ASSERT_TRUE(ReadEntries(home.Root + id + '/', entries));
      ASSERT_EQ(entries.size(), 1u) << where;
      EXPECT_EQ(entries[0].KeptByLink, sameFileSystem) << where;
      EXPECT_LE(AllocatedBytes(home.Root + id + '/' + entries[0].KeptName), allocated + 65536)
          << where << ": the kept original";
      const UndoResult undo = UndoLatest(home.Root);
      EXPECT_EQ(undo.Status, UndoStatus::Done) << where;
      EXPECT_EQ(undo.Restored, std::vector<std::string>{tree / "sparse"}) << where;
      EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), sameFileSystem), "") << where;
      EXPECT_EQ(StatOf(tree / "sparse").st_size, kSize) << where;
      EXPECT_LE(AllocatedBytes(tree / "sparse"), allocated + 65536) << where << ": put back";
    }
  }
}


// Names of one file that a run changed come back as one file with all its links when
// the journal keeps a copy (it lived on another file system): the journal holds one copy
// under a name for each, and the undo links the names to the first put back. Also when
// the undo is stopped between the names and run again; a name the user changed since
// stays the user's, and the other comes back on its own.
TEST(Undo, HardLinkedNamesComeBackAsOneFileAcrossFileSystems) {
  struct Case {
    const char* Name;
    bool StopAfterOne;
    bool ChangeOne;
  };
  const Case cases[] = {
      {"one undo", false, false},
      {"stopped after one name, then undone again", true, false},
      {"one name changed by the user since the run", false, true},
  };
  for (const Case& c : cases) {
    TempTree tree(true);
    Home home(false);
    if (DeviceOf(home.Tree.Path()) == DeviceOf(tree.Path())) {
      GTEST_SKIP() << "no second file system for the journal here";
    }
    tree.File("a", "a old line\n", 0640);
    tree.File("other", "other old\n");
    const std::vector<std::string> names = {"a", "sub/b", "sub/deeper/c"};
    test_support::MakeParents(tree / "sub/deeper/x");
    ASSERT_EQ(link((tree / "a").c_str(), (tree / "sub/b").c_str()), 0);
    ASSERT_EQ(link((tree / "a").c_str(), (tree / "sub/deeper/c").c_str()), 0);
    const auto before = SnapshotOf(tree.Path());
    std::string id;
    const CommitOutcome run = ReplaceRun(home.Root, tree.Path(), "old", "new", &id);
    ASSERT_EQ(run.Changed.size(), 4u) << c.Name;
    // One copy in the journal, under one name for each entry.
    std::vector<JournalEntry> entries;
    ASSERT_TRUE(ReadEntries(home.Root + id + '/', entries));
    std::set<ino_t> keptInodes;
    std::set<std::string> keptNames;
    for (const JournalEntry& entry : entries) {
      if (entry.Path == tree / "other") continue;
      keptNames.insert(entry.KeptName);
      keptInodes.insert(StatOf(home.Root + id + '/' + entry.KeptName).st_ino);
    }
    EXPECT_EQ(keptNames.size(), 3u) << c.Name;
    EXPECT_EQ(keptInodes.size(), 1u) << c.Name;
    // Its space counts once against the journal's limits.
    std::uint64_t once = 0;
    std::set<ino_t> counted;
    for (const std::string& name : Names(home.Root + id + '/')) {
      const struct stat info = StatOf(home.Root + id + '/' + name);
      if (name[0] != '.' && counted.insert(info.st_ino).second) {
        once += static_cast<std::uint64_t>(info.st_blocks) * 512;
      }
    }
    {
      const OwnedFd folder(open((home.Root + id).c_str(), O_RDONLY | O_DIRECTORY));
      EXPECT_EQ(FolderUsage(folder.Get()), once) << c.Name;
    }
    if (c.ChangeOne) tree.File("sub/b", "the user's own\n");
    UndoResult undo;
    if (c.StopAfterOne) {
      std::atomic<bool> running{true};
      UndoOptions stopAfterOne;
      stopAfterOne.Running = &running;
      stopAfterOne.Progress = [&](const std::string&, std::size_t, std::size_t) {
        running = false;
      };
      undo = UndoLatest(home.Root, stopAfterOne);
      EXPECT_EQ(undo.Status, UndoStatus::Stopped) << c.Name;
      EXPECT_EQ(undo.Restored.size(), 1u) << c.Name;
    }
    undo = UndoLatest(home.Root);
    EXPECT_EQ(undo.Status, UndoStatus::Done) << c.Name;
    EXPECT_TRUE(ListRuns(home.Root).at(0).Undone) << c.Name;
    std::set<ino_t> inodes;
    for (const std::string& name : names) {
      if (c.ChangeOne && name == "sub/b") continue;
      const struct stat info = StatOf(tree / name);
      inodes.insert(info.st_ino);
      EXPECT_EQ(info.st_nlink, c.ChangeOne ? 2u : 3u) << c.Name << ": " << name;
      EXPECT_EQ(ReadAll(tree / name), "a old line\n") << c.Name << ": " << name;
      EXPECT_EQ(info.st_mode & 07777, 0640u) << c.Name << ": " << name;
    }
    EXPECT_EQ(inodes.size(), 1u) << c.Name;
    if (c.ChangeOne) {
      EXPECT_EQ(ReadAll(tree / "sub/b"), "the user's own\n") << c.Name;
      EXPECT_EQ(LeftAlonePaths(undo), std::vector<std::string>{tree / "sub/b: " + kChangedSinceRun})
          << c.Name;
    } else {
      EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), false), "") << c.Name;
    }
    EXPECT_EQ(ReadAll(tree / "other"), "other old\n") << c.Name;
    // Nothing of the undo's is left in the tree, nor of the originals put back in the
    // journal (the one of a name left alone stays).
    EXPECT_EQ(Names(tree / "sub"), (std::vector<std::string>{"b", "deeper"})) << c.Name;
    std::size_t keptLeft = 0;
    for (const std::string& name : Names(home.Root + id + '/')) {
      if (name.ends_with(".orig")) ++keptLeft;
    }
    EXPECT_EQ(keptLeft, c.ChangeOne ? 1u : 0u) << c.Name;
  }
}


TEST(Undo, FilesChangedSinceTheRunAreLeftAloneAndReported) {
  struct Case {
    const char* Name;
    void (*Change)(const std::string& path);
    const char* Reason;
    const char* ContentAfter;  // nullptr: gone
  };
  const Case cases[] = {
      {"edited",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "more\n", 5), 5);
         close(fd);
       },
       kChangedSinceRun, "a new\nmore\n"},
      {"replaced by another file",
       [](const std::string& path) {
         const std::string other = path + ".other";
         const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         ASSERT_EQ(write(fd, "a new\n", 6), 6);
         close(fd);
         ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
       },
       kChangedSinceRun, "a new\n"},
      {"removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); },
       kRemovedSinceRun, nullptr},
      {"made read-only", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); },
       kChangedSinceRun, "a new\n"},
      {"replaced by a link",
       [](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         ASSERT_EQ(symlink("b", path.c_str()), 0);
       },
       kChangedSinceRun, nullptr},
  };
  for (bool sameFileSystem : {true, false}) {
    for (const Case& c : cases) {
      const std::string where = std::string(c.Name) + (sameFileSystem ? ", by link" : ", by copy");
      TempTree tree(true);
      Home home(sameFileSystem);
      tree.File("a", "a old\n");
      tree.File("b", "b old\n");
      const CommitOutcome run = ReplaceRun(home.Root, tree.Path(), "old", "new");
      ASSERT_EQ(run.Changed.size(), 2u) << where;
      c.Change(tree / "a");
      const UndoResult undo = UndoLatest(home.Root);
      EXPECT_EQ(undo.Status, UndoStatus::Done) << where;
      EXPECT_EQ(undo.Restored, std::vector<std::string>{tree / "b"}) << where;
      EXPECT_EQ(LeftAlonePaths(undo), std::vector<std::string>{tree / "a" + ": " + c.Reason})
          << where;
      EXPECT_EQ(ReadAll(tree / "b"), "b old\n") << where;
      if (c.ContentAfter != nullptr) {
        EXPECT_EQ(ReadAll(tree / "a"), c.ContentAfter) << where;
      }
      std::vector<std::string> names = Names(tree.Path());
      names.erase(std::remove(names.begin(), names.end(), "a"), names.end());
      EXPECT_EQ(names, std::vector<std::string>{"b"}) << where << ": a work file left";
      // Left alone for good: the run is marked undone all the same.
      EXPECT_EQ(UndoLatest(home.Root).Status, UndoStatus::NothingToUndo) << where;
    }
  }
}


TEST(Undo, TwoRunsComeBackInOrder) {
  for (bool sameFileSystem : {true, false}) {
    TempTree tree(true);
    Home home(sameFileSystem);
    tree.File("a", "one\n");
    tree.File("b", "one two\n");
    tree.File("c", "two\n");
    const auto before = SnapshotOf(tree.Path());
    std::string first, second;
    ReplaceRun(home.Root, tree.Path(), "one", "two", &first);
    const auto middle = SnapshotOf(tree.Path());
    ReplaceRun(home.Root, tree.Path(), "two", "three", &second);
    EXPECT_EQ(ReadAll(tree / "b"), "three three\n");
    const std::vector<RunInfo> runs = ListRuns(home.Root);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Id, second);  // newest first
    EXPECT_EQ(runs[1].Id, first);

    UndoResult undo = UndoLatest(home.Root);
    EXPECT_EQ(undo.RunId, second);
    EXPECT_EQ(Sorted(undo.Restored), Sorted({tree / "a", tree / "b", tree / "c"}));
    EXPECT_EQ(Differences(middle, SnapshotOf(tree.Path()), sameFileSystem), "");
    undo = UndoLatest(home.Root);
    EXPECT_EQ(undo.RunId, first);
    EXPECT_EQ(Sorted(undo.Restored), Sorted({tree / "a", tree / "b"}));
    EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), sameFileSystem), "");
    EXPECT_EQ(UndoLatest(home.Root).Status, UndoStatus::NothingToUndo);
  }
}


// Paths as the walk may give them: longer than PATH_MAX (a deep tree), and relative to
// the current directory (an undo may run from anywhere).
TEST(Undo, DeepAndRelativePathsComeBack) {
  for (bool sameFileSystem : {true, false}) {
    TempTree tree(true);
    Home home(sameFileSystem);
    const std::string level(250, 'd');
    std::string deep = tree.Path();
    int at = open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(mkdirat(at, level.c_str(), 0755), 0);
      const int next = openat(at, level.c_str(), O_RDONLY | O_DIRECTORY);
      close(at);
      at = next;
      deep += level + '/';
    }
    ASSERT_GT(deep.size(), std::size_t{PATH_MAX});
    const int fd = openat(at, "f", O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_EQ(write(fd, "deep old\n", 9), 9);
    close(fd);
    tree.File("near", "near old\n");
    auto contentOf = [&](const char* name) {
      const int file = openat(at, name, O_RDONLY);
      char buffer[64] = {};
      const ssize_t got = read(file, buffer, sizeof buffer);
      close(file);
      return std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    };
    char* saved = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(tree.Path().c_str()), 0);
    auto journal = StartRun(home.Root, "./", "old", "new");
    ASSERT_TRUE(journal);
    const CommitOutcome run = CommitRun(*journal, {deep + "f", "./near"}, "old", "new");
    journal->Close();
    ASSERT_EQ(chdir("/"), 0);  // the undo runs elsewhere
    EXPECT_TRUE(run.Failed.empty()) << run.Failed.front().second;
    EXPECT_EQ(contentOf("f"), "deep new\n");
    EXPECT_EQ(ReadAll(tree / "near"), "near new\n");
    const std::vector<RunInfo> runs = ListRuns(home.Root);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Header.StartDirectory, tree.Path());
    const UndoResult undo = UndoLatest(home.Root);
    EXPECT_EQ(undo.Status, UndoStatus::Done);
    EXPECT_EQ(Sorted(undo.Restored), Sorted({deep + "f", tree / "near"}));
    EXPECT_EQ(contentOf("f"), "deep old\n");
    EXPECT_EQ(ReadAll(tree / "near"), "near old\n");
    struct stat info;
    ASSERT_EQ(fstatat(at, "f", &info, 0), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    close(at);
    ASSERT_EQ(chdir(saved), 0);
    std::free(saved);
  }
}


TEST(Undo, AnOlderRunIsRefusedWhileALaterRunChangedItsFiles) {
  TempTree tree(true);
  Home home(true);
  tree.File("a", "x one\n");
  tree.File("b", "y one\n");
  tree.File("c", "z\n");
  std::string first, second;
  ReplaceRun(home.Root, tree.Path(), "one", "two", &first);
  ReplaceRun(home.Root, tree.Path(), "x", "w", &second);  // only a
  const auto between = SnapshotOf(tree.Path());

  UndoResult undo = Undo(home.Root, first);
  EXPECT_EQ(undo.Status, UndoStatus::LaterRunsConflict);
  EXPECT_EQ(undo.Conflicts, std::vector<std::string>{tree / "a"});
  EXPECT_TRUE(undo.Restored.empty());
  EXPECT_EQ(Differences(between, SnapshotOf(tree.Path()), true), "");
  EXPECT_EQ(Undo(home.Root, "20000101T000000.000000-1").Status, UndoStatus::UnknownRun);

  // Once the later run is taken back, the older one can be.
  EXPECT_EQ(Undo(home.Root, second).Status, UndoStatus::Done);
  undo = Undo(home.Root, first);
  EXPECT_EQ(undo.Status, UndoStatus::Done);
  EXPECT_EQ(Sorted(undo.Restored), Sorted({tree / "a", tree / "b"}));
  EXPECT_EQ(ReadAll(tree / "a"), "x one\n");
  EXPECT_EQ(ReadAll(tree / "b"), "y one\n");
  EXPECT_EQ(Undo(home.Root, first).Status, UndoStatus::AlreadyUndone);
}


TEST(Undo, ARunStillBeingMadeIsNotTakenBack) {
  TempTree tree;
  Home home(false);
  tree.File("a", "old\n");
  auto journal = StartRun(home.Root, tree.Path(), "old", "new");
  ASSERT_TRUE(journal);
  CommitRun(*journal, {tree / "a"}, "old", "new");
  EXPECT_EQ(UndoLatest(home.Root).Status, UndoStatus::Busy);
  EXPECT_EQ(ReadAll(tree / "a"), "new\n");
  journal->Close();
  EXPECT_EQ(UndoLatest(home.Root).Status, UndoStatus::Done);
  EXPECT_EQ(ReadAll(tree / "a"), "old\n");
}


// A run killed between the durable entry and the rename, and an undo stopped halfway:
// undoing again reaches the state from before the run.
TEST(Undo, InterruptedRunsAndUndosEndAsBeforeTheRun) {
  for (bool sameFileSystem : {true, false}) {
    for (std::size_t renamed : {0, 2, 5}) {
      for (std::size_t stopAfter : {1, 3, 100}) {
        const std::string where = std::string(sameFileSystem ? "by link" : "by copy") +
                                  ", renamed " + std::to_string(renamed) + ", stopped after " +
                                  std::to_string(stopAfter);
        TempTree tree(true);
        Home home(sameFileSystem);
        for (int i = 0; i < 6; ++i) tree.File("f" + std::to_string(i), "old " + std::to_string(i));
        const auto before = SnapshotOf(tree.Path());
        {
          auto journal = StartRun(home.Root, tree.Path(), "old", "new");
          ASSERT_TRUE(journal);
          const CommitOutcome run =
              CommitRun(*journal, PathsIn(tree.Path()), "old", "new", 2, renamed);
          ASSERT_EQ(run.Changed.size(), std::min<std::size_t>(renamed, 6)) << where;
          // Killed: the journal is closed by the process's end, not by the run.
        }
        std::atomic<bool> running{true};
        UndoOptions options;
        options.Running = &running;
        options.Progress = [&](const std::string&, std::size_t done, std::size_t) {
          if (done >= stopAfter) running = false;
        };
        UndoResult undo = UndoLatest(home.Root, options);
        EXPECT_EQ(undo.Status, stopAfter < 6 ? UndoStatus::Stopped : UndoStatus::Done) << where;
        EXPECT_EQ(undo.Restored.size(), std::min<std::size_t>(stopAfter, 6)) << where;
        std::set<std::string> restored(undo.Restored.begin(), undo.Restored.end());
        undo = UndoLatest(home.Root);
        if (stopAfter < 6) {
          EXPECT_EQ(undo.Status, UndoStatus::Done) << where;
          // The files the first undo had not reached, each once: between them, all six.
          EXPECT_EQ(undo.Restored.size(), 6u - stopAfter) << where;
          restored.insert(undo.Restored.begin(), undo.Restored.end());
          EXPECT_EQ(restored.size(), 6u) << where;
          EXPECT_TRUE(undo.LeftAlone.empty()) << where;
        } else {
          EXPECT_EQ(undo.Status, UndoStatus::NothingToUndo) << where;
        }
        EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), sameFileSystem), "") << where;
        const std::vector<RunInfo> runs = ListRuns(home.Root);
        ASSERT_EQ(runs.size(), 1u) << where;
        const std::vector<std::string> undoneFolder =
            sameFileSystem || renamed == 0
                ? std::vector<std::string>{".summary", "entries", "header", "undone"}
                : std::vector<std::string>{".summary", "entries", "header", "restores", "undone"};
        EXPECT_EQ(Names(runs[0].Folder), undoneFolder) << where;
      }
    }
  }
}


// Under a low descriptor limit the undo holds fewer directories open between flushes,
// and still puts every file back.
TEST(Undo, ALowDescriptorLimitRestoresEveryFile) {
  TempTree tree(true);
  Home home(true);
  constexpr int kDirectories = 60;
  for (int i = 0; i < kDirectories; ++i) {
    tree.File("d" + std::to_string(i) + "/f", "old " + std::to_string(i));
  }
  const auto before = SnapshotOf(tree.Path());
  ASSERT_EQ(ReplaceRun(home.Root, tree.Path(), "old", "new").Changed.size(),
            std::size_t{kDirectories});
  bool ok = false;
  const std::string out = InChild(
      [] {
        const struct rlimit low = {16, 16};
        return setrlimit(RLIMIT_NOFILE, &low) == 0;
      },
      [&] {
        const UndoResult undo = UndoLatest(home.Root);
        std::string text = "status " + std::to_string(static_cast<int>(undo.Status)) +
                           ", restored " + std::to_string(undo.Restored.size()) + "\n";
        for (const LeftAloneFile& file : undo.LeftAlone)
          text += file.Path + ": " + file.Reason + "\n";
        return text;
      },
      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, "status 0, restored " + std::to_string(kDirectories) + "\n");
  EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), true), "");
  EXPECT_TRUE(ListRuns(home.Root).at(0).Undone);
}


// Jobs keep originals and record them at once, each with its own batches.
TEST(Undo, ARunOfParallelJobsComesBackWhole) {
  // Batches longer than the journal's pending copies: a job's flush of them closes the
  // descriptors of copies other jobs have just made (whose identity was once read from a
  // descriptor closed and reused meanwhile, so that their undo refused them).
  for (const std::size_t batch : {std::size_t{5}, std::size_t{60}})
  for (bool sameFileSystem : {true, false}) {
    SCOPED_TRACE(std::string(sameFileSystem ? "by link" : "by copy") + ", batches of " +
                 std::to_string(batch));
    TempTree tree(true);
    Home home(sameFileSystem);
    constexpr int kJobs = 4;
    std::vector<std::vector<std::string>> shares(kJobs);
    for (int i = 0; i < 120; ++i) {
      const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
      tree.File(name, "old " + std::to_string(i));
      shares[static_cast<std::size_t>(i % kJobs)].push_back(tree / name);
    }
    const auto before = SnapshotOf(tree.Path());
    auto journal = StartRun(home.Root, tree.Path(), "old", "new");
    ASSERT_TRUE(journal);
    std::vector<CommitOutcome> outcomes(kJobs);
    std::vector<std::thread> jobs;
    for (std::size_t job = 0; job < kJobs; ++job) {
      jobs.emplace_back([&, job] {
        // Each job in a directory of its own would never meet the others; these share.
        outcomes[job] = CommitRun(*journal, shares[job], "old", "new", batch);
      });
    }
    for (std::thread& job : jobs) job.join();
    std::size_t changed = 0;
    for (const CommitOutcome& outcome : outcomes) {
      EXPECT_TRUE(outcome.Failed.empty());
      changed += outcome.Changed.size();
    }
    EXPECT_EQ(changed, 120u);
    EXPECT_EQ(journal->EntryCount(), 120u);
    const std::string folder = journal->Folder();
    journal->Close();
    std::vector<JournalEntry> entries;
    ASSERT_TRUE(ReadEntries(folder, entries));
    for (const JournalEntry& entry : entries) {
      if (!entry.KeptKnown) continue;
      EXPECT_TRUE(FileIdentity::Of(StatOf(folder + entry.KeptName)).SameFile(entry.Kept))
          << entry.Path << ": the entry names another file than its kept copy";
    }
    const UndoResult undo = UndoLatest(home.Root);
    EXPECT_EQ(undo.Status, UndoStatus::Done);
    EXPECT_EQ(undo.Restored.size(), 120u);
    EXPECT_EQ(LeftAlonePaths(undo), std::vector<std::string>{});
    EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), sameFileSystem), "");
  }
}


// Faults while an undo puts files back: a file system without the exchange of names
// still gets its files back (checked before a plain rename); a failing rename leaves the
// file as the run left it and the run not marked undone, so that the next undo retries.
TEST(JournalFaults, AnUndoThatFailsLeavesTheRunToRetry) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* Name;
    bool SameFileSystem;
    const char* Inject;
    const char* Output;    // of the undo under strace, with TREE for the tree's path
    bool Undone;           // marked undone after it
    bool PutBack = false;  // the files are back, but not known to be durably
  };
  const Case cases[] = {
      {"no exchange, by link", true, "renameat2:error=EINVAL",
       "restored\tTREE/b\nrestored\tTREE/a\n", true},
      {"no exchange, by copy", false, "renameat2:error=EINVAL",
       "restored\tTREE/b\nrestored\tTREE/a\n", true},
      {"EIO on the first exchange, by link", true, "renameat2:error=EIO:when=1",
       "restored\tTREE/a\nleft\tTREE/b\tInput/output error\n", false},
      {"EIO on the first exchange, by copy", false, "renameat2:error=EIO:when=1",
       "restored\tTREE/a\nleft\tTREE/b\tInput/output error\n", false},
      {"ENOSPC writing the copy back", false, "copy_file_range:error=ENOSPC:when=1",
       "restored\tTREE/a\nleft\tTREE/b\tNo space left on device\n", false},
      // Both exchanges are in one group, whose directory flush fails: neither is told
      // as restored, and the next undo finds both in place.
      {"EIO flushing the directory, by link", true, "fsync:error=EIO:when=1",
       "left\tTREE/b\tInput/output error\nleft\tTREE/a\tInput/output error\n", false, true},
  };
  for (const Case& c : cases) {
    TempTree tree(true);
    Home home(c.SameFileSystem);
    tree.File("a", "a old\n");
    tree.File("b", "b old\n");
    const auto before = SnapshotOf(tree.Path());
    ASSERT_EQ(ReplaceRun(home.Root, tree.Path(), "old", "new").Changed.size(), 2u) << c.Name;
    std::string out;
    ASSERT_EQ(
        RunProgram({strace, "-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                    std::string("inject=") + c.Inject, kJournalDriver, "--undo", home.Root},
                   out),
        0)
        << c.Name;
    std::string expected = c.Output;
    const std::string treePath = tree.Path().substr(0, tree.Path().size() - 1);
    for (std::size_t at; (at = expected.find("TREE")) != std::string::npos;) {
      expected.replace(at, 4, treePath);
    }
    EXPECT_EQ(out, expected) << c.Name;
    EXPECT_EQ(ListRuns(home.Root).at(0).Undone, c.Undone) << c.Name;
    if (!c.Undone) {
      EXPECT_EQ(ReadAll(tree / "b"), c.PutBack ? "b old\n" : "b new\n") << c.Name;
      const UndoResult again = UndoLatest(home.Root);
      EXPECT_EQ(again.Status, UndoStatus::Done) << c.Name;
      // The files the first undo could not finish, and only those: it is done with the
      // others for good.
      std::vector<std::string> left;
      for (const std::string& path : {tree / "a", tree / "b"}) {
        if (out.find("restored\t" + path + "\n") == std::string::npos) left.push_back(path);
      }
      EXPECT_EQ(Sorted(again.Restored), Sorted(left)) << c.Name;
      EXPECT_TRUE(again.LeftAlone.empty()) << c.Name;
    }
    EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), c.SameFileSystem), "") << c.Name;
    EXPECT_EQ(UndoLatest(home.Root).Status, UndoStatus::NothingToUndo) << c.Name;
  }
}


// Another program takes the name between the undo's check of a file and its exchange
// of names: strace sends the undo a signal as that check's stat returns, and the
// driver's handler changes the file as another program would. What the other program
// put there stays, and the file is reported as changed.
TEST(UndoRaces, AFileChangedBetweenTheCheckAndThePutBackStaysAsTheOtherLeftIt) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* Change;  // what the driver's handler does
    const char* After;
  };
  const Case cases[] = {{"replace", "other\n"}, {"append", "a new\nmore\n"}};
  for (bool sameFileSystem : {true, false}) {
    for (const Case& c : cases) {
      const std::string where =
          std::string(c.Change) + (sameFileSystem ? ", by link" : ", by copy");
      TempTree tree(true);
      Home home(sameFileSystem);
      tree.File("a", "a old\n");
      ASSERT_EQ(ReplaceRun(home.Root, tree.Path(), "old", "new").Changed.size(), 1u) << where;
      const std::string treePath = tree.Path().substr(0, tree.Path().size() - 1);
      // Only the calls on the tree's directory are traced: the first is the check.
      std::string out;
      ASSERT_EQ(RunProgram({strace, "-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
                            "-P", treePath, "-e", "inject=newfstatat:signal=SIGUSR1:when=1",
                            kJournalDriver, "--undo", home.Root, "--on-usr1", c.Change, tree / "a"},
                           out),
                0)
          << where;
      EXPECT_EQ(out, "left\t" + (tree / "a") + "\t" + kChangedSinceRun + "\n") << where;
      EXPECT_EQ(ReadAll(tree / "a"), c.After) << where;
      EXPECT_EQ(Names(tree.Path()), std::vector<std::string>{"a"}) << where;
      // The kept original is still there for a later look.
      const std::vector<RunInfo> runs = ListRuns(home.Root);
      ASSERT_EQ(runs.size(), 1u);
      std::vector<std::string> folder = {".summary", "1.orig", "entries", "header", "undone"};
      if (!sameFileSystem) folder.insert(folder.begin() + 4, "restores");  // the copy's record
      EXPECT_EQ(Names(runs[0].Folder), folder) << where;
    }
  }
}


// kill -9 at random moments of a replace, then of an undo; undone again, every file the
// run changed is back and nothing else changed.
TEST(JournalCrash, KilledRunsAndKilledUndosEndAsBeforeTheRun) {
  constexpr int kFiles = 80;
  std::mt19937 random(20261222);
  int killedRuns = 0;
  int killedUndos = 0;
  for (int round = 0; round < 24; ++round) {
    const bool sameFileSystem = round % 2 == 0;
    const std::string where = "round " + std::to_string(round);
    TempTree tree;  // tmpfs: the copy route keeps its originals on disk
    Home home(!sameFileSystem);
    std::vector<std::string> args = {kJournalDriver, home.Root, "AAAA", "BBBB"};
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
      tree.File(name, "file " + std::to_string(i) + (i % 5 == 0 ? " none\n" : " AAAA\n"));
      args.push_back(tree / name);
    }
    // Two names of one file, and a sparse file, which a copy must give back as they were.
    tree.File("d0/linked", "linked AAAA\n");
    ASSERT_EQ(link((tree / "d0/linked").c_str(), (tree / "d3/linked-too").c_str()), 0);
    WriteSparse(tree / "d1/sparse", off_t{5} << 20, {{off_t{1} << 20, "AAAA"}});
    for (const char* name : {"d0/linked", "d1/sparse", "d3/linked-too"}) args.push_back(tree / name);
    const auto before = SnapshotOf(tree.Path());
    if (RunAndKill(args, std::chrono::microseconds(random() % 30000)).value_or(false)) {
      ++killedRuns;
    }
    // What the stand-in of the commit stage leaves when killed (its work files) goes as
    // a user would remove it; the engine's own commit deals with those.
    for (const std::string& work : WorkFilesIn(tree.Path())) unlink((tree / work).c_str());
    if (RunAndKill({kJournalDriver, "--undo", home.Root},
                   std::chrono::microseconds(random() % 4000))
            .value_or(false)) {
      ++killedUndos;
    }
    // Both names of the linked file changed by the run: one file again after the undo.
    std::size_t linkedEntries = 0;
    if (const std::vector<RunInfo> runs = ListRuns(home.Root); !runs.empty()) {
      std::vector<JournalEntry> entries;
      ReadEntries(runs[0].Folder, entries);
      for (const JournalEntry& entry : entries) {
        if (entry.Path == tree / "d0/linked" || entry.Path == tree / "d3/linked-too") {
          ++linkedEntries;
        }
      }
    }
    const UndoResult undo = UndoLatest(home.Root);
    EXPECT_TRUE(undo.Status == UndoStatus::Done || undo.Status == UndoStatus::NothingToUndo)
        << where;
    if (linkedEntries == 2) {
      EXPECT_EQ(StatOf(tree / "d0/linked").st_ino, StatOf(tree / "d3/linked-too").st_ino) << where;
      EXPECT_EQ(StatOf(tree / "d0/linked").st_nlink, 2u) << where;
    }
    EXPECT_LT(StatOf(tree / "d1/sparse").st_blocks, 1024) << where << ": holes filled";
    EXPECT_TRUE(undo.LeftAlone.empty())
        << where << ": " << undo.LeftAlone.front().Path << " " << undo.LeftAlone.front().Reason;
    EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), sameFileSystem), "") << where;
    EXPECT_EQ(UndoLatest(home.Root).Status, UndoStatus::NothingToUndo) << where;
  }
  RecordProperty("killed_runs", killedRuns);
  RecordProperty("killed_undos", killedUndos);
}


// An undo never puts back a kept original that is no longer the file the run kept:
// replaced by a link to a file outside the tree, cut, swapped for another file, or made
// a FIFO or a directory. The user's file stays as the run left it, the run is not marked
// undone (the original may come back), and nothing is opened that is not a regular file.
TEST(UndoChecks, AKeptOriginalThatIsNoLongerTheOneKeptIsNotPutBack) {
  struct Case {
    const char* Name;
    void (*Plant)(const std::string& kept);
  };
  const Case cases[] = {
      {"a link to a file outside",
       [](const std::string& kept) {
         ASSERT_EQ(unlink(kept.c_str()), 0);
         ASSERT_EQ(symlink("/etc/passwd", kept.c_str()), 0);
       }},
      {"cut short", [](const std::string& kept) { ASSERT_EQ(truncate(kept.c_str(), 2), 0); }},
      {"swapped for another file of the same size",
       [](const std::string& kept) {
         const std::string other = kept + ".other";
         const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         ASSERT_EQ(write(fd, "a OLD\n", 6), 6);
         close(fd);
         ASSERT_EQ(rename(other.c_str(), kept.c_str()), 0);
       }},
      {"a FIFO",
       [](const std::string& kept) {
         ASSERT_EQ(unlink(kept.c_str()), 0);
         ASSERT_EQ(mkfifo(kept.c_str(), 0600), 0);
       }},
      {"a directory",
       [](const std::string& kept) {
         ASSERT_EQ(unlink(kept.c_str()), 0);
         ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
       }},
  };
  for (const bool sameFileSystem : {true, false}) {
    for (const Case& c : cases) {
      const std::string where = std::string(c.Name) + (sameFileSystem ? ", by link" : ", by copy");
      TempTree tree(true);
      Home home(sameFileSystem);
      tree.File("a", "a old\n");
      tree.File("b", "b old\n");
      ASSERT_EQ(ReplaceRun(home.Root, tree.Path(), "old", "new").Changed.size(), 2u) << where;
      const RunInfo run = ListRuns(home.Root).at(0);
      std::vector<JournalEntry> entries;
      ASSERT_TRUE(ReadEntries(run.Folder, entries));
      const auto a = std::find_if(entries.begin(), entries.end(),
                                  [&](const JournalEntry& e) { return e.Path == tree / "a"; });
      ASSERT_NE(a, entries.end());
      c.Plant(run.Folder + a->KeptName);
      const UndoResult undo = UndoLatest(home.Root);
      EXPECT_EQ(undo.Status, UndoStatus::Done) << where;
      EXPECT_EQ(undo.Restored, std::vector<std::string>{tree / "b"}) << where;
      EXPECT_EQ(LeftAlonePaths(undo),
                std::vector<std::string>{tree / "a" + ": its kept original was changed; not restored"})
          << where;
      EXPECT_EQ(ReadAll(tree / "a"), "a new\n") << where;
      EXPECT_TRUE(S_ISREG(StatOf(tree / "a").st_mode)) << where;
      EXPECT_EQ(ReadAll(tree / "b"), "b old\n") << where;
      EXPECT_FALSE(ListRuns(home.Root).at(0).Undone) << where << ": marked undone";
    }
  }
}


// The same tree mounted with another device number (btrfs gives one at each mount, and
// a tree mounted after another gets another): an undo finds its files by path and
// knows them by everything but the device.
TEST(UndoChecks, ADeviceNumberThatChangedSinceTheRunDoesNotMatter) {
  for (const bool sameFileSystem : {true, false}) {
    SCOPED_TRACE(sameFileSystem ? "by link" : "by copy");
    TempTree tree(true);
    Home home(sameFileSystem);
    tree.File("a", "a old\n");
    tree.File("sub/b", "b old\n");
    ASSERT_EQ(ReplaceRun(home.Root, tree.Path(), "old", "new").Changed.size(), 2u);
    const RunInfo run = ListRuns(home.Root).at(0);
    std::vector<JournalEntry> entries;
    ASSERT_TRUE(ReadEntries(run.Folder, entries));
    std::string rewritten;
    for (JournalEntry entry : entries) {
      entry.Original.Device += 17;
      entry.Placed.Device += 17;
      rewritten += Frame(EncodeEntry(entry));
    }
    const int fd = open((run.Folder + "entries").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, rewritten.data(), rewritten.size()), static_cast<ssize_t>(rewritten.size()));
    close(fd);
    const UndoResult undo = UndoLatest(home.Root);
    EXPECT_EQ(undo.Status, UndoStatus::Done);
    EXPECT_EQ(Sorted(undo.Restored), Sorted({tree / "a", tree / "sub/b"}));
    EXPECT_TRUE(undo.LeftAlone.empty());
    EXPECT_EQ(ReadAll(tree / "a"), "a old\n");
    EXPECT_EQ(ReadAll(tree / "sub/b"), "b old\n");
  }
}


// A run whose tree is not where it was (moved away, not mounted) is not undone for good:
// nothing is restored, the run stays, and once the tree is back the undo restores it.
TEST(UndoChecks, ARunWhoseFilesAreAllMissingStaysToBeUndone) {
  TempTree tree(true);
  Home home(true);
  tree.File("t/a", "a old\n");
  tree.File("t/sub/b", "b old\n");
  ASSERT_EQ(ReplaceRun(home.Root, tree / "t/", "old", "new").Changed.size(), 2u);
  ASSERT_EQ(rename((tree / "t").c_str(), (tree / "away").c_str()), 0);
  UndoResult undo = UndoLatest(home.Root);
  EXPECT_EQ(undo.Status, UndoStatus::FilesMissing);
  EXPECT_EQ(undo.StartDirectory, tree / "t/");
  EXPECT_TRUE(undo.Restored.empty());
  EXPECT_FALSE(ListRuns(home.Root).at(0).Undone);
  ASSERT_EQ(rename((tree / "away").c_str(), (tree / "t").c_str()), 0);
  undo = UndoLatest(home.Root);
  EXPECT_EQ(undo.Status, UndoStatus::Done);
  EXPECT_EQ(undo.Restored.size(), 2u);
  EXPECT_EQ(ReadAll(tree / "t/a"), "a old\n");
  EXPECT_EQ(ReadAll(tree / "t/sub/b"), "b old\n");
}


// A run is undone file by file: an undo stopped halfway, or one that could not put back
// a file, leaves the run partly undone, and the next undo goes on with only the files
// not done yet; the run counts as undone once every file is back or changed by the user.
// An undo's work file carries the mark of its process, as a run's does: while the undo
// lives (held in its exchange) a replace run over the tree leaves it alone; once the undo
// was killed the next replace run removes it as a dead run's leftover and says so, and
// an undo run again puts every file back.
TEST(UndoChecks, AKilledUndosWorkFileIsALeftoverALiveOnesIsNot) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  TempTree tree(true);
  Home home(false);  // a copy goes back through a work file
  if (DeviceOf(home.Tree.Path()) == DeviceOf(tree.Path())) {
    GTEST_SKIP() << "no second file system for the journal here";
  }
  tree.File("a", "a old\n");
  const auto before = SnapshotOf(tree.Path());
  ASSERT_EQ(ReplaceRun(home.Root, tree.Path(), "old", "new").Changed.size(), 1u);
  const std::string treePath = tree.Path().substr(0, tree.Path().size() - 1);
  std::vector<std::string> args = {strace, "-f", "-o", "/dev/null", "-E",
                                   "ASAN_OPTIONS=detect_leaks=0", "-P", treePath, "-e",
                                   "inject=renameat2:delay_enter=20000000", kJournalDriver,
                                   "--undo", home.Root};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t tracer = -1;
  ASSERT_EQ(posix_spawn(&tracer, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::string work;
  for (int wait = 0; wait < 1000 && work.empty(); ++wait) {
    for (const std::string& name : Names(tree.Path())) {
      if (name.rfind(".quillfen-", 0) == 0) work = name;
    }
    if (work.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(work.empty()) << "the undo made no work file under a name";
  // The name carries the undo's mark: ".quillfen-<pid>-<start>-<boot>-<n>.tmp".
  const pid_t undo = static_cast<pid_t>(std::atol(work.c_str() + 10));
  ASSERT_GT(undo, 0) << work;
  ASSERT_NE(undo, getpid());

  RecordingSink live;
  ASSERT_TRUE(RunScan(tree.Path(), "zzz", "yyy", live));
  EXPECT_TRUE(live.Removed.empty()) << live.Removed.front();
  EXPECT_TRUE(Exists(tree / work)) << "a live undo's work file was taken";

  ASSERT_EQ(kill(undo, SIGKILL), 0);
  kill(tracer, SIGKILL);  // it would sit out the delay it was given
  int status = 0;
  waitpid(tracer, &status, 0);
  // Gone once reaped by whoever inherits it.
  for (int wait = 0; wait < 1000 && kill(undo, 0) == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(Exists(tree / work));
  RecordingSink next;
  ASSERT_TRUE(RunScan(tree.Path(), "zzz", "yyy", next));
  EXPECT_EQ(next.Removed, std::vector<std::string>{tree / work});
  EXPECT_FALSE(Exists(tree / work));
  EXPECT_TRUE(next.Failed.empty());

  const UndoResult again = UndoLatest(home.Root);
  EXPECT_EQ(again.Status, UndoStatus::Done);
  EXPECT_EQ(again.Restored, std::vector<std::string>{tree / "a"});
  EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), false), "");
}


TEST(UndoChecks, ARunIsUndoneFileByFile) {
  TempTree tree(true);
  Home home(true);
  for (int i = 0; i < 6; ++i) tree.File("f" + std::to_string(i), "old " + std::to_string(i));
  ASSERT_EQ(ReplaceRun(home.Root, tree.Path(), "old", "new").Changed.size(), 6u);
  std::atomic<bool> running{true};
  UndoOptions stopAfterTwo;
  stopAfterTwo.Running = &running;
  stopAfterTwo.Progress = [&](const std::string&, std::size_t done, std::size_t) {
    if (done == 2) running = false;
  };
  UndoResult undo = UndoLatest(home.Root, stopAfterTwo);
  EXPECT_EQ(undo.Status, UndoStatus::Stopped);
  ASSERT_EQ(undo.Restored.size(), 2u);
  RunInfo run = ListRuns(home.Root).at(0);
  EXPECT_FALSE(run.Undone);
  EXPECT_EQ(run.FilesDone, 2u);
  EXPECT_EQ(run.FilesChanged, 6u);  // --runs: "partly undone (4 of 6 left)" (texts_test)
  // One of the rest changed by the user meanwhile: done with it all the same.
  std::string changed;
  for (int i = 0; i < 6; ++i) {
    const std::string path = tree / "f" + std::to_string(i);
    if (std::find(undo.Restored.begin(), undo.Restored.end(), path) == undo.Restored.end()) {
      changed = path;
      break;
    }
  }
  ASSERT_FALSE(changed.empty());
  {
    const int fd = open(changed.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, "!", 1), 1);
    close(fd);
  }
  const std::vector<std::string> first = undo.Restored;
  undo = UndoLatest(home.Root);
  EXPECT_EQ(undo.Status, UndoStatus::Done);
  EXPECT_EQ(undo.Restored.size(), 3u);
  for (const std::string& path : first) {
    EXPECT_EQ(std::count(undo.Restored.begin(), undo.Restored.end(), path), 0) << path;
  }
  EXPECT_EQ(LeftAlonePaths(undo), std::vector<std::string>{changed + ": " + kChangedSinceRun});
  EXPECT_TRUE(ListRuns(home.Root).at(0).Undone);
  for (int i = 0; i < 6; ++i) {
    const std::string path = tree / "f" + std::to_string(i);
    EXPECT_EQ(ReadAll(path), path == changed ? "new " + std::to_string(i) + "!" : "old " + std::to_string(i));
  }
}

}  // namespace
}  // namespace quillfen::test
