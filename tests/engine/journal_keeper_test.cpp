// The run journal as the commit stage's keeper of originals: what Keep, Forget and
// MakeDurable leave in the journal, from several jobs at once.
#include "engine/journal/journal_keeper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/journal/run_journal.h"
#include "test_tree.h"

namespace quillfen::test {
namespace {

RunHeader Header(const std::string& directory) {
  RunHeader header;
  header.StartedNs = WallClockNs();
  header.StartDirectory = directory;
  header.FindText = "a";
  header.ReplaceText = "b";
  header.FileFilter = "*";
  return header;
}

// Keeps the original of `name` under `tree` as the rewrite does: open, fstat, and a
// complete work file's fstat (here the file's own, which is all the record looks at).
// 0, or the errno it failed with.
int KeepOne(JournalKeeper& keeper, const TempTree& tree, const std::string& name,
            std::uint64_t& token) {
  const int directoryFd = open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat opened;
  EXPECT_EQ(fstat(fd, &opened), 0);
  const Failure failure =
      keeper.Keep(directoryFd, name.c_str(), tree / name, fd, opened, opened, token);
  close(fd);
  close(directoryFd);
  EXPECT_TRUE(!failure || failure.Is(FailureKind::System)) << FailureText(failure);
  return failure ? failure.Error : 0;
}

std::vector<std::string> KeptFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".orig")) names.push_back(name);
  }
  return names;
}

TEST(JournalKeeper, KeptFilesAreRecordedAndForgottenOnesLeaveNothing) {
  TempTree tree;
  TempTree state;
  for (const char* name : {"a", "b", "c"}) tree.File(name, std::string("content of ") + name);
  Failure failure;
  std::unique_ptr<RunJournal> journal =
      RunJournal::Start(state.Path(), Header(tree.Path()), failure);
  ASSERT_NE(journal, nullptr) << FailureText(failure);
  JournalKeeper keeper(*journal);
  EXPECT_EQ(keeper.Device(), journal->Device());
  EXPECT_EQ(keeper.Fd(), journal->FolderFd());

  std::uint64_t a = 0, b = 0, c = 0;
  ASSERT_EQ(KeepOne(keeper, tree, "a", a), 0);
  ASSERT_EQ(KeepOne(keeper, tree, "b", b), 0);
  ASSERT_EQ(KeepOne(keeper, tree, "c", c), 0);
  EXPECT_EQ((std::set<std::uint64_t>{a, b, c}).size(), 3u);
  EXPECT_EQ(KeptFiles(journal->Folder()).size(), 3u);
  keeper.Forget(b);
  keeper.Forget(b);       // a second time, and
  keeper.Forget(999999);  // a token never given, change nothing
  EXPECT_EQ(KeptFiles(journal->Folder()).size(), 2u);
  EXPECT_EQ(FailureText(keeper.MakeDurable()), "");

  std::vector<JournalEntry> entries;
  ASSERT_TRUE(ReadEntries(journal->Folder(), entries));
  // b's entry is withdrawn: its file was never renamed, so the run did not change it.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Path, tree / "a");
  EXPECT_EQ(entries[1].Path, tree / "c");
  // The kept original of a is the file itself (same file system: a link).
  struct stat kept, original;
  ASSERT_EQ(stat((journal->Folder() + entries[0].KeptName).c_str(), &kept), 0);
  ASSERT_EQ(stat((tree / "a").c_str(), &original), 0);
  EXPECT_TRUE(entries[0].KeptByLink);
  EXPECT_EQ(kept.st_ino, original.st_ino);
  journal->Close();
}

