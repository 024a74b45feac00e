// The run journal and undo: a replace run through a stand-in of the commit stage, then
// taken back, over trees of mixed files, with conflicts, several runs, retention and
// faults.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine/fs/file_io.h"
#include "engine/journal/journal_records.h"
#include "engine/journal/run_journal.h"
#include "engine/journal/undo.h"
#include "journal_commit.h"
#include "test_tree.h"

namespace quillfen::test {
namespace {

const std::string kJournalDriver = QUILLFEN_JOURNAL_DRIVER;
constexpr uid_t kOtherOwner = 4321;
constexpr gid_t kOtherGroup = 4322;
constexpr std::int64_t kDay = std::int64_t{86400} * 1000000000;

// What a test compares of a file.
struct FileState {
  std::string Content;
  mode_t Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  ino_t Inode = 0;
  std::int64_t ModifiedNs = 0;
  std::int64_t ChangedNs = 0;
  std::map<std::string, std::string> Attributes;
};

std::map<std::string, std::string> AttributesOf(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  for (const char* name = names; length > 0 && name < names + length;
       name += std::strlen(name) + 1) {
    char value[4096];
    const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    if (size >= 0) attributes[name] = std::string(value, static_cast<std::size_t>(size));
  }
  return attributes;
}

// Every regular file below `root`, by relative path.
void Snapshot(const std::string& root, const std::string& relative,
              std::map<std::string, FileState>& files) {
  DIR* listing = opendir((root + relative).c_str());
  if (listing == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(listing);
  for (const std::string& name : names) {
    const std::string path = root + relative + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      Snapshot(root, relative + name + '/', files);
      continue;
    }
    FileState& state = files[relative + name];
    state.Content = ReadAll(path);
    state.Mode = info.st_mode;
    state.Owner = info.st_uid;
    state.Group = info.st_gid;
    state.Inode = info.st_ino;
    state.ModifiedNs = info.st_mtim.tv_sec * std::int64_t{1000000000} + info.st_mtim.tv_nsec;
    state.ChangedNs = info.st_ctim.tv_sec * std::int64_t{1000000000} + info.st_ctim.tv_nsec;
    state.Attributes = AttributesOf(path);
  }
}

std::map<std::string, FileState> SnapshotOf(const std::string& root) {
  std::map<std::string, FileState> files;
  Snapshot(root, "", files);
  return files;
}

// The differences between two snapshots, one line each; empty when they agree.
// `sameInodes`: the files must be the very same inodes with the same times.
std::string Differences(const std::map<std::string, FileState>& before,
                        const std::map<std::string, FileState>& after, bool sameInodes,
                        const std::set<std::string>& untouched = {}) {
  std::string out;
  for (const auto& [name, was] : before) {
    const auto found = after.find(name);
    if (found == after.end()) {
      out += name + ": missing\n";
      continue;
    }
    const FileState& now = found->second;
    if (now.Content != was.Content) out += name + ": content\n";
    if (now.Mode != was.Mode) out += name + ": mode\n";
    if (now.Owner != was.Owner || now.Group != was.Group) out += name + ": owner\n";
    if (now.Attributes != was.Attributes) out += name + ": extended attributes\n";
    if (now.ModifiedNs != was.ModifiedNs) out += name + ": modification time\n";
    if (sameInodes && now.Inode != was.Inode) out += name + ": inode\n";
    if (untouched.count(name) != 0 && (now.Inode != was.Inode || now.ChangedNs != was.ChangedNs)) {
      out += name + ": touched although it had no hit\n";
    }
  }
  for (const auto& [name, now] : after) {
    if (before.count(name) == 0) out += name + ": appeared\n";
  }
  return out;
}

// An access ACL that names one more user, as setfacl would write it.
std::string AccessAcl(uid_t user) {
  std::string acl;
  auto put16 = [&](unsigned value) {
    acl += static_cast<char>(value & 0xFF);
    acl += static_cast<char>((value >> 8) & 0xFF);
  };
  auto put32 = [&](unsigned value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  put32(2);  // the version
  const unsigned kAll = 0xFFFFFFFFu;
  const unsigned entries[][3] = {
      {0x01, 6, kAll}, {0x02, 4, user}, {0x04, 4, kAll}, {0x10, 4, kAll}, {0x20, 0, kAll}};
  for (const auto& entry : entries) {
    put16(entry[0]);
    put16(entry[1]);
    put32(entry[2]);
  }
  return acl;
}

// The journal's root, on the file system of `tree` or on another.
struct Home {
  explicit Home(bool onDisk) : Tree(onDisk), Root(Tree / "state/quillfen/runs/") {}
  TempTree Tree;
  std::string Root;
};

dev_t DeviceOf(const std::string& path) {
  return StatOf(path).st_dev;
}

std::unique_ptr<RunJournal> StartRun(const std::string& root, const std::string& directory,
                                     const std::string& find, const std::string& replace,
                                     std::int64_t startedNs = WallClockNs()) {
  RunHeader header;
  header.StartedNs = startedNs;
  header.StartDirectory = directory;
  header.FindText = find;
  header.ReplaceText = replace;
  header.FileFilter = "*";
  int error = 0;
  auto journal = RunJournal::Start(root, header, error);
  EXPECT_TRUE(journal) << ErrorText(error);
  return journal;
}

// Every regular file below `root` as absolute paths, sorted.
std::vector<std::string> PathsIn(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& [name, state] : SnapshotOf(root)) paths.push_back(root + name);
  return paths;
}

std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

std::vector<std::string> LeftAlonePaths(const UndoResult& result) {
  std::vector<std::string> paths;
  for (const LeftAloneFile& file : result.LeftAlone)
    paths.push_back(file.Path + ": " + file.Reason);
  return Sorted(paths);
}

// One replace run over the whole of `directory`, committed and closed.
CommitOutcome ReplaceRun(const std::string& root, const std::string& directory,
                         const std::string& find, const std::string& replace,
                         std::string* id = nullptr) {
  auto journal = StartRun(root, directory, find, replace);
  if (!journal) return {};
  if (id != nullptr) *id = journal->Id();
  CommitOutcome outcome = CommitRun(*journal, PathsIn(directory), find, replace, 3);
  journal->Close();
  return outcome;
}

TEST(JournalRecords, TheMatchingOptionsFollowTheOldHeaderOnlyWhenOneIsSet) {
  RunHeader exact;
  exact.StartDirectory = "/tmp/a/";
  exact.FindText = "find";
  const std::string old = EncodeHeader(exact);
  for (int flags = 0; flags < 16; ++flags) {
    RunHeader header = exact;
    header.Match.IgnoreCase = (flags & 1) != 0;
    header.Match.PreserveCase = (flags & 2) != 0;
    header.Match.WholeWords = (flags & 4) != 0;
    header.Match.Regex = (flags & 8) != 0;
    const std::string encoded = EncodeHeader(header);
    // An exact run's header is the one older versions wrote and read; the options are
    // one number after it.
    EXPECT_EQ(encoded.size(), old.size() + (flags == 0 ? 0 : 8)) << flags;
    EXPECT_EQ(encoded.compare(0, old.size(), old), 0) << flags;
    RunHeader back;
    ASSERT_TRUE(DecodeHeader(encoded, back)) << flags;
    EXPECT_EQ(back.Match.IgnoreCase, header.Match.IgnoreCase) << flags;
    EXPECT_EQ(back.Match.PreserveCase, header.Match.PreserveCase) << flags;
    EXPECT_EQ(back.Match.WholeWords, header.Match.WholeWords) << flags;
    EXPECT_EQ(back.Match.Regex, header.Match.Regex) << flags;
    EXPECT_EQ(back.FindText, "find");
  }
  // A number that no version writes is damage, not options.
  for (std::uint64_t flags : {std::uint64_t{0}, std::uint64_t{16}}) {
    std::string bad = old;
    for (int i = 0; i < 8; ++i) bad += static_cast<char>((flags >> (8 * i)) & 0xFF);
    RunHeader back;
    EXPECT_FALSE(DecodeHeader(bad, back)) << flags;
  }
}

TEST(JournalRecords, EveryByteSurvivesAndATornTailIsDropped) {
  RunHeader header;
  header.StartedNs = 1798000000123456789;
  header.StartDirectory = "/tmp/a\nb\tc/\xff\x01/";
  header.FindText = std::string("find\0me\n", 8);
  header.ReplaceText = "";
  header.FileFilter = "*.c;*.h";
  header.NoRecurse = true;
  JournalEntry entry;
  entry.Path = "/tmp/x\ny";
  entry.KeptName = "17.orig";
  entry.KeptByLink = true;
  entry.Original = {1, 2, 3, -4, 0100644, 5, 6};
  entry.Placed = {7, 8, 9, 1798000000123456789, 0104755, 0xFFFFFFFFu, 11};

  RunHeader headerBack;
  std::vector<std::string> payloads;
  SplitRecords(Frame(EncodeHeader(header)), payloads);
  ASSERT_EQ(payloads.size(), 1u);
  ASSERT_TRUE(DecodeHeader(payloads[0], headerBack));
  EXPECT_EQ(headerBack.StartedNs, header.StartedNs);
  EXPECT_EQ(headerBack.StartDirectory, header.StartDirectory);
  EXPECT_EQ(headerBack.FindText, header.FindText);
  EXPECT_EQ(headerBack.ReplaceText, header.ReplaceText);
  EXPECT_EQ(headerBack.FileFilter, header.FileFilter);
  EXPECT_TRUE(headerBack.NoRecurse);

  const std::string one = Frame(EncodeEntry(entry));
  const std::string file = one + one + one;
  // Cut anywhere: only the whole records before the cut are read.
  for (std::size_t cut = 0; cut <= file.size(); ++cut) {
    SplitRecords(file.substr(0, cut), payloads);
    ASSERT_EQ(payloads.size(), cut / one.size()) << "cut at " << cut;
    for (const std::string& payload : payloads) {
      JournalEntry back;
      ASSERT_TRUE(DecodeEntry(payload, back)) << "cut at " << cut;
      EXPECT_EQ(back.Path, entry.Path);
      EXPECT_EQ(back.KeptName, entry.KeptName);
      EXPECT_TRUE(back.KeptByLink);
      EXPECT_EQ(back.Original, entry.Original);
      EXPECT_EQ(back.Placed, entry.Placed);
    }
  }
  // A flipped byte in the second record ends what can be read there.
  for (std::size_t at = one.size(); at < 2 * one.size(); ++at) {
    std::string damaged = file;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    SplitRecords(damaged, payloads);
    EXPECT_EQ(payloads.size(), 1u) << "byte " << at;
  }
  // Kept names that would lead out of the run's folder are refused.
  for (const char* bad : {"../x", "", ".hidden", "a/b"}) {
    JournalEntry other = entry;
    other.KeptName = bad;
    JournalEntry back;
    EXPECT_FALSE(DecodeEntry(EncodeEntry(other), back)) << bad;
  }
}

TEST(JournalRoot, FollowsTheStateHomeOrFallsBackToHome) {
  struct Case {
    const char* State;  // nullptr: unset
    const char* HomeDir;
    const char* Expected;
  };
  const Case cases[] = {
      {"/var/state", "/home/a", "/var/state/quillfen/runs/"},
      {"/var/state/", "/home/a", "/var/state/quillfen/runs/"},
      {"relative/state", "/home/a", "/home/a/.local/state/quillfen/runs/"},
      {"", "/home/a/", "/home/a/.local/state/quillfen/runs/"},
      {nullptr, "/home/b", "/home/b/.local/state/quillfen/runs/"},
  };
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const std::string state = savedState != nullptr ? savedState : "";
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    if (c.State != nullptr) {
      setenv("XDG_STATE_HOME", c.State, 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
    setenv("HOME", c.HomeDir, 1);
    EXPECT_EQ(DefaultJournalRoot(), c.Expected) << (c.State ? c.State : "(unset)");
  }
  if (savedState != nullptr) {
    setenv("XDG_STATE_HOME", state.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
  setenv("HOME", home.c_str(), 1);
}

TEST(Journal, FoldersArePrivateAndARunWithoutFilesLeavesNone) {
  TempTree tree;
  const std::string root = tree / "a/b/runs/";
  auto journal = StartRun(root, tree.Path(), "old", "new");
  ASSERT_TRUE(journal);
  for (const std::string& folder : {tree / "a", tree / "a/b", root, journal->Folder()}) {
    EXPECT_EQ(StatOf(folder).st_mode & 07777, 0700u) << folder;
  }
  EXPECT_EQ(Names(journal->Folder()), (std::vector<std::string>{"entries", "header"}));
  const std::vector<RunInfo> runs = ListRuns(root);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Id, journal->Id());
  EXPECT_EQ(runs[0].Header.StartDirectory, tree.Path());
  journal->Close();
  EXPECT_TRUE(ListRuns(root).empty());
  EXPECT_TRUE(Names(root).empty());
  EXPECT_EQ(UndoLatest(root).Status, UndoStatus::NothingToUndo);
}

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

// Builds a run of one kept original of `bytes` bytes, begun at `startedNs`.
std::string MakeRun(const std::string& root, const TempTree& tree, const std::string& name,
                    std::size_t bytes, std::int64_t startedNs) {
  tree.File(name, "old" + std::string(bytes, 'x'));
  auto journal = StartRun(root, tree.Path(), "old", "new", startedNs);
  if (!journal) return {};
  const CommitOutcome run = CommitRun(*journal, {tree / name}, "old", "new");
  EXPECT_EQ(run.Changed.size(), 1u);
  const std::string id = journal->Id();
  journal->Close();
  return id;
}

TEST(Retention, OlderRunsGoAtTheLimitsOldestFirst) {
  const std::int64_t now = WallClockNs();
  struct Case {
    const char* Name;
    std::vector<std::int64_t> AgesDays;  // the runs, oldest first
    std::size_t Bytes;                   // kept per run
    RetentionLimits Limits;
    std::size_t Keep;                  // the index of the run being made, or npos
    std::vector<std::size_t> Dropped;  // indexes, oldest first
  };
  const std::size_t none = static_cast<std::size_t>(-1);
  RetentionLimits fewRuns;
  fewRuns.MaxRuns = 3;
  RetentionLimits small;
  small.MaxBytes = 3 * 64 * 1024 + 32 * 1024;  // room for three runs of 64 KiB
  RetentionLimits noShare;
  noShare.FreeSpaceShare = 0;
  const Case cases[] = {
      {"30 days is kept, 31 goes", {40, 31, 30, 1}, 1000, {}, none, {0, 1}},
      {"just under 30 days stays", {29, 29}, 1000, {}, none, {}},
      {"beyond the count", {5, 4, 3, 2, 1}, 1000, fewRuns, none, {0, 1}},
      {"at the count", {3, 2, 1}, 1000, fewRuns, none, {}},
      {"beyond the bytes", {5, 4, 3, 2, 1}, 64 * 1024 - 3, small, none, {0, 1}},
      {"the run being made stays although old", {40, 35, 1}, 1000, {}, 0, {1}},
      {"the run being made stays although over budget", {3, 2, 1}, 1000, noShare, 2, {0, 1}},
  };
  for (const Case& c : cases) {
    TempTree tree;
    Home home(false);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.AgesDays.size(); ++i) {
      // A millisecond apart, so that equal ages keep the order of the table.
      const std::int64_t started =
          now - c.AgesDays[i] * kDay + std::int64_t{1000000} * static_cast<std::int64_t>(i);
      ids.push_back(MakeRun(home.Root, tree, "f" + std::to_string(i), c.Bytes, started));
    }
    std::vector<std::string> expected;
    for (std::size_t index : c.Dropped) expected.push_back(ids[index]);
    const std::string keep = c.Keep == none ? "" : ids[c.Keep];
    EXPECT_EQ(Prune(home.Root, c.Limits, keep, now), expected) << c.Name;
    std::vector<std::string> left;
    for (const RunInfo& run : ListRuns(home.Root)) left.push_back(run.Id);
    std::vector<std::string> expectedLeft;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (std::find(c.Dropped.begin(), c.Dropped.end(), i) == c.Dropped.end()) {
        expectedLeft.push_back(ids[i]);
      }
    }
    std::reverse(expectedLeft.begin(), expectedLeft.end());
    EXPECT_EQ(left, expectedLeft) << c.Name;
    EXPECT_EQ(Names(home.Root).size(), expectedLeft.size()) << c.Name << ": leftovers";
  }
}

// What a run's end writes in its folder stands for scanning the folder only while it
// holds: a summary that is missing, stale (the folder changed since), torn or malformed
// counts as none, and the retention drops what a scan of every file would. In each row
// the oldest run's folder gets a file of 256 KiB more than the limits leave room for, so
// that a summary wrongly believed would keep a run that must go.
TEST(Retention, RunSummariesStandForTheScanOnlyWhileTheyHold) {
  const std::int64_t now = WallClockNs();
  auto overwrite = [](const std::string& path, const std::string& data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  };
  struct Case {
    const char* Name;
    bool Grows;  // the oldest folder gets the big file
    // Changes the summary; true when the folder's time is then set back to what the
    // summary records (so that only its content tells it is not to be believed).
    std::function<bool(const std::string& folder)> Spoil;
    bool Dropped;  // the oldest run goes
  };
  const std::string big(256 * 1024, 'b');
  const Case cases[] = {
      {"whole and current", false, [](const std::string&) { return false; }, false},
      {"stale: a file added since", true, [](const std::string&) { return false; }, true},
      {"missing (an older journal, a run killed before its end)", true,
       [](const std::string& folder) {
         unlink((folder + kSummaryName).c_str());
         return false;
       },
       true},
      {"only the leftover of a write killed before its rename", true,
       [&](const std::string& folder) {
         rename((folder + kSummaryName).c_str(), (folder + kSummaryBuildingName).c_str());
         return true;
       },
       true},
      {"torn", true,
       [](const std::string& folder) {
         EXPECT_EQ(truncate((folder + kSummaryName).c_str(), 20), 0);
         return true;
       },
       true},
      {"garbage", true,
       [&](const std::string& folder) {
         overwrite(folder + kSummaryName, std::string(33, '\xff'));
         return true;
       },
       true},
      {"framed, but claims no file", true,
       [&](const std::string& folder) {
         RunSummary lie;
         lie.Usage = 1;
         lie.FolderModifiedNs = now;
         overwrite(folder + kSummaryName, Frame(EncodeSummary(lie)));
         return true;
       },
       true},
      {"two records", true,
       [&](const std::string& folder) {
         RunSummary small;
         small.FilesChanged = 1;
         small.Usage = 1;
         small.FolderModifiedNs = now;
         overwrite(folder + kSummaryName,
                   Frame(EncodeSummary(small)) + Frame(EncodeSummary(small)));
         return true;
       },
       true},
  };
  for (const Case& c : cases) {
    TempTree tree;
    Home home(false);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 3; ++i) {
      ids.push_back(MakeRun(home.Root, tree, "f" + std::to_string(i), 1000,
                            now - static_cast<std::int64_t>(3 - i) * 1000000));
    }
    std::uint64_t total = 0;
    for (const std::string& id : ids) {
      const int folderFd = open((home.Root + id).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folderFd, 0);
      RunSummary summary;
      ASSERT_TRUE(ReadRunSummary(folderFd, summary)) << c.Name << ": the end of " << id;
      EXPECT_EQ(summary.FilesChanged, 1u) << c.Name;
      EXPECT_EQ(summary.Usage, FolderUsage(folderFd)) << c.Name;
      total += summary.Usage;
      close(folderFd);
    }
    const std::string oldest = home.Root + ids[0] + '/';
    const int folderFd = open(oldest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    RunSummary written;
    ASSERT_TRUE(ReadRunSummary(folderFd, written));
    if (c.Grows) overwrite(oldest + "9.orig", big);
    if (c.Spoil(oldest)) {
      const struct timespec times[2] = {{0, UTIME_OMIT},
                                        {static_cast<time_t>(written.FolderModifiedNs / 1000000000),
                                         static_cast<long>(written.FolderModifiedNs % 1000000000)}};
      ASSERT_EQ(futimens(folderFd, times), 0);
    }
    const std::uint64_t scanned = FolderUsage(folderFd);
    RunSummary after;
    EXPECT_EQ(ReadRunSummary(folderFd, after), !c.Grows) << c.Name;
    close(folderFd);
    // The listing counts the entries as reading them does.
    for (const RunInfo& run : ListRuns(home.Root)) {
      std::vector<JournalEntry> entries;
      ASSERT_TRUE(ReadEntries(run.Folder, entries));
      EXPECT_EQ(run.FilesChanged, entries.size()) << c.Name << ": " << run.Id;
    }
    RetentionLimits limits;
    limits.FreeSpaceShare = 1.0;
    limits.MaxBytes = total + 128 * 1024;  // all three as they were, not the big file too
    if (c.Grows) {
      ASSERT_GT(total - written.Usage + scanned, limits.MaxBytes) << c.Name << ": would not tell";
    }
    const std::vector<std::string> expected =
        c.Dropped ? std::vector<std::string>{ids[0]} : std::vector<std::string>{};
    EXPECT_EQ(Prune(home.Root, limits, "", now), expected) << c.Name;
  }
}

// An undo changes its run's folder: the summary is rewritten, whole and current, once
// the run is marked undone, and stands for the folder as it is then.
TEST(Retention, AnUndoneRunHasASummaryOfWhatIsLeft) {
  TempTree tree;
  Home home(false);
  const std::string id = MakeRun(home.Root, tree, "f", 100000, WallClockNs());
  ASSERT_EQ(UndoLatest(home.Root).Status, UndoStatus::Done);
  const int folderFd = open((home.Root + id).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folderFd, 0);
  RunSummary summary;
  EXPECT_TRUE(ReadRunSummary(folderFd, summary));
  EXPECT_EQ(summary.FilesChanged, 1u);
  EXPECT_EQ(summary.Usage, FolderUsage(folderFd));
  EXPECT_EQ(faccessat(folderFd, "1.orig", F_OK, AT_SYMLINK_NOFOLLOW), -1) << "put back";
  close(folderFd);
  const std::vector<RunInfo> runs = ListRuns(home.Root);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].Undone);
  EXPECT_EQ(runs[0].FilesChanged, 1u);
}

