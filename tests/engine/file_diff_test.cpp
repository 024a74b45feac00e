// The diff of a replace (RunRequest::Diff): at every read size the same hunks, which
// `diff -u` prints for texts without a LF, and which, applied to the file, give exactly
// what the replace writes.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_tree.h"

namespace quillfen::test {
namespace {

// Plain concatenation, so `times` of 0 gives an empty string. A repeated text that ends with a LF
// yields whole lines, and one without, as in the long-line case, grows a single line.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string Numbered(int from, int to) {  // "line N\n" for N in [from, to]
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// The expected result, computed without the engine: occurrences are taken from left to right, and
// the search resumes after the replaced one, so they never overlap and a replace text is never
// searched itself. With "aa" in "aaa" only the first two bytes count. `find` must not be empty, or
// `from` would stop advancing and the loop would never end.
std::string Replaced(const std::string& content, const std::string& find,
                     const std::string& replace) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = content.find(find, from)) != std::string::npos;) {
    out += content.substr(from, at - from) + replace;
    from = at + find.size();
  }
  return out + content.substr(from);
}

struct DiffCase {
  const char* Name;
  std::string Content, Find, Replace;
};

const DiffCase kCases[] = {
    {"one line", "a hit\n", "hit", "miss"},
    {"the first and the last line", "hit one\n" + Numbered(2, 20) + "hit last\n", "hit", "x"},
    {"adjacent lines", Numbered(1, 10) + "hit a\nhit b\nhit c\n" + Numbered(14, 30), "hit", "HIT"},
    {"far apart", "hit\n" + Numbered(2, 40) + "hit\n" + Numbered(42, 80) + "hit\n", "hit", "y"},
    {"contexts that just meet",
     Numbered(1, 3) + "hit\n" + Numbered(5, 10) + "hit\n" + Numbered(12, 20), "hit", "z"},
    {"contexts one line apart",
     Numbered(1, 3) + "hit\n" + Numbered(5, 11) + "hit\n" + Numbered(13, 20), "hit", "z"},
    {"no final LF, the hit on the last line", Numbered(1, 5) + "the hit", "hit", "end"},
    {"no final LF, the last line in the context", "hit\nb\nc", "hit", "d"},
    {"no final LF, the last line beyond the context", "hit\nb\nc\nd\ne\nf", "hit", "d"},
    {"an empty replace text", Numbered(1, 5) + "xhitx\nhit\n" + Numbered(8, 9), "hit", ""},
    {"two hits on one line", "a hit and a hit\nb\n", "hit", "HIT"},
    {"CRLF lines", "one\r\nhit\r\nthree\r\n", "hit", "two"},
    {"empty lines around", "\n\nhit\n\n\n", "hit", "x"},
    {"replaced by the same bytes", "a hit\nb\n", "hit", "hit"},
    {"a hit that spans lines", Numbered(1, 4) + "end\nstart\n" + Numbered(7, 9), "end\nstart",
     "joined"},
    {"a hit that ends with a LF", Numbered(1, 4) + "cut\nnext\n" + Numbered(7, 9), "cut\n", ""},
    {"the last LF deleted", "a\nb\n", "\n", ""},
    {"a replace text with a LF", Numbered(1, 4) + "a hit b\n" + Numbered(6, 9), "hit", "one\ntwo"},
    {"a replace text ending with a LF", "x hit\ny\n", "hit", "z\n"},
    {"the whole file deleted", "hit\n", "hit\n", ""},
    {"a long line", Repeat("0123456789", 20000) + "hit" + Repeat("abc", 10000) + "\n", "hit", "!"},
};

// Sizes around the find text's length make an occurrence straddle reads in different ways. Short
// find texts give duplicates: m = 1 lists 1 and 2 twice. `unique` drops only neighbours, hence the
// sort before it, which also puts size 1 first. `m` must be at least 1, since a read size of 0
// makes no sense.
std::vector<std::size_t> ReadSizes(std::size_t m) {
  std::vector<std::size_t> sizes = {1, 2, m, m + 1, 7, 1000, kDefaultBlockSize};
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

// One side of a hunk header. A count of 1 is left out, and an empty side names the line before it:
// (5, 3) gives "5,3", (5, 1) gives "5" and (1, 0) gives "0,0". `start` therefore counts from 1
// even when there are no lines; a 0 there would wrap around.
std::string Range(std::uint64_t start, std::uint64_t lines) {
  const std::uint64_t shown = lines == 0 ? start - 1 : start;
  return std::to_string(shown) + (lines == 1 ? "" : "," + std::to_string(lines));
}

// The hunks with their headers, as `diff -u` prints them below its labels.
std::string Printed(const std::vector<RecordingSink::HunkRow>& hunks) {
  std::string out;
  for (const auto& row : hunks) {
    out += "@@ -" + Range(row.Hunk.OldStart, row.Hunk.OldLines) + " +" +
           Range(row.Hunk.NewStart, row.Hunk.NewLines) + " @@\n" + row.Text;
  }
  return out;
}

// The lines of `text`, each with its LF (the last one without, when it has none).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    // Without a further LF, `find` returns npos, and the minimum picks the last byte instead. For
    // "a\nb" the ends are 2 and then 3, giving "a\n" and "b". The loop condition keeps an empty
    // text out, so `size() - 1` cannot wrap.
    const std::size_t end = std::min(text.find('\n', from), text.size() - 1) + 1;
    lines.push_back(text.substr(from, end - from));
    from = end;
  }
  return lines;
}

