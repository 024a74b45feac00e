// The run journal's on-disk records and its root: every byte of a record survives and a
// torn tail is dropped, and a journal that cannot be read in full is never half-believed
// (a damaged record or header, a FIFO or a link planted among its files).
#include "journal_fixture.h"

#include <gtest/gtest.h>

namespace quillfen::test {
namespace {

using namespace quillfen::test::journal;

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

// The walk's switches (--gitignore, --skip-binary) survive the header; a run without them
// writes the header as before they were recorded, and such a header still reads, while
// a switch this version does not know makes the header unreadable, not misread.
TEST(JournalRecords, TheWalksSwitchesSurviveAndOlderHeadersStillRead) {
  RunHeader plain;
  plain.StartedNs = 1798000000123456789;
  plain.StartDirectory = "/tmp/t/";
  plain.FindText = "a";
  plain.ReplaceText = "b";
  plain.FileFilter = "*";
  struct Case {
    bool gitignore, skipBinary;
  };
  const Case cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    RunHeader header = plain;
    header.RespectGitignore = c.gitignore;
    header.SkipBinary = c.skipBinary;
    const std::string payload = EncodeHeader(header);
    RunHeader back;
    ASSERT_TRUE(DecodeHeader(payload, back)) << c.gitignore << c.skipBinary;
    EXPECT_EQ(back.RespectGitignore, c.gitignore);
    EXPECT_EQ(back.SkipBinary, c.skipBinary);
    EXPECT_EQ(back.FindText, "a");
    // Only the switches make the header longer.
    EXPECT_EQ(payload.size() == EncodeHeader(plain).size(), !c.gitignore && !c.skipBinary);
  }
  // The header of a run with both switches, its last eight bytes (the switches) set to a
  // bit no version knows.
  RunHeader both = plain;
  both.RespectGitignore = both.SkipBinary = true;
  std::string unknown = EncodeHeader(both);
  const std::size_t switches = unknown.size() - 8;
  unknown[switches] = static_cast<char>(unknown[switches] | 0x40);
  unknown[switches + 7] = static_cast<char>(unknown[switches + 7] | 0x40);
  RunHeader back;
  EXPECT_FALSE(DecodeHeader(unknown, back));
  // Cut inside the switches: damaged, not read as a header without them.
  EXPECT_FALSE(DecodeHeader(unknown.substr(0, switches + 3), back));
  // A field of no switch at all is never written: it would not encode back to itself.
  EXPECT_FALSE(DecodeHeader(EncodeHeader(plain) + std::string(8, '\0'), back));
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
                   " " + std::to_string(undo.Restored.size()) + " " +
                   (undo.Status == UndoStatus::Failed ? UndoErrorText(undo.Error) : "");
          },
          ok);
      ASSERT_TRUE(ok) << where << ": it hung or crashed";
      EXPECT_EQ(ReadAll(tree / "a"), "a new\n") << where;
      if (std::string(name) == "entries") {
        EXPECT_EQ(out, "1 " + std::to_string(static_cast<int>(UndoStatus::Damaged)) + " 0 ") << where;
      } else if (std::string(name) == "restores") {
        // Said in the journal's own words, not as a number the system has no text for.
        EXPECT_EQ(out, "1 " + std::to_string(static_cast<int>(UndoStatus::Failed)) +
                           " 0 it is not a regular file of this user")
            << where;
      } else {
        EXPECT_EQ(out, "1 " + std::to_string(static_cast<int>(UndoStatus::Damaged)) + " 0 ") << where;
      }
    }
  }
}

// The matching options (-i, --preserve-case, -w, -E) share the switches' field: every
// combination with the walk's switches survives, and the header of an exact run without
// switches is the one older versions wrote and read.
TEST(JournalRecords, TheMatchingOptionsShareTheSwitchesField) {
  RunHeader plain;
  plain.StartDirectory = "/tmp/a/";
  plain.FindText = "find";
  const std::string old = EncodeHeader(plain);
  for (int flags = 0; flags < 64; ++flags) {
    RunHeader header = plain;
    header.RespectGitignore = (flags & 1) != 0;
    header.SkipBinary = (flags & 2) != 0;
    header.Match.IgnoreCase = (flags & 4) != 0;
    header.Match.PreserveCase = (flags & 8) != 0;
    header.Match.WholeWords = (flags & 16) != 0;
    header.Match.Regex = (flags & 32) != 0;
    const std::string encoded = EncodeHeader(header);
    EXPECT_EQ(encoded.size(), old.size() + (flags == 0 ? 0 : 8)) << flags;
    EXPECT_EQ(encoded.compare(0, old.size(), old), 0) << flags;
    RunHeader back;
    ASSERT_TRUE(DecodeHeader(encoded, back)) << flags;
    EXPECT_EQ(back.RespectGitignore, header.RespectGitignore) << flags;
    EXPECT_EQ(back.SkipBinary, header.SkipBinary) << flags;
    EXPECT_EQ(back.Match.IgnoreCase, header.Match.IgnoreCase) << flags;
    EXPECT_EQ(back.Match.PreserveCase, header.Match.PreserveCase) << flags;
    EXPECT_EQ(back.Match.WholeWords, header.Match.WholeWords) << flags;
    EXPECT_EQ(back.Match.Regex, header.Match.Regex) << flags;
    EXPECT_EQ(back.FindText, "find");
  }
}

}  // namespace
}  // namespace quillfen::test
