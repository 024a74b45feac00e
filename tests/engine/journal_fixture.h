// What the tests of the run journal and undo share: a snapshot of a tree to compare files
// by, the journal's root on the same file system or another, and a replace run through a
// stand-in of the commit stage (journal_commit.h).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include "engine/fs/file_io.h"
#include "engine/journal/journal_records.h"
#include "engine/journal/run_journal.h"
#include "engine/journal/undo.h"
#include "journal_commit.h"
#include "test_tree.h"

namespace quillfen::test::journal {

inline const std::string kJournalDriver = QUILLFEN_JOURNAL_DRIVER;
inline constexpr uid_t kOtherOwner = 4321;
inline constexpr gid_t kOtherGroup = 4322;
// Nanoseconds, as in RunHeader::StartedNs: 86,400,000,000,000, too large for 32 bits, hence the
// cast before the product.
inline constexpr std::int64_t kDay = std::int64_t{86400} * 1000000000;

// What a test compares of a file.
struct FileState {
  std::string Content;
  // The whole st_mode, file type included, so a file replaced by another type shows up as a mode
  // difference.
  mode_t Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  ino_t Inode = 0;
  std::int64_t ModifiedNs = 0;
  // Compared for untouched files only: a program cannot set this time back, so even a restored
  // file carries a new one.
  std::int64_t ChangedNs = 0;
  std::map<std::string, std::string> Attributes;
};

// Reads the attributes of the path itself, without following a symbolic link. When the listing
// fails the length is negative, the loop never starts and the map stays empty.
inline std::map<std::string, std::string> AttributesOf(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  // The names lie one after another, each ended by a zero byte: "user.a" and "user.b" take 14
  // bytes, and the step of strlen + 1 goes from offset 0 to 7, then to 14, the end.
  for (const char* name = names; length > 0 && name < names + length;
       name += std::strlen(name) + 1) {
    char value[4096];
    const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    // Built with its size, because a value may hold zero bytes. A value that cannot be read, or is
    // longer than the buffer, gets no entry.
    if (size >= 0) attributes[name] = std::string(value, static_cast<std::size_t>(size));
  }
  return attributes;
}

// Every regular file below `root`, by relative path.
inline void Snapshot(const std::string& root, const std::string& relative,
                     std::map<std::string, FileState>& files) {
  // The parts are joined as they are, so `root` must end in a slash and `relative` must be empty
  // or end in one. A directory that cannot be opened adds nothing.
  DIR* listing = opendir((root + relative).c_str());
  if (listing == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  // Closed before the names are visited, so the recursion holds no directory open on its way down.
  closedir(listing);
  for (const std::string& name : names) {
    const std::string path = root + relative + name;
    struct stat info;
    // lstat keeps the walk inside the tree: a symbolic link to a directory is not entered. A name
    // that has vanished since the listing is skipped.
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      Snapshot(root, relative + name + '/', files);
      continue;
    }
    // The key is the path below `root`, such as "d/f", so snapshots of two different roots can be
    // compared too.
    FileState& state = files[relative + name];
    state.Content = ReadAll(path);
    state.Mode = info.st_mode;
    state.Owner = info.st_uid;
    state.Group = info.st_gid;
    state.Inode = info.st_ino;
    // The seconds are widened to 64 bits before they are scaled; 2 s and 5 ns give 2000000005.
    state.ModifiedNs = info.st_mtim.tv_sec * std::int64_t{1000000000} + info.st_mtim.tv_nsec;
    state.ChangedNs = info.st_ctim.tv_sec * std::int64_t{1000000000} + info.st_ctim.tv_nsec;
    state.Attributes = AttributesOf(path);
  }
}

inline std::map<std::string, FileState> SnapshotOf(const std::string& root) {
  std::map<std::string, FileState> files;
  Snapshot(root, "", files);
  return files;
}

// The differences between two snapshots, one line each; empty when they agree.
// `sameInodes`: the files must be the very same inodes with the same times.
inline std::string Differences(const std::map<std::string, FileState>& before,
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
    // The checks are independent, so one file can give several lines, as "f: content" and "f:
    // mode".
    if (now.Content != was.Content) out += name + ": content\n";
    if (now.Mode != was.Mode) out += name + ": mode\n";
    if (now.Owner != was.Owner || now.Group != was.Group) out += name + ": owner\n";
    if (now.Attributes != was.Attributes) out += name + ": extended attributes\n";
    if (now.ModifiedNs != was.ModifiedNs) out += name + ": modification time\n";
    // Left out when originals were kept by copy, since a file restored from a copy is a different
    // inode with the same content.
    if (sameInodes && now.Inode != was.Inode) out += name + ": inode\n";
    // The change time moves with any write, link or change of attributes, so this catches a file
    // that was altered and then put back.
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
inline std::string AccessAcl(uid_t user) {
  std::string acl;
  // Low byte first whatever the machine's own order, as the attribute's format wants it.
  auto put16 = [&](unsigned value) {
    acl += static_cast<char>(value & 0xFF);
    acl += static_cast<char>((value >> 8) & 0xFF);
  };
  // Low half first: user 4321 is 0x10E1 and gives the bytes E1 10 00 00.
  auto put32 = [&](unsigned value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  put32(2);  // the version
  const unsigned kAll = 0xFFFFFFFFu;
  const unsigned entries[][3] = {
      {0x01, 6, kAll}, {0x02, 4, user}, {0x04, 4, kAll}, {0x10, 4, kAll}, {0x20, 0, kAll}};
  // Each entry takes 2 + 2 + 4 bytes, so the result has 4 + 5 * 8 = 44 bytes. `user` goes into the
  // last field of the second entry.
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
  // Must stay declared before Root, which is built from it: members are initialized in the order
  // of their declaration.
  TempTree Tree;
  std::string Root;
};

// Two paths with different devices cannot share an inode by a hard link, so an original there has
// to be copied.
inline dev_t DeviceOf(const std::string& path) {
  return StatOf(path).st_dev;
}

// The default start time is taken anew at each call; a test that needs an older run passes its
// own.
inline std::unique_ptr<RunJournal> StartRun(const std::string& root, const std::string& directory,
                                            const std::string& find, const std::string& replace,
                                            std::int64_t startedNs = WallClockNs()) {
  RunHeader header;
  header.StartedNs = startedNs;
  header.StartDirectory = directory;
  header.FindText = find;
  header.ReplaceText = replace;
  header.FileFilter = "*";
  Failure failure;
  auto journal = RunJournal::Start(root, header, failure);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. The caller
  // gets a null pointer on failure and has to check for it.
  EXPECT_TRUE(journal) << FailureText(failure);
  return journal;
}

// Every regular file below `root` as absolute paths, sorted.
inline std::vector<std::string> PathsIn(const std::string& root) {
  std::vector<std::string> paths;
  // The map is ordered by name and the prefix is the same for all, so the paths come out sorted
  // without a further step.
  for (const auto& [name, state] : SnapshotOf(root)) paths.push_back(root + name);
  return paths;
}

inline std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

inline std::vector<std::string> LeftAlonePaths(const UndoResult& result) {
  std::vector<std::string> paths;
  for (const LeftAloneFile& file : result.LeftAlone)
    paths.push_back(file.Path + ": " + file.Reason);
  // Sorted, so a test can compare the "path: reason" lines whatever order the undo worked in.
  return Sorted(paths);
}

// One replace run over the whole of `directory`, committed and closed.
inline CommitOutcome ReplaceRun(const std::string& root, const std::string& directory,
                                const std::string& find, const std::string& replace,
                                std::string* id = nullptr) {
  // The journal has its files on disk before the paths are listed, so `root` must lie outside
  // `directory`, or the run would take them for its input.
  auto journal = StartRun(root, directory, find, replace);
  if (!journal) return {};
  if (id != nullptr) *id = journal->Id();
  // Batches of three, so a tree of four files already goes through a full batch and a partial one.
  CommitOutcome outcome = CommitRun(*journal, PathsIn(directory), find, replace, 3);
  journal->Close();
  return outcome;
}

}  // namespace quillfen::test::journal