// Applies the hunks to `content` strictly (every context and removed line must be there,
// the counts must agree), as a patch program would; sets `fault` on the first mismatch.
std::string Applied(const std::string& content, const std::vector<RecordingSink::HunkRow>& hunks,
                    std::string& fault) {
  const std::vector<std::string> old = LinesOf(content);
  std::string out;
  std::size_t next = 0;  // index of the next old line not yet copied
  for (const auto& row : hunks) {
    const DiffHunk& hunk = row.Hunk;
    // `OldStart` counts from 1 and `next` from 0, so the hunk's first line has index `OldStart -
    // 1`. An index below `next` means that the hunk overlaps the one before it or comes too late.
    // The check for 0 comes first because the subtraction would wrap.
    if (hunk.OldStart == 0 || hunk.OldStart - 1 < next) {
      fault = "a hunk out of order at " + std::to_string(hunk.OldStart);
      return out;
    }
    // Lines between hunks are unchanged and are copied as they are. The second condition stops at
    // the end of the file when a hunk claims to start beyond it.
    for (; next < hunk.OldStart - 1 && next < old.size(); ++next) out += old[next];
    std::uint64_t oldSeen = 0, newSeen = 0;
    const std::vector<std::string> body = LinesOf(row.Text);
    for (std::size_t i = 0; i < body.size(); ++i) {
      std::string line = body[i].substr(1);
      // A line that starts with a backslash is the note that the line above has no LF. It holds no
      // file content and counts for neither side.
      if (body[i][0] == '\\') continue;
      // In the hunk's text every line is ended by a LF, even one that has none in the file. The
      // note below it tells them apart, so the LF is taken off before the line is compared or
      // copied: "-c\n" followed by the note stands for "c".
      if (i + 1 < body.size() && body[i + 1][0] == '\\') line.pop_back();  // no LF at its end
      const char mark = body[i][0];
      // A context line passes through both this branch and the next, so it is checked against the
      // old text, copied to the new one and counted on both sides. A removed line takes only this
      // branch, an added line only the next.
      if (mark == ' ' || mark == '-') {
        if (next >= old.size() || old[next] != line) {
          fault = "line " + std::to_string(next + 1) + " is not " + line;
          return out;
        }
        ++next;
        ++oldSeen;
      }
      if (mark == ' ' || mark == '+') {
        out += line;
        ++newSeen;
      }
    }
    if (oldSeen != hunk.OldLines || newSeen != hunk.NewLines) {
      fault = "the counts of the hunk at " + std::to_string(hunk.OldStart) + " disagree";
      return out;
    }
  }
  // What follows the last hunk is unchanged. Without any hunks this copies the whole content,
  // which is right when nothing changes.
  for (; next < old.size(); ++next) out += old[next];
  return out;
}

TEST(FileDiff, HunksAppliedGiveWhatTheReplaceWritesAtEveryReadSize) {
  for (const DiffCase& c : kCases) {
    std::string first;  // the hunks at the first read size: every other size gives them too
    for (const std::size_t size : ReadSizes(c.Find.size())) {
      const std::string where = std::string(c.Name) + ", read size " + std::to_string(size);
      TempTree tree;
      tree.File("f", c.Content);
      RecordingSink sink;
      RunRewrite(tree.Path(), "f", c.Find, c.Replace, sink,
                 {.OnlyFinding = true, .Diff = true, .BlockSize = size});
      EXPECT_TRUE(sink.Failed.empty()) << where;
      EXPECT_TRUE(sink.Hits.empty()) << where;
      ASSERT_EQ(sink.Ended.size(), 1u) << where;
      EXPECT_EQ(ReadAll(tree / "f"), c.Content) << where << ": the file was written";
      std::string fault;
      // `fault` starts empty for each run because `Applied` only ever sets it. After a mismatch
      // the returned text is incomplete, so the message checked next tells more than the
      // comparison after it.
      const std::string applied = Applied(c.Content, sink.Hunks, fault);
      EXPECT_EQ(fault, "") << where;
      EXPECT_EQ(applied, Replaced(c.Content, c.Find, c.Replace)) << where;
      const std::string printed = Printed(sink.Hunks);
      if (first.empty()) first = printed;
      EXPECT_EQ(printed, first) << where;
      // A hunk that removes a line and adds the same one back would still apply correctly, so the
      // absence of hunks needs a check of its own.
      if (c.Find == c.Replace) {
        EXPECT_TRUE(sink.Hunks.empty()) << where;
      }
      // Each hunk names the occurrences it holds, one after another.
      std::uint64_t occurrence = 0;
      for (const auto& row : sink.Hunks) {
        EXPECT_GE(row.Hunk.FirstOccurrence, occurrence) << where;
        occurrence = row.Hunk.FirstOccurrence + row.Hunk.Occurrences;
      }
      // Occurrences are numbered from 0, so `occurrence` is now one past the last one named by a
      // hunk. Three hits far apart, in hunks of one each, end at 3, which may equal the file's
      // total but not exceed it.
      EXPECT_LE(occurrence, sink.Ended[0].second.Occurrences) << where;
    }
  }
}

