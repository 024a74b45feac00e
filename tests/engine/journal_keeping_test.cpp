// The keeping of originals by the run journal: its folders, kept by link or by copy, by a
// user without privileges too, and the faults while an original is kept (a full or not
// writable journal): the file is left as it was and reported.
#include "journal_fixture.h"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

using namespace quillfen::test::journal;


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
          const Failure available = JournalAvailable(root);
          Failure startFailure;
          auto journal = RunJournal::Start(root, RunHeader{}, startFailure);
          report += FailureText(available) + "|" +
                    (journal ? "started" : FailureText(startFailure)) + "\n";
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
  EXPECT_FALSE(JournalAvailable(home.Root)) << FailureText(JournalAvailable(home.Root));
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
        const Failure available = JournalAvailable(root);
        report += "available: " + (available ? FailureText(available) : "Success") + "\n";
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
        report += "full: " + FailureText(JournalAvailable(root)) + "\n";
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

}  // namespace
}  // namespace quillfen::test