// What killed runs leave: a run that never recorded a file (its entries empty), and a
// folder still under its building name; an old leftover of a drop.
TEST(Retention, LeftoversOfKilledRunsGo) {
  TempTree tree;
  Home home(false);
  const std::int64_t now = WallClockNs();
  const std::string older = MakeRun(home.Root, tree, "a", 10, now - 2 * kDay);
  const std::string empty = MakeRun(home.Root, tree, "b", 10, now - kDay);
  const std::string newer = MakeRun(home.Root, tree, "c", 10, now - 1000);
  ASSERT_EQ(truncate((home.Root + empty + "/entries").c_str(), 0), 0);
  const struct timespec old[2] = {{now / 1000000000 - 3600, 0}, {now / 1000000000 - 3600, 0}};
  for (const char* name : {".new-stale", ".new-fresh", ".drop-x"}) {
    ASSERT_EQ(mkdir((home.Root + name).c_str(), 0700), 0);
    const int fd = open((home.Root + name + "/header").c_str(), O_WRONLY | O_CREAT, 0600);
    close(fd);
  }
  ASSERT_EQ(utimensat(AT_FDCWD, (home.Root + ".new-stale").c_str(), old, 0), 0);
  // Run folders whose header never reached the disk (a power cut before the run's first
  // flush): missing or cut off, they go once nobody holds them and they are a minute
  // old; a header that is there, whole, is a run's, even one that cannot be decoded.
  struct Headerless {
    const char* Name;
    bool HasHeader;
    std::string Header;
    bool Old;
    bool Held;
    bool Gone;
  };
  const std::string whole = Frame(EncodeHeader(RunHeader{}));
  const Headerless headerless[] = {
      {"20260101T000000.000001-1", false, "", true, false, true},
      {"20260101T000000.000002-1", true, "", true, false, true},
      {"20260101T000000.000003-1", true, whole.substr(0, whole.size() - 1), true, false, true},
      {"20260101T000000.000004-1", false, "", false, false, false},
      {"20260101T000000.000005-1", false, "", true, true, false},
      {"20260101T000000.000006-1", true, Frame("not a header"), true, false, false},
  };
  std::vector<int> held;
  std::vector<std::string> kept = {".new-fresh", older, newer};
  for (const Headerless& h : headerless) {
    SCOPED_TRACE(h.Name);
    const std::string folder = home.Root + h.Name;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (h.HasHeader) {
      ASSERT_TRUE(test_support::WriteFile(folder + "/header", h.Header));
    }
    ASSERT_TRUE(test_support::WriteFile(folder + "/entries", ""));
    if (h.Old) {
      ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
    }
    if (h.Held) {
      held.push_back(open(folder.c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
    }
    if (!h.Gone) kept.push_back(h.Name);
  }
  EXPECT_EQ(Prune(home.Root, {}, "", now), std::vector<std::string>{empty});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(home.Root), kept);
  for (const int fd : held) close(fd);
}

TEST(Retention, ARunAnotherProcessHoldsIsNotDropped) {
  TempTree tree;
  Home home(false);
  const std::string old = MakeRun(home.Root, tree, "a", 10, WallClockNs() - 40 * kDay);
  // As a live run or an undo in another process does: flock locks belong to the open
  // folder, so Prune's own open of it conflicts just as another process's would.
  const int fd = open((home.Root + old).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Prune(home.Root, {}, "", WallClockNs()), std::vector<std::string>{});
  close(fd);
  EXPECT_EQ(Prune(home.Root, {}, "", WallClockNs()), std::vector<std::string>{old});
}

// While a run is being made, the older runs that its end drops anyway go meanwhile, and
// only those: never the run itself, never a run another process holds, and a run being
// made that has recorded no file yet does not count (it leaves no folder if it never
// does). The ids come back from Stop; the Prune at the end then finds nothing more.
TEST(Retention, RunsTheEndWouldDropGoWhileTheRunIsMade) {
  const std::int64_t now = WallClockNs();
  struct Case {
    const char* Name;
    std::vector<std::int64_t> AgesDays;  // the older runs, oldest first
    std::size_t Bytes;                   // kept per older run
    RetentionLimits Limits;
    std::size_t RecordedBytes;  // the run being made keeps a file of this size; 0: none
    bool HoldOldest;            // another process holds the oldest run
    std::vector<std::size_t> Dropped;
  };
  RetentionLimits three;
  three.MaxRuns = 3;
  const Case cases[] = {
      {"beyond the count, the run being made counted",
       {5, 4, 3, 2},
       1000,
       three,
       1000,
       false,
       {0, 1}},
      {"the run being made has no file yet: not counted", {5, 4, 3, 2}, 1000, three, 0, false, {0}},
      {"beyond the age, at any count", {40, 31, 2}, 1000, {}, 0, false, {0, 1}},
      {"a held run stays, the next goes", {5, 4, 3, 2}, 1000, three, 1000, true, {1, 2}},
      {"within every limit nothing goes", {3, 2}, 1000, three, 1000, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempTree tree;
    Home home(false);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.AgesDays.size(); ++i) {
      const std::int64_t started =
          now - c.AgesDays[i] * kDay + std::int64_t{1000000} * static_cast<std::int64_t>(i);
      ids.push_back(MakeRun(home.Root, tree, "f" + std::to_string(i), c.Bytes, started));
    }
    int held = -1;
    if (c.HoldOldest) {
      held = open((home.Root + ids[0]).c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(held, 0);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    auto journal = StartRun(home.Root, tree.Path(), "old", "new");
    ASSERT_TRUE(journal);
    if (c.RecordedBytes > 0) {
      tree.File("made", "old" + std::string(c.RecordedBytes, 'y'));
      ASSERT_EQ(CommitRun(*journal, {tree / "made"}, "old", "new").Changed.size(), 1u);
    }
    std::vector<std::string> expected;
    for (std::size_t index : c.Dropped) expected.push_back(ids[index]);
    PruneAlongside pruning(home.Root, c.Limits, *journal);
    // Its passes come every 100 ms: the drops are there well within a few seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ListRuns(home.Root).size() > ids.size() + 1 - expected.size() &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // two more passes
    EXPECT_EQ(pruning.Stop(), expected);
    std::set<std::string> left;
    for (const RunInfo& run : ListRuns(home.Root)) left.insert(run.Id);
    EXPECT_EQ(left.count(journal->Id()), 1u) << "the run being made was dropped";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const bool dropped = std::find(c.Dropped.begin(), c.Dropped.end(), i) != c.Dropped.end();
      EXPECT_EQ(left.count(ids[i]), dropped ? 0u : 1u) << ids[i];
    }
    for (const std::string& name : Names(home.Root)) {
      EXPECT_NE(name.rfind(".drop-", 0), 0u) << "a drop left " << name;
    }
    journal->Close();
    if (held >= 0) close(held);
    // What is left is within the limits: the end's own Prune drops nothing more (a held
    // run aside, which it may drop once let go).
    if (!c.HoldOldest) {
      EXPECT_EQ(Prune(home.Root, c.Limits, c.RecordedBytes > 0 ? journal->Id() : "", now),
                std::vector<std::string>{});
    }
  }
}

// The originals the run keeps as it goes count against the bytes: nothing goes while the
// older runs and the run's start fit, the oldest go once what it keeps passes the limit.
TEST(Retention, WhatTheRunKeepsAsItGoesCountsAgainstTheBytes) {
  TempTree tree;
  Home home(false);
  const std::int64_t now = WallClockNs();
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    // 64 KiB kept, and a header and entries of a block each: 72 KiB a run.
    ids.push_back(
        MakeRun(home.Root, tree, "f" + std::to_string(i), 64 * 1024 - 3, now - (10 - i) * kDay));
  }
  RetentionLimits limits;
  limits.MaxBytes = 4 * 72 * 1024 + 12 * 1024;  // and the new run's header, not much more
  auto journal = StartRun(home.Root, tree.Path(), "old", "new");
  ASSERT_TRUE(journal);
  PruneAlongside pruning(home.Root, limits, *journal);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few passes
  EXPECT_EQ(ListRuns(home.Root).size(), 5u) << "dropped before the run kept anything";
  tree.File("made", "old" + std::string(128 * 1024, 'y'));
  ASSERT_EQ(CommitRun(*journal, {tree / "made"}, "old", "new").Changed.size(), 1u);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ListRuns(home.Root).size() > 3 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(pruning.Stop(), (std::vector<std::string>{ids[0], ids[1]}));
  journal->Close();
  EXPECT_EQ(Prune(home.Root, limits, journal->Id(), now), std::vector<std::string>{});
  EXPECT_EQ(ListRuns(home.Root).size(), 3u);
}

// Under a low limit of open descriptors the drops hold none while the run works (its
// jobs count on what is free: a run at 16 failed files with them): nothing goes early,
// Finish says the end's Prune is still to be made, and that Prune drops what must go.
TEST(Retention, UnderALowDescriptorLimitRunsGoOnlyAtTheEnd) {
  TempTree tree;
  Home home(false);
  const std::int64_t now = WallClockNs();
  const std::string old = MakeRun(home.Root, tree, "a", 10, now - 40 * kDay);
  bool ok = false;
  const std::string out = InChild(
      [] {
        const rlimit limit = {64, 64};
        return setrlimit(RLIMIT_NOFILE, &limit) == 0;
      },
      [&] {
        auto journal = StartRun(home.Root, tree.Path(), "old", "new");
        if (!journal) return std::string("no journal");
        PruneAlongside pruning(home.Root, {}, *journal);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string text = "runs " + std::to_string(ListRuns(home.Root).size());
        journal->Close();
        std::vector<std::string> dropped;
        text += pruning.Finish(dropped) ? " finished" : " left to the end";
        text += " dropped " + std::to_string(dropped.size());
        const std::vector<std::string> atTheEnd = Prune(home.Root, {}, "", now);
        text += " then " + (atTheEnd.size() == 1 ? atTheEnd[0] : std::string("?"));
        return text;
      },
      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out, "runs 2 left to the end dropped 0 then " + old);
}

TEST(Journal, ANotWritableFolderIsToldBeforeTheRun) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to drop to nobody";
  TempTree tree;
  tree.Dir("locked", 0555);
  tree.File("plain-file", "x");
  bool ok = false;
  const std::string out = AsNobody(
      [&] {
        std::string report;
        for (const std::string& root :
             {tree / "locked/runs/", tree / "plain-file/runs/", std::string("relative/runs/")}) {
          const int error = JournalAvailable(root);
          int startError = 0;
          auto journal = RunJournal::Start(root, RunHeader{}, startError);
          report += ErrorText(error) + "|" + (journal ? "started" : ErrorText(startError)) + "\n";
        }
        return report;
      },
      ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(out,
            "Permission denied|Permission denied\n"
            "Not a directory|Not a directory\n"
            "Invalid argument|Invalid argument\n");
  Home home(false);
  EXPECT_EQ(JournalAvailable(home.Root), 0);
}

// A user without privileges keeps originals by link too (a descriptor's /proc link, not
// AT_EMPTY_PATH), also of a file another user owns that this one may write, and takes
// the run back exactly.
TEST(Journal, AnUnprivilegedUserKeepsOriginalsByLink) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to drop to nobody";
  TempTree tree(true);
  tree.Dir("work");
  tree.File("work/mine", "my old text");
  tree.File("work/shared", "shared old text", 0666);  // root's, writable by everyone
  for (const char* path : {"work", "work/mine"}) {
    ASSERT_EQ(chown((tree / path).c_str(), kNobody, kNogroup), 0);
  }
  tree.Dir("home");
  ASSERT_EQ(chown((tree / "home").c_str(), kNobody, kNogroup), 0);
  const auto before = SnapshotOf(tree / "work/");
  bool ok = false;
  const std::string out = AsNobody(
      [&] {
        std::string report;
        const std::string root = tree / "home/runs/";
        auto journal = StartRun(root, tree / "work/", "old", "new");
        if (!journal) return std::string("no journal");
        const CommitOutcome run =
            CommitRun(*journal, {tree / "work/mine", tree / "work/shared"}, "old", "new");
        for (const auto& [path, reason] : run.Failed)
          report += "failed " + path + ": " + reason + "\n";
        journal->Close();
        std::vector<JournalEntry> entries;
        ReadEntries(ListRuns(root).at(0).Folder, entries);
        for (const JournalEntry& entry : entries) {
          report +=
              entry.Path.substr(tree.Path().size()) + (entry.KeptByLink ? " link\n" : " copy\n");
        }
        report += ReadAll(tree / "work/mine") + "|" + ReadAll(tree / "work/shared") + "\n";
        const UndoResult undo = UndoLatest(root);
        report += "restored " + std::to_string(undo.Restored.size()) + "\n";
        return report;
      },
      ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out, "work/mine link\nwork/shared link\nmy new text|shared new text\nrestored 2\n");
  EXPECT_EQ(Differences(before, SnapshotOf(tree / "work/"), true), "");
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

// A journal on a file system that fills up: the copy of a large original does not fit,
// its file is left as it was and reported, a small one is still kept; and a full file
// system is told before a run.
TEST(JournalFaults, AFullJournalFileSystemFailsOnlyTheFilesThatDoNotFit) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempTree tree(true);
  tree.Dir("small");
  const std::string small = tree / "small";
  tree.File("data/large", "old" + std::string(200000, 'x'));
  tree.File("data/little", "old little");
  bool ok = false;
  const std::string out = InChild(
      [&] {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") == 0;
      },
      [&] {
        std::string report;
        const std::string root = small + "/runs/";
        report += "available: " + ErrorText(JournalAvailable(root)) + "\n";
        auto journal = StartRun(root, tree / "data/", "old", "new");
        if (!journal) return report + "no journal";
        const CommitOutcome run =
            CommitRun(*journal, {tree / "data/large", tree / "data/little"}, "old", "new");
        for (const auto& [path, reason] : run.Failed) {
          report += "failed " + path.substr(tree.Path().size()) + ": " + reason + "\n";
        }
        for (const std::string& path : run.Changed) {
          report += "changed " + path.substr(tree.Path().size()) + "\n";
        }
        report += "kept:";
        for (const std::string& name : Names(journal->Folder())) report += " " + name;
        report += "\n";
        journal->Close();
        const UndoResult undo = UndoLatest(root);
        for (const std::string& path : undo.Restored) {
          report += "restored " + path.substr(tree.Path().size()) + "\n";
        }
        // Filled up: no run can be journaled there now.
        const int fill = open((small + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (write(fill, block.data(), block.size()) > 0) {
        }
        close(fill);
        report += "full: " + ErrorText(JournalAvailable(root)) + "\n";
        return report;
      },
      ok);
  if (!ok && out.empty()) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(out,
            "available: Success\n"
            "failed data/large: No space left on device\n"
            "changed data/little\n"
            "kept: 2.orig entries header\n"
            "restored data/little\n"
            "full: No space left on device\n");
  EXPECT_EQ(ReadAll(tree / "data/large"), "old" + std::string(200000, 'x'));
  EXPECT_EQ(ReadAll(tree / "data/little"), "old little");
  EXPECT_EQ(Names(tree / "data/"), (std::vector<std::string>{"large", "little"}));
}

// Faults while an original is kept: the file is left as it was and reported, the run
// goes on, and what it did change can be taken back.
TEST(JournalFaults, AnOriginalThatCannotBeKeptLeavesItsFileAsItWas) {
  const std::string strace = UsableStrace();
  if (strace.empty()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    const char* Name;
    bool SameFileSystem;
    const char* Inject;
    const char* Reason;
    bool OnTheRoot = false;  // only the calls on the journal's root (strace -P)
  };
  const Case cases[] = {
      // The run's folder is made durable in the root with the first files' entries, not
      // before the run: a failed flush of the root leaves every file as it was.
      {"EIO making the run's folder durable", true, "fsync:error=EIO", "Input/output error", true},
      {"ENOSPC linking", true, "linkat:error=ENOSPC:when=1", "No space left on device"},
      {"EIO linking", true, "linkat:error=EIO:when=1", "Input/output error"},
      {"EDQUOT linking", true, "linkat:error=EDQUOT:when=1", "Disk quota exceeded"},
      // The copy into the journal on another file system: the kernel's copy refused
      // and the plain writes failing.
      {"ENOSPC copying", false, "copy_file_range:error=EXDEV;pwrite64:error=ENOSPC:when=1",
       "No space left on device"},
      {"EIO copying", false, "copy_file_range:error=EIO:when=1", "Input/output error"},
      // A journal's file system that cannot hold the original's attributes.
      {"no extended attributes where the copy goes", false, "fsetxattr:error=EOPNOTSUPP",
       "Operation not supported"},
      // The writes: the header, the driver's first line, the work file, the entry.
      {"EIO recording", true, "write:error=EIO:when=4", "Input/output error"},
      {"EIO making the batch durable", true, "fdatasync:error=EIO:when=1", "Input/output error"},
      // The first flush of the batch is that of the kept copies.
      {"EIO making the kept copies durable", false, "fdatasync:error=EIO:when=1",
       "Input/output error"},
  };
  for (const Case& c : cases) {
    TempTree tree(true);
    Home home(c.SameFileSystem);
    tree.File("a", "a old\n");
    tree.File("b", "b old\n");
    tree.File("c", "c old\n");
    ASSERT_EQ(setxattr((tree / "a").c_str(), "user.quillfen", "kept", 4, 0), 0);
    const auto before = SnapshotOf(tree.Path());
    std::vector<std::string> command = {strace,      "-f", "-o",
                                        "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    std::string inject = c.Inject;
    for (std::size_t at = 0; (at = inject.find(';')) != std::string::npos;) {
      command.insert(command.end(), {"-e", "inject=" + inject.substr(0, at)});
      inject = inject.substr(at + 1);
    }
    if (c.OnTheRoot) {
      command.insert(command.end(), {"-P", home.Root.substr(0, home.Root.size() - 1)});
    }
    command.insert(command.end(), {"-e", "inject=" + inject, kJournalDriver, home.Root, "old",
                                   "new", tree / "a", tree / "b", tree / "c"});
    std::string out;
    ASSERT_EQ(RunProgram(command, out), 0) << c.Name << "\n" << out;
    std::set<std::string> failed;
    std::set<std::string> changed;
    std::size_t lineStart = 0;
    for (std::size_t end; (end = out.find('\n', lineStart)) != std::string::npos;
         lineStart = end + 1) {
      const std::string line = out.substr(lineStart, end - lineStart);
      if (line.rfind("failed\t", 0) == 0) {
        failed.insert(line.substr(7));
      } else if (line.rfind("changed\t", 0) == 0) {
        changed.insert(line.substr(8));
      }
    }
    EXPECT_FALSE(failed.empty()) << c.Name << "\n" << out;
    for (const std::string& line : failed) {
      EXPECT_NE(line.find(std::string("\t") + c.Reason), std::string::npos)
          << c.Name << ": " << line;
    }
    EXPECT_EQ(failed.size() + changed.size(), 3u) << c.Name << "\n" << out;
    for (const char* name : {"a", "b", "c"}) {
      const bool wasChanged = changed.count(tree / name) != 0;
      EXPECT_EQ(ReadAll(tree / name), std::string(name) + (wasChanged ? " new\n" : " old\n"))
          << c.Name << ": " << name;
    }
    EXPECT_EQ(Names(tree.Path()), (std::vector<std::string>{"a", "b", "c"})) << c.Name;
    // What the run changed comes back; nothing else is touched, and the journal holds
    // no entry of a file the run did not change.
    const UndoResult undo = UndoLatest(home.Root);
    if (changed.empty()) {
      EXPECT_EQ(undo.Status, UndoStatus::NothingToUndo) << c.Name;
    } else {
      EXPECT_EQ(undo.Status, UndoStatus::Done) << c.Name;
      EXPECT_EQ(std::set<std::string>(undo.Restored.begin(), undo.Restored.end()), changed)
          << c.Name;
    }
    EXPECT_TRUE(undo.LeftAlone.empty()) << c.Name;
    EXPECT_EQ(Differences(before, SnapshotOf(tree.Path()), c.SameFileSystem), "") << c.Name;
    if (changed.empty()) {
      EXPECT_EQ(Names(home.Root), std::vector<std::string>{}) << c.Name << ": a run folder left";
    }
  }
}

// Starts `args` with its output thrown away, waits up to `delay`, kills it with SIGKILL.
// True when the kill came before it ended.
bool RunAndKill(std::vector<std::string> args, std::chrono::microseconds delay) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  std::this_thread::sleep_for(delay);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status);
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
    if (RunAndKill(args, std::chrono::microseconds(random() % 30000))) ++killedRuns;
    // What the stand-in of the commit stage leaves when killed (its work files) goes as
    // a user would remove it; the engine's own commit deals with those.
    for (const std::string& work : WorkFilesIn(tree.Path())) unlink((tree / work).c_str());
    if (RunAndKill({kJournalDriver, "--undo", home.Root},
                   std::chrono::microseconds(random() % 4000))) {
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

// A journal that cannot be read in full is never half-believed. A record damaged in the
// middle of the entries refuses the undo and names what it can; a torn last record (what
// a crash leaves) does not. A damaged header keeps the run, listed as damaged, taken
// back only by its id. Neither is dropped by the limits, which say so instead.
TEST(JournalChecks, ADamagedJournalIsRefusedKeptAndToldNeverHalfBelieved) {
  TempTree tree(true);
  Home home(true);
  for (int i = 0; i < 5; ++i) tree.File("f" + std::to_string(i), "old " + std::to_string(i));
  std::string id;
  ASSERT_EQ(ReplaceRun(home.Root, tree.Path(), "old", "new", &id).Changed.size(), 5u);
  const std::string folder = home.Root + id + "/";
  const std::string whole = ReadAll(folder + "entries");
  std::vector<std::string> records;
  ASSERT_FALSE(SplitRecords(whole, records).TornTail);
  ASSERT_EQ(records.size(), 5u);
  const std::size_t second = 8 + records[0].size();
  auto writeEntries = [&](const std::string& data) {
    const int fd = open((folder + "entries").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  };
  struct Damage {
    const char* Name;
    std::string Entries;
    std::size_t Record;  // 0: a torn tail, which the undo goes past
    std::size_t Named;
  };
  std::string flipped = whole;
  flipped[second + 20] = static_cast<char>(flipped[second + 20] ^ 0x40);
  std::string badLength = whole;
  badLength[second + 2] = '\x7f';  // a length past the end
  const Damage damages[] = {
      {"a checksum that fails in the middle", flipped, 2, 4},
      {"a length past the end in the middle", badLength, 2, 4},
      {"zeros over the second record", whole.substr(0, second) + std::string(8 + records[1].size(), '\0') +
           whole.substr(second + 8 + records[1].size()), 2, 4},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.Name);
    writeEntries(d.Entries);
    const RunInfo run = ListRuns(home.Root).at(0);
    EXPECT_EQ(run.DamagedRecord, d.Record);
    const UndoResult undo = UndoLatest(home.Root);
    EXPECT_EQ(undo.Status, UndoStatus::Damaged);
    EXPECT_EQ(undo.DamagedRecord, d.Record);
    EXPECT_EQ(undo.Named.size(), d.Named);
    EXPECT_TRUE(undo.Restored.empty());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadAll(tree / "f" + std::to_string(i)), "new " + std::to_string(i));
    std::vector<std::string> keptDamaged;
    RetentionLimits none;
    none.MaxRuns = 0;
    EXPECT_TRUE(Prune(home.Root, none, "", WallClockNs(), &keptDamaged).empty());
    EXPECT_EQ(keptDamaged, std::vector<std::string>{id});
    EXPECT_FALSE(ListRuns(home.Root).at(0).Undone);
  }
  // Torn by a crash: the last record cut short. The others come back.
  writeEntries(whole.substr(0, whole.size() - 5));
  EXPECT_EQ(ListRuns(home.Root).at(0).DamagedRecord, 0u);
  writeEntries(whole);

  // The header damaged: listed as such, refused as the latest run, taken back by its id.
  std::string header = ReadAll(folder + "header");
  header[header.size() / 2] = static_cast<char>(header[header.size() / 2] ^ 1);
  const int fd = open((folder + "header").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_EQ(write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  close(fd);
  std::vector<RunInfo> runs = ListRuns(home.Root);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].HeaderDamaged);
  EXPECT_EQ(runs[0].FilesChanged, 5u);
  EXPECT_EQ(UndoLatest(home.Root).Status, UndoStatus::Damaged);
  std::vector<std::string> keptDamaged;
  RetentionLimits none;
  none.MaxRuns = 0;
  EXPECT_TRUE(Prune(home.Root, none, "", WallClockNs() + 365 * kDay, &keptDamaged).empty());
  EXPECT_EQ(keptDamaged, std::vector<std::string>{id});
  const UndoResult undo = Undo(home.Root, id);
  EXPECT_EQ(undo.Status, UndoStatus::Done);
  EXPECT_EQ(undo.Restored.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadAll(tree / "f" + std::to_string(i)), "old " + std::to_string(i));
}

// Anything but a regular file of this user planted where the journal reads its own
// files (a FIFO, which would block every reader; a link) is reported, never waited on.
TEST(JournalChecks, APlantedFifoOrLinkInTheJournalBlocksNothing) {
  for (const char* name : {"entries", "header", "restores"}) {
    for (const bool fifo : {true, false}) {
      const std::string where = std::string(fifo ? "a FIFO as " : "a link as ") + name;
      TempTree tree(true);
      Home home(true);
      tree.File("a", "a old\n");
      std::string id;
      ASSERT_EQ(ReplaceRun(home.Root, tree.Path(), "old", "new", &id).Changed.size(), 1u);
      const std::string path = home.Root + id + "/" + name;
      const std::string saved = path + ".saved";
      rename(path.c_str(), saved.c_str());
      if (fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << where;
      } else {
        ASSERT_EQ(symlink(saved.c_str(), path.c_str()), 0) << where;
      }
      bool ok = false;
      const std::string out = InChild(
          [] {
            alarm(20);  // a hang fails the test instead of holding it
            return true;
          },
          [&] {
            const std::vector<RunInfo> runs = ListRuns(home.Root);
            const UndoResult undo = UndoLatest(home.Root);
            return std::to_string(runs.size()) + " " + std::to_string(static_cast<int>(undo.Status)) +
                   " " + std::to_string(undo.Restored.size());
          },
          ok);
      ASSERT_TRUE(ok) << where << ": it hung or crashed";
      EXPECT_EQ(ReadAll(tree / "a"), "a new\n") << where;
      if (std::string(name) == "entries") {
        EXPECT_EQ(out, "1 " + std::to_string(static_cast<int>(UndoStatus::Damaged)) + " 0") << where;
      } else if (std::string(name) == "restores") {
        EXPECT_EQ(out, "1 " + std::to_string(static_cast<int>(UndoStatus::Failed)) + " 0") << where;
      } else {
        EXPECT_EQ(out, "1 " + std::to_string(static_cast<int>(UndoStatus::Damaged)) + " 0") << where;
      }
    }
  }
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