// For texts without a LF, the hunks are those `diff -u` prints.
TEST(FileDiff, TextsWithoutALineFeedGiveWhatDiffPrints) {
  for (const DiffCase& c : kCases) {
    // A LF in either text can change the number of lines, and then diff may pair old and new lines
    // differently while still being correct. Those cases are covered by applying the hunks in the
    // test above.
    if (c.Find.find('\n') != std::string::npos || c.Replace.find('\n') != std::string::npos)
      continue;
    TempTree tree;
    tree.File("old", c.Content);
    tree.File("new", Replaced(c.Content, c.Find, c.Replace));
    std::string expected;
    // The exit status is not looked at: diff returns 1 merely because the files differ. Fixed
    // labels keep paths and times out of the two header lines.
    RunProgram({"/usr/bin/diff", "-u", "--label", "a", "--label", "b", tree / "old", tree / "new"},
               expected);
    // Finds the LF that ends the second label line; the hunks start after it. When the files are
    // equal diff prints nothing: the inner search gives npos, adding 1 wraps it to 0, the outer
    // search fails too, and the expected text becomes empty.
    const std::size_t labels = expected.find("\n", expected.find("\n") + 1);
    expected = labels == std::string::npos ? "" : expected.substr(labels + 1);
    RecordingSink sink;
    RunRewrite(tree.Path(), "old", c.Find, c.Replace, sink, {.OnlyFinding = true, .Diff = true});
    EXPECT_EQ(Printed(sink.Hunks), expected) << c.Name;
  }
}

// A binary file: no hunk, only its count.
TEST(FileDiff, ABinaryFileGivesNoHunk) {
  TempTree tree;
  // The explicit length keeps the NUL byte and what follows it. Built from the bare literal, the
  // string would end after "a" and hold neither the NUL nor the hit.
  tree.File("f", std::string("a\0b hit\n", 8));
  RecordingSink sink;
  RunRewrite(tree.Path(), "f", "hit", "x", sink, {.OnlyFinding = true, .Diff = true});
  EXPECT_TRUE(sink.Hunks.empty());
  ASSERT_EQ(sink.Ended.size(), 1u);
  EXPECT_TRUE(sink.Ended[0].second.Binary);
  EXPECT_EQ(sink.Ended[0].second.Occurrences, 1u);
}

// Several jobs: a file's hunks come together, in order, before its end.
TEST(FileDiff, OneFilesHunksAreNeverInterleavedWithAnothers) {
  TempTree tree;
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 40; ++i) {
    // Files 0, 10, 20 and 30 are about 1.8 MB each, the others under 5 KB, so small files can
    // finish while a large one is still being worked on. The eight lines between hits exceed the
    // six that two contexts cover, so every hit gets a hunk of its own, up to 30,000 in a file.
    const int lines = i % 10 == 0 ? 30000 : 40 + i;
    const std::string content = Repeat("hit\n" + Numbered(1, 8), lines);
    const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
    tree.File(name, content);
    contents[tree / name] = content;
  }
  OrderSink sink;
  ASSERT_TRUE(
      RunScan(tree.Path(), "hit", "miss", sink, {.OnlyFinding = true, .Diff = true, .Jobs = 4}));
  EXPECT_TRUE(sink.Failed.empty());
  ExpectEachFileTogether(sink.Events);
  std::map<std::string, std::vector<RecordingSink::HunkRow>> hunks;
  // Rows keep their order of arrival within a path. `Applied` rejects a hunk that starts before
  // the end of the previous one, so applying them below also proves that order.
  for (const auto& row : sink.Hunks) hunks[row.Path].push_back(row);
  ASSERT_EQ(hunks.size(), contents.size());
  for (const auto& [path, content] : contents) {
    std::string fault;
    EXPECT_EQ(Applied(content, hunks[path], fault), Replaced(content, "hit", "miss")) << path;
    EXPECT_EQ(fault, "") << path;
  }
}

}  // namespace
}  // namespace quillfen::test
