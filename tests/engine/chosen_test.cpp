// A replace of chosen occurrences (RunRequest::Chosen): only the files named, only the
// occurrences chosen in each, and a file that changed since its hits were read left as
// it is; the same commit stage, journal and undo as any replace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/chosen_occurrences.h"
#include "engine/fs/file_io.h"
#include "engine/journal/journal_keeper.h"
#include "engine/journal/run_journal.h"
#include "engine/journal/undo.h"
#include "test_tree.h"

namespace quillfen::test {
namespace {

// What the replace must write: `content` with the occurrences (left to right, never
// overlapping) whose numbers are in `chosen` replaced, the others as they were.
std::string Model(const std::string& content, const std::string& find, const std::string& replace,
                  const std::set<std::uint64_t>& chosen) {
  // Worked example: "aa" in "aaaaaaa" is met at 0, 2 and 4, so with 1 and 2 chosen the result is
  // "aa", "b", "b" and the leftover "a": "aabba".
  std::string out;
  std::size_t from = 0;
  std::uint64_t number = 0;
  // The search goes on after the whole match, which is what keeps matches from overlapping. The
  // number rises for unchosen ones too. An empty `find` would never move `from` on, so a case must
  // have a find text.
  for (std::size_t at; (at = content.find(find, from)) != std::string::npos; ++number) {
    out += content.substr(from, at - from);
    out += chosen.count(number) != 0 ? replace : find;
    from = at + find.size();
  }
  // The rest after the last match; without a match this is the whole content.
  return out + content.substr(from);
}

// One row of the table below: the tree to make, the replace to run and what is chosen or edited in
// between. Paths have no leading slash, since RunCase compares them with what is left after the
// tree's path is cut off.
struct ChosenCase {
  const char* Name;
  std::map<std::string, std::string> Files;  // relative path: content
  std::string Find, Replace;
  // Relative path: the occurrence numbers chosen. A file not named here is not chosen.
  std::map<std::string, std::set<std::uint64_t>> Chosen;
  // Files written again between the hits and the replace: relative path, new content.
  std::map<std::string, std::string> Edited;
};

// Each line holds "old" exactly once, so occurrence number i stands in line i, and 0, 1500 and
// 2999 are the first line, one in the middle and the last. It must stay above kCases, which copies
// it during initialization.
const std::string kMany = [] {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " old\n";
  return text;
}();

// The rows are filled by position, in the order of ChosenCase's members; a new member in the
// middle would shift every row.
const ChosenCase kCases[] = {
    {"every occurrence of one file of two",
     {{"a", "old old old\n"}, {"b", "old\n"}},
     "old",
     "new",
     {{"a", {0, 1, 2}}},
     {}},
    {"the middle occurrence only", {{"a", "old old old\n"}}, "old", "new", {{"a", {1}}}, {}},
    {"the first and the last, deleted", {{"a", "old,old,old,old"}}, "old", "", {{"a", {0, 3}}}, {}},
    {"occurrences that could overlap: numbered as a replace finds them",
     {{"a", "aaaaaaa"}},
     "aa",
     "b",
     {{"a", {1, 2}}},
     {}},
    {"a file named with no occurrence chosen is not written",
     {{"a", "old\n"}, {"b", "old old\n"}},
     "old",
     "new",
     {{"a", {}}, {"b", {1}}},
     {}},
    {"a chosen number past the file's occurrences changes nothing more",
     {{"a", "old old\n"}},
     "old",
     "new",
     {{"a", {1, 7}}},
     {}},
    {"far into a large file, across many reads",
     {{"d/big", kMany}},
     "old",
     "new",
     {{"d/big", {0, 1500, 2999}}},
     {}},
    {"a file edited between the hits and the replace is left as it is",
     {{"a", "old old\n"}, {"b", "old old\n"}},
     "old",
     "new",
     {{"a", {0}}, {"b", {1}}},
     {{"a", "old old, edited\n"}}},
    {"a file edited to the same size is told by its time",
     {{"a", "old old\n"}},
     "old",
     "new",
     {{"a", {0}}},
     {{"a", "old OLD\n"}}},
};

// Reads the hits of `tree` as a review does, then replaces the chosen occurrences.
void RunCase(const ChosenCase& c, unsigned jobs, std::size_t blockSize, OriginalKeeper* journal,
             TempTree& tree, RecordingSink& replaced) {
  // A failed ASSERT in here leaves only this function: the calling test still goes on to its own
  // checks.
  for (const auto& [name, content] : c.Files) tree.File(name, content);
  RecordingSink hits;
  // This run only finds, so the files stay as they were; what the sink records for each file it
  // read is the source of the choice below.
  ASSERT_TRUE(RunScan(tree.Path(), c.Find, "", hits, {.OnlyFinding = true, .WithLines = true}));
  auto chosen = std::make_shared<ChosenOccurrences>();
  for (const auto& [path, ended] : hits.Ended) {
    const std::string name = path.substr(tree.Path().size());
    const auto wanted = c.Chosen.find(name);
    // A file missing from the case gets no entry at all, whereas one named with an empty set gets
    // an entry without occurrences. Both must stay unwritten.
    if (wanted == c.Chosen.end()) continue;
    ChosenFile& file = (*chosen)[path];
    // These four values describe the file as it was when its hits were read; the replace needs
    // them to tell that it has changed since.
    file.Device = ended.Device;
    file.Inode = ended.Inode;
    file.Size = ended.Size;
    file.Modified = ended.Modified;
    // A std::set iterates in ascending order without duplicates, so the numbers are handed over
    // sorted.
    file.Occurrences.assign(wanted->second.begin(), wanted->second.end());
  }
  for (const auto& [name, content] : c.Edited) {
    // A time of its own, so that even an edit to the same size within the clock's tick
    // shows.
    tree.File(name, content);
    // The first time is the access time, left alone; the second is the modification time, set to a
    // moment just after the epoch that no freshly written file has.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tree / name).c_str(), times, 0), 0);
  }
  // The find text must be the one the hits were read with, or the occurrence numbers would mean
  // other places.
  ASSERT_TRUE(
      RunScan(tree.Path(), c.Find, c.Replace, replaced,
              {.BlockSize = blockSize, .Jobs = jobs, .Journal = journal, .Chosen = chosen}));
}

TEST(ChosenOccurrences, OnlyTheChosenOccurrencesOfTheChosenFilesAreReplaced) {
  for (const ChosenCase& c : kCases) {
    for (const unsigned jobs : {1u, 4u}) {
      // With reads of 3 bytes, the second "old" of "old old" (bytes 4 to 6) is split between two
      // reads; the default size takes such small files in one.
      for (const std::size_t block : {std::size_t{3}, kDefaultBlockSize}) {
        const std::string where = std::string(c.Name) + ", " + std::to_string(jobs) +
                                  " jobs, read size " + std::to_string(block);
        TempTree tree;
        RecordingSink sink;
        RunCase(c, jobs, block, nullptr, tree, sink);
        std::set<std::string> listed(sink.Listed.begin(), sink.Listed.end());
        std::set<std::string> failed;
        for (const auto& [path, reason] : sink.Failed) {
          // A changed file is the one accepted reason for a failure, in any case of the table.
          EXPECT_EQ(reason, kChangedSinceReviewed) << where << ": " << path;
          failed.insert(path);
        }
        for (const auto& [name, content] : c.Files) {
          const std::string path = tree / name;
          const auto edited = c.Edited.find(name);
          // The edited contents still contain "old" at a chosen number, so a replace that
          // overlooked the change would show up here as a written file.
          if (edited != c.Edited.end()) {
            EXPECT_EQ(ReadAll(path), edited->second) << where << ": " << name << " was written";
            EXPECT_EQ(failed.count(path), 1u) << where << ": " << name << " not reported";
            EXPECT_EQ(listed.count(path), 0u) << where << ": " << name;
            continue;
          }
          const auto wanted = c.Chosen.find(name);
          // A file not named has no numbers, and Model then returns its content unchanged.
          const std::set<std::uint64_t> numbers =
              wanted == c.Chosen.end() ? std::set<std::uint64_t>{} : wanted->second;
          const std::string expected = Model(content, c.Find, c.Replace, numbers);
          EXPECT_EQ(ReadAll(path), expected) << where << ": " << name;
          // Listed exactly when written; never reported otherwise.
          EXPECT_EQ(listed.count(path), expected != content ? 1u : 0u) << where << ": " << name;
          EXPECT_EQ(failed.count(path), 0u) << where << ": " << name;
        }
        EXPECT_TRUE(WorkFilesIn(tree.Path()).empty()) << where;
      }
    }
  }
}

// Occurrences a regular expression (or ignoring case) finds are numbered and chosen as
// the byte search's are: each chosen one gets its own replacement, the others stay.
TEST(ChosenOccurrences, TheOccurrencesOfAPatternAreChosenByTheirNumbers) {
  // In the empty matches row, "x*" meets "axxb" four times: empty before "a", "xx", empty before
  // "b" and empty at the end. Choosing 1 and 2 replaces "xx" and the empty match after it, which
  // gives "a--b". In the whole words row "bold" takes no number, so 1 is the last "old".
  struct Row {
    const char* name;
    MatchOptions match;
    const char* find;
    const char* replace;
    const char* content;
    std::set<std::uint64_t> chosen;
    const char* expected;
    std::vector<std::string> replacements;  // each hit's, as the review shows them
  } rows[] = {
      {"captures", {.Regex = true}, "(\\w+)_lock\\(", "${1}_guard(", "a_lock(); b_lock(); c_lock();",
       {0, 2}, "a_guard(); b_lock(); c_guard();", {"a_guard(", "b_guard(", "c_guard("}},
      {"empty matches", {.Regex = true}, "x*", "-", "axxb", {1, 2}, "a--b", {"-", "-", "-", "-"}},
      {"lines", {.Regex = true}, "^(\\d+)$", "<$1>", "1\n22\nz\n333\n", {1}, "1\n<22>\nz\n333\n",
       {"<1>", "<22>", "<333>"}},
      {"ignoring case, its case kept", {.IgnoreCase = true, .PreserveCase = true}, "old", "new",
       "Old OLD old", {0, 1}, "New NEW old", {"New", "NEW", "new"}},
      {"whole words", {.WholeWords = true}, "old", "new", "old bold old", {1}, "old bold new", {"new", "new"}},
  };
  for (const Row& row : rows) {
    for (const std::size_t block : {std::size_t{1}, std::size_t{3}, kDefaultBlockSize}) {
      const std::string where = std::string(row.name) + ", read size " + std::to_string(block);
      TempTree tree;
      tree.File("a", row.content);
      RecordingSink hits;
      // Unlike in RunCase, the finding run gets the replacement text too, because each hit's
      // replacement is checked below.
      ASSERT_TRUE(RunScan(tree.Path(), row.find, row.replace, hits,
                          {.OnlyFinding = true, .WithLines = true, .BlockSize = block,
                           .Match = row.match}));
      // Also makes the begin() below valid.
      ASSERT_EQ(hits.Ended.size(), 1u) << where;
      std::vector<std::string> replacements;
      for (const auto& hit : hits.Hits) replacements.push_back(hit.Replacement);
      // All hits are compared, chosen or not: the choice is only made afterwards.
      EXPECT_EQ(replacements, row.replacements) << where;
      auto chosen = std::make_shared<ChosenOccurrences>();
      const auto& [path, ended] = *hits.Ended.begin();
      ChosenFile& file = (*chosen)[path];
      file.Device = ended.Device;
      file.Inode = ended.Inode;
      file.Size = ended.Size;
      file.Modified = ended.Modified;
      file.Occurrences.assign(row.chosen.begin(), row.chosen.end());
      RecordingSink replaced;
      // The same match options as in the finding run, so that both number the same occurrences.
      ASSERT_TRUE(RunScan(tree.Path(), row.find, row.replace, replaced,
                          {.BlockSize = block, .Chosen = chosen, .Match = row.match}));
      EXPECT_EQ(ReadAll(tree / "a"), row.expected) << where;
    }
  }
}

// Through the real journal: the partial rewrite is kept like any other, and its undo
// gives back the originals.
TEST(ChosenOccurrences, APartialReplaceIsJournaledAndUndone) {
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    TempTree tree;
    tree.Dir("journal");
    // The journal lies inside the tree that is scanned. The case names only files under "w/", so
    // RunCase never chooses anything found in the journal.
    const std::string root = tree / "journal/";
    RunRequest request;
    // This request only describes the run for the journal's header; the replace itself is started
    // by RunCase, so these texts have to agree with the case below.
    request.FindText = "old";
    request.ReplaceText = "new";
    request.StartDirectory = tree.Path();
    Failure failure;
    auto journal = RunJournal::Start(root, RunHeader::Of(request, WallClockNs()), failure);
    ASSERT_TRUE(journal) << FailureText(failure);
    JournalKeeper keeper(*journal);
    // One file for each outcome: "w/a" is rewritten in part, "w/b" is not chosen, and "w/c" is
    // chosen but edited before the replace.
    const ChosenCase c{"",
                       {{"w/a", "old old old\n"}, {"w/b", "old\n"}, {"w/c", "old old\n"}},
                       "old",
                       "new",
                       {{"w/a", {1}}, {"w/c", {0}}},
                       {{"w/c", "old old!\n"}}};
    RecordingSink sink;
    RunCase(c, jobs, kDefaultBlockSize, &keeper, tree, sink);
    EXPECT_EQ(ReadAll(tree / "w/a"), "old new old\n");
    ASSERT_EQ(sink.Failed.size(), 1u);
    EXPECT_EQ(sink.Failed[0].first, tree / "w/c");
    // Only "w/a" was rewritten; neither the unchosen file nor the refused one may leave an entry.
    EXPECT_EQ(journal->EntryCount(), 1u);
    // The run's journal is closed and released before the undo works from the same folder.
    journal->Close();
    journal.reset();
    const UndoResult undo = UndoLatest(root);
    EXPECT_EQ(undo.Status, UndoStatus::Done);
    EXPECT_EQ(undo.Restored, std::vector<std::string>{tree / "w/a"});
    EXPECT_EQ(ReadAll(tree / "w/a"), "old old old\n");
    EXPECT_EQ(ReadAll(tree / "w/b"), "old\n");
    // The undo must not touch the other program's edit, as the run never replaced that file.
    EXPECT_EQ(ReadAll(tree / "w/c"), "old old!\n");
  }
}

}  // namespace
}  // namespace quillfen::test