TEST(JournalKeeper, JobsKeepingAtOnceGetTokensOfTheirOwn) {
  TempTree tree;
  TempTree state;
  constexpr int kJobs = 8;
  constexpr int kFiles = 40;
  for (int job = 0; job < kJobs; ++job) {
    for (int i = 0; i < kFiles; ++i) {
      tree.File("f" + std::to_string(job) + "-" + std::to_string(i), "x");
    }
  }
  Failure failure;
  std::unique_ptr<RunJournal> journal =
      RunJournal::Start(state.Path(), Header(tree.Path()), failure);
  ASSERT_NE(journal, nullptr) << FailureText(failure);
  JournalKeeper keeper(*journal);
  std::vector<std::vector<std::uint64_t>> tokens(kJobs);
  std::vector<std::thread> jobs;
  for (int job = 0; job < kJobs; ++job) {
    jobs.emplace_back([&, job] {
      for (int i = 0; i < kFiles; ++i) {
        std::uint64_t token = 0;
        if (KeepOne(keeper, tree, "f" + std::to_string(job) + "-" + std::to_string(i), token) ==
            0) {
          tokens[job].push_back(token);
        }
      }
      // Every other file of this job is given up again.
      for (std::size_t i = 0; i < tokens[job].size(); i += 2) keeper.Forget(tokens[job][i]);
    });
  }
  for (std::thread& job : jobs) job.join();
  std::set<std::uint64_t> all;
  for (const auto& list : tokens) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kFiles));
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kJobs * kFiles));
  EXPECT_EQ(KeptFiles(journal->Folder()).size(), static_cast<std::size_t>(kJobs * kFiles / 2));
  EXPECT_EQ(FailureText(keeper.MakeDurable()), "");
  EXPECT_EQ(journal->EntryCount(), static_cast<std::size_t>(kJobs * kFiles));
  journal->Close();
}

}  // namespace
}  // namespace quillfen::test

namespace quillfen::test {
namespace {

// The stage's round flushes the keeper's descriptors with the batch's own: a round that
// worked makes the entries so far durable; a failed one drops the entries not yet durable
// (their files must not be renamed) and the journal takes no more. Entries recorded
// between the two steps wait for the next round.
TEST(JournalKeeper, ARoundOfFlushesStandsForMakeDurable) {
  struct Case {
    const char* Name;
    int FlushError;
    std::size_t Entries;  // whole entries the journal holds afterwards
    int NextKeep;         // what keeping one more file gives then
  };
  const Case cases[] = {
      {"the round worked", 0, 3, 0},
      {"a flush of the round failed", EIO, 1, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempTree tree;
    TempTree state;
    for (const char* name : {"a", "b", "c", "d"}) tree.File(name, "content");
    Failure failure;
    std::unique_ptr<RunJournal> journal =
        RunJournal::Start(state.Path(), Header(tree.Path()), failure);
    ASSERT_NE(journal, nullptr) << FailureText(failure);
    JournalKeeper keeper(*journal);
    std::uint64_t token = 0;
    ASSERT_EQ(KeepOne(keeper, tree, "a", token), 0);
    ASSERT_EQ(FailureText(keeper.MakeDurable()), "");  // a is durable from an earlier round
    ASSERT_EQ(KeepOne(keeper, tree, "b", token), 0);
    std::vector<int> fds = {-1};
    ASSERT_TRUE(keeper.FlushTargets(fds));
    ASSERT_GT(fds.size(), 1u);
    EXPECT_EQ(fds[0], -1) << "what was there before is kept";
    for (std::size_t i = 1; i < fds.size(); ++i) EXPECT_EQ(fsync(fds[i]), 0);
    ASSERT_EQ(KeepOne(keeper, tree, "c", token), 0);  // after the round's start
    const Failure flushed = keeper.Flushed(c.FlushError);
    EXPECT_TRUE(c.FlushError == 0 ? !flushed : flushed.IsError(c.FlushError))
        << FailureText(flushed);
    if (c.FlushError == 0) {
      EXPECT_EQ(FailureText(keeper.MakeDurable()), "");  // c's own round
    }
    EXPECT_EQ(journal->EntryCount(), c.Entries);
    std::vector<JournalEntry> entries;
    ASSERT_TRUE(ReadEntries(journal->Folder(), entries));
    EXPECT_EQ(entries.size(), c.Entries);
    EXPECT_EQ(KeepOne(keeper, tree, "d", token), c.NextKeep);
    journal->Close();
  }
}

}  // namespace
}  // namespace quillfen::test
