// Hits with their lines (RunRequest::WithLines): every case at every interesting read
// size, against a plain model that looks at the whole file at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "engine/hit_lines.h"
#include "test_tree.h"

namespace quillfen::test {
namespace {

// Runs the engine with OnlyFinding and WithLines over temporary files and checks the rows it hands
// to a recording sink. RowOf turns each recorded hit into a Row, and ModelRows computes the
// expected Rows from the same content held in memory, so that a whole row is compared at once.
// ModelCount and ModelBinary supply what the end of a file must report, and ExpectRowsOfModel
// joins these checks for the table of cases. Other tests pin the model itself to known cuts, look
// at large files, several jobs and the file's recorded identity, and call CountLineFeeds directly.
struct Row {
  std::uint64_t Occurrence, Offset, Line, Column;
  std::string Text;
  std::size_t MatchStart, MatchSize;
  bool CutBefore, CutAfter;
  bool operator==(const Row&) const = default;
};

// GoogleTest prints a Row through this operator when a comparison fails. The text stops at 300
// bytes, so that a long line does not drown the message.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "#" << row.Occurrence << " @" << row.Offset << " " << row.Line << ":" << row.Column
             << " [" << row.MatchStart << "+" << row.MatchSize << "] "
             << (row.CutBefore ? "<cut>" : "") << (row.CutAfter ? "<cut>" : "") << " '"
             << (row.Text.size() > 300 ? row.Text.substr(0, 300) + "..." : row.Text) << "'";
}

// The values are placed by position, in the order Row declares its fields. Many of them are plain
// integers, so reordering the fields there without doing so here could still compile and swap
// numbers silently.
Row RowOf(const RecordingSink::HitRow& got) {
  const HitLine& hit = got.Hit;
  return {hit.Occurrence, hit.Offset,    hit.Line,      hit.Column,  got.Text,
          hit.MatchStart, hit.MatchSize, hit.CutBefore, hit.CutAfter};
}

// True when the top two bits are 10: 0x82 & 0xC0 is 0x80, but 0xE2 & 0xC0 is 0xC0, a lead byte.
bool IsContinuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The rows, told straight from the whole content: occurrences left to right, never
// overlapping; the line of each is the one its first byte is on; a line of more than
// 1,024 bytes is cut 100 bytes around the occurrence, each cut moved to where a UTF-8
// character begins (at most 3 bytes further in).
std::vector<Row> ModelRows(const std::string& content, const std::string& find) {
  // Holds the offset at which each line starts, in ascending order. "a\nb hit\n" gives 0, 2 and 8;
  // the last is the empty line after the final LF, where no occurrence can begin.
  std::vector<std::size_t> lineStarts = {0};
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n') lineStarts.push_back(i + 1);
  }
  std::vector<Row> rows;
  std::uint64_t occurrence = 0;
  // Resuming after the whole occurrence is what keeps them apart: "aa" in "aaaaa" is found at 0
  // and 2 only. The find text must not be empty, or the search would stay at the same offset for
  // ever.
  for (std::size_t at = content.find(find); at != std::string::npos;
       at = content.find(find, at + find.size())) {
    const auto line = static_cast<std::size_t>(
        std::upper_bound(lineStarts.begin(), lineStarts.end(), at) - lineStarts.begin() - 1);
    const std::size_t lineStart = lineStarts[line];
    // The LF is left out of the line, but a CR before it stays. The last line has no next start
    // and runs to the end of the content.
    const std::size_t lineEnd =
        line + 1 < lineStarts.size() ? lineStarts[line + 1] - 1 : content.size();
    Row row{occurrence++, at, line + 1, at - lineStart + 1, "", 0, 0, false, false};
    std::size_t from = lineStart;
    std::size_t to = lineEnd;
    if (lineEnd - lineStart > 1024) {
      // The test against 100 keeps the unsigned subtraction from wrapping around near the start of
      // the file.
      from = std::max(lineStart, at >= 100 ? at - 100 : 0);
      if (from > lineStart) {
        // With 1,200 bytes of euro signs before the hit, the cut falls at 1100, the third byte of
        // a character, and moves on to 1101. That leaves 99 bytes, or 33 whole characters. The
        // limit of 3 steps keeps bytes that are not UTF-8 from eating the context.
        for (int k = 0; k < 3 && from < at && IsContinuation(content[from]); ++k) ++from;
      }
      to = std::min(lineEnd, at + find.size() + 100);
      row.CutBefore = from > lineStart;
      row.CutAfter = to < lineEnd;
      if (row.CutAfter) {
        // A character begun but not ended at the cut goes, never into the occurrence.
        const std::size_t keep = std::min(to, at + find.size());
        std::size_t end = to;
        // Steps back over the continuation bytes before the cut, so that end - 1 is the byte that
        // may have begun the last character.
        for (int k = 0; k < 3 && end > keep && IsContinuation(content[end - 1]); ++k) --end;
        if (end > keep) {
          const auto lead = static_cast<unsigned char>(content[end - 1]);
          // The order of the tests matters: bytes from 0xF8 up begin no character, yet count as 3
          // through the second test. A byte below 0xC0 counts as 1 and so never moves the cut.
          const std::size_t length = lead >= 0xF0 && lead <= 0xF7 ? 4
                                     : lead >= 0xE0               ? 3
                                     : lead >= 0xC0               ? 2
                                                                  : 1;
          // In the euro case the cut at 1303 leaves one byte of a three-byte character, begun at
          // 1302. As 1 is less than 3, the cut moves back to 1302; a complete character would
          // stay.
          if (length > 1 && to - (end - 1) < length) to = end - 1;
        }
      }
    }
    row.Text = content.substr(from, to - from);
    row.MatchStart = at - from;
    // An occurrence that runs over a LF is clipped to its first line. For "o\nt" in
    // "one\ntwo\nthree\n" the text is "two", the match starts at 2 and its size is 1. A find text
    // that begins with LF gives size 0.
    row.MatchSize = std::min(find.size(), row.Text.size() - row.MatchStart);
    rows.push_back(row);
  }
  return rows;
}

// Counted apart from the rows because a binary file still reports its occurrences but has no rows.
std::uint64_t ModelCount(const std::string& content, const std::string& find) {
  std::uint64_t count = 0;
  for (std::size_t at = content.find(find); at != std::string::npos;
       at = content.find(find, at + find.size())) {
    ++count;
  }
  return count;
}

bool ModelBinary(const std::string& content) {
  return content.substr(0, 8000).find('\0') != std::string::npos;
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct LineCase {
  const char* Name;
  std::string Content;
  std::string Find;
};

// These constants stand before kCases because its entries are built from them, and objects in one
// source file are initialised in the order they are defined.
const std::string kLong = Repeat("0123456789", 150);  // one line of 1,500 bytes
const std::string kEuro = "\xe2\x82\xac";             // three bytes of UTF-8
const std::string kLongEuros = Repeat(kEuro, 400);    // 1,200 bytes, no ASCII

const LineCase kCases[] = {
    {"first and last line", "hit one\nmiddle\nlast hit", "hit"},
    {"no final LF", "a\nb hit", "hit"},
    {"a final LF", "a\nb hit\n", "hit"},
    {"CRLF lines keep the CR", "one hit\r\ntwo\r\nhit three\r\n", "hit"},
    {"empty lines count", "\n\n\nhit\n\n\nhit", "hit"},
    {"two hits on one line", "x hit y hit z\nnext", "hit"},
    {"occurrences never overlap", "aaaaa\naaa", "aa"},
    {"a hit that spans a LF is on its first line", "one\ntwo\nthree\n", "o\nt"},
    {"a find text that begins with LF", "a\nb\n\nc", "\nb"},
    {"a LF alone", "a\n\nb\n", "\n"},
    {"the whole file", "hit", "hit"},
    {"a line of exactly 1,024 bytes is whole", std::string(1020, '.') + "hit." + "\nhit", "hit"},
    {"a line of 1,025 bytes is cut", std::string(1021, '.') + "hit." + "\nhit", "hit"},
    {"cut at both ends", kLong + "hit" + kLong + "\nend", "hit"},
    {"cut near the line's start", "ab hit" + kLong, "hit"},
    {"cut near the line's end", kLong + "hit", "hit"},
    {"cut within 100 bytes of the end", kLong + "hit" + std::string(99, '-') + "\n", "hit"},
    {"cut of exactly 100 bytes after", kLong + "hit" + std::string(100, '-') + "\n", "hit"},
    {"cut of 101 bytes after", kLong + "hit" + std::string(101, '-') + "\n", "hit"},
    {"hits close together on a long line", kLong + Repeat("hit-", 80) + kLong, "hit"},
    {"a long line after short ones", "hit\n" + kLong + "hit" + kLong + "\nhit\n", "hit"},
    {"cuts where UTF-8 characters begin", kLongEuros + "hit" + kLongEuros, "hit"},
    {"cuts in bytes that are not UTF-8",
     Repeat("\xff\x80\xe2", 400) + "hit" + Repeat("\x80\xe2\x82", 400), "hit"},
    {"a long occurrence", kLong + Repeat("<long>", 50) + kLong, Repeat("<long>", 50)},
    {"a long occurrence that spans a LF", kLong + "ab\ncd" + kLong, "ab\ncd"},
    {"non-UTF-8 and control bytes in a line", "x\x1b[31m\xff hit\x01\r\n", "hit"},
    {"binary: a NUL in the first 8,000 bytes", std::string("hit\0hit\nhit", 11), "hit"},
    {"a NUL at byte 8,000 is not binary", std::string(8000, 'a') + std::string(1, '\0') + "hit",
     "hit"},
    {"binary, the NUL after the first hit",
     "hit" + std::string(7000, '.') + std::string(1, '\0') + "hit", "hit"},
    {"no occurrence", "nothing here\n", "hit"},
};

// Sizes around m, the find text's length, make occurrences straddle reads. A size of m - 1 is
// added only when it is not zero, and duplicates go: m = 1 would otherwise run sizes 1 and 2
// twice.
std::vector<std::size_t> ReadSizes(std::size_t m) {
  std::vector<std::size_t> sizes = {1, 2, m, m + 1, 1000, 4096, kDefaultBlockSize};
  if (m > 1) sizes.push_back(m - 1);
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

void ExpectRowsOfModel(const LineCase& c, const RecordingSink& sink, const std::string& path,
                       const std::string& where) {
  const std::uint64_t count = ModelCount(c.Content, c.Find);
  const bool binary = ModelBinary(c.Content);
  EXPECT_TRUE(sink.Failed.empty()) << where;
  EXPECT_TRUE(sink.Listed.empty()) << where << ": listed instead of its lines";
  // A file without an occurrence must not even report its end.
  if (count == 0) {
    EXPECT_TRUE(sink.Ended.empty()) << where;
    EXPECT_TRUE(sink.Hits.empty()) << where;
    return;
  }
  ASSERT_EQ(sink.Ended.size(), 1u) << where;
  EXPECT_EQ(sink.Ended[0].first, path) << where;
  EXPECT_EQ(sink.Ended[0].second.Occurrences, count) << where;
  EXPECT_EQ(sink.Ended[0].second.Binary, binary) << where;
  std::vector<Row> rows;
  for (const auto& got : sink.Hits) {
    EXPECT_EQ(got.Path, path) << where;
    rows.push_back(RowOf(got));
  }
  const std::vector<Row> expected = binary ? std::vector<Row>{} : ModelRows(c.Content, c.Find);
  // Stops here on a different count, since the loop below indexes both lists by the same number.
  ASSERT_EQ(rows.size(), expected.size()) << where;
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i], expected[i]) << where << ", row " << i;
}

TEST(HitLines, GivesTheModelsRowsAtEveryReadSize) {
  for (const LineCase& c : kCases) {
    for (std::size_t size : ReadSizes(c.Find.size())) {
      TempTree tree;
      tree.File("f", c.Content);
      RecordingSink sink;
      RunRewrite(tree.Path(), "f", c.Find, "", sink,
                 {.OnlyFinding = true, .WithLines = true, .BlockSize = size});
      ExpectRowsOfModel(c, sink, tree / "f",
                        std::string(c.Name) + ", read size " + std::to_string(size));
    }
  }
}

// The cut rows hold what the model says, and never more than 100 bytes on either side.
TEST(HitLines, TheModelCutsAsTheRowsShouldRead) {
  // Checks the model against texts worked out by hand, as the other tests trust its answers. The
  // hit is at 1500 and ends at 1503, so the row runs from 1400 to 1603.
  const std::vector<Row> rows = ModelRows(kLong + "hit" + kLong, "hit");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Text, kLong.substr(1400) + "hit" + kLong.substr(0, 100));
  EXPECT_TRUE(rows[0].CutBefore && rows[0].CutAfter);
  const std::vector<Row> euros = ModelRows(kLongEuros + "hit" + kLongEuros, "hit");
  ASSERT_EQ(euros.size(), 1u);
  EXPECT_EQ(euros[0].Text, Repeat(kEuro, 33) + "hit" + Repeat(kEuro, 33));
}

// A hit past the first block: the lines before it are read again to be counted.
TEST(HitLines, CountsTheLinesBeforeAFirstHitBeyondTheFirstBlock) {
  const std::string content = Repeat("line\n", 200000) + "a hit\n";  // 1 MB before it
  TempTree tree;
  tree.File("f", content);
  RecordingSink sink;
  RunRewrite(tree.Path(), "f", "hit", "", sink, {.OnlyFinding = true, .WithLines = true});
  ASSERT_EQ(sink.Hits.size(), 1u);
  EXPECT_EQ(sink.Hits[0].Hit.Line, 200001u);
  EXPECT_EQ(sink.Hits[0].Text, "a hit");
  // 200,000 lines of 5 bytes make 1,000,000, and "a " adds 2.
  EXPECT_EQ(sink.Hits[0].Hit.Offset, 1000002u);
}

// A file of one line of 10 MB with a hit every 1,000 bytes: every row cut, in order.
TEST(HitLines, AOneLineFileOfTenMegabytes) {
  // Each piece is exactly 1,000 bytes, so the content ends up as 10,486 pieces and hit number k,
  // from 0, stands at 997 + 1000 * k.
  std::string content;
  content.reserve(10 << 20);
  while (content.size() < (10u << 20)) content += std::string(997, '.') + "hit";
  TempTree tree;
  tree.File("f", content);
  RecordingSink sink;
  RunRewrite(tree.Path(), "f", "hit", "", sink, {.OnlyFinding = true, .WithLines = true});
  const std::vector<Row> expected = ModelRows(content, "hit");
  ASSERT_EQ(sink.Hits.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Asserting instead of expecting ends the test at the first wrong row, not after thousands of
    // messages.
    ASSERT_EQ(RowOf(sink.Hits[i]), expected[i]) << "row " << i;
  }
}

// Many files through several jobs: each file's rows come together, in file order,
// followed by its end, whatever the order of the files.
TEST(HitLines, OneFilesRowsAreNeverInterleavedWithAnothers) {
  TempTree tree;
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 60; ++i) {
    // Some files have so many hits that their thread hands them on as they come.
    const std::size_t lines = i % 10 == 0 ? 40000 : 50 + i;
    // Every line holds two hits, so the files with 40,000 lines give 80,000 rows each.
    std::string content = Repeat("a hit, and a hit\n", lines);
    const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
    tree.File(name, content);
    contents[tree / name] = content;
  }
  for (unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    OrderSink sink;
    ASSERT_TRUE(RunScan(tree.Path(), "hit", "", sink,
                        {.OnlyFinding = true, .WithLines = true, .Jobs = jobs}));
    EXPECT_TRUE(sink.Failed.empty());
    ASSERT_EQ(sink.Ended.size(), contents.size());
    ExpectEachFileTogether(sink.Events);
    std::map<std::string, std::vector<Row>> rows;
    // Grouping keeps the order in which rows arrived within a file, so the comparison below also
    // catches rows out of order.
    for (const auto& got : sink.Hits) rows[got.Path].push_back(RowOf(got));
    for (const auto& [path, hits] : sink.Ended) {
      EXPECT_EQ(rows[path], ModelRows(contents[path], "hit")) << path;
      EXPECT_EQ(hits.Occurrences, rows[path].size()) << path;
    }
  }
}

// What a later step needs to tell whether the file is still the one that was read.
TEST(HitLines, TheEndOfAFileTellsWhatItWasWhenRead) {
  TempTree tree;
  tree.File("f", "a hit\n");
  // Taken before the run, so the reported identity, size and time are held against the file as it
  // was written.
  const struct stat info = StatOf(tree / "f");
  RecordingSink sink;
  RunRewrite(tree.Path(), "f", "hit", "", sink, {.OnlyFinding = true, .WithLines = true});
  ASSERT_EQ(sink.Ended.size(), 1u);
  const FileHits& hits = sink.Ended[0].second;
  EXPECT_EQ(hits.Device, info.st_dev);
  EXPECT_EQ(hits.Inode, info.st_ino);
  EXPECT_EQ(hits.Size, 6u);
  EXPECT_EQ(hits.Modified.tv_sec, info.st_mtim.tv_sec);
  EXPECT_EQ(hits.Modified.tv_nsec, info.st_mtim.tv_nsec);
}

TEST(HitLines, CountsLineFeedsInEveryAlignment) {
  std::string bytes;
  // Every seventh byte is a LF, and the mixing formula yields another at i = 194, so the expected
  // number is counted from the bytes, not derived from the pattern.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i % 7 == 0 ? '\n' : (i * 37) & 0xFF);
  // Sixteen successive offsets reach every alignment to 16 bytes wherever the buffer lies. Sizes
  // in steps of 5, starting with the empty range, leave every possible remainder modulo 16.
  for (std::size_t from = 0; from < 16; ++from) {
    for (std::size_t size = 0; from + size <= bytes.size(); size += 5) {
      const auto* start = reinterpret_cast<const unsigned char*>(bytes.data()) + from;
      EXPECT_EQ(CountLineFeeds(start, size),
                static_cast<std::size_t>(std::count(bytes.begin() + static_cast<long>(from),
                                                    bytes.begin() + static_cast<long>(from + size),
                                                    '\n')))
          << from << "+" << size;
    }
  }
}

}  // namespace
}  // namespace quillfen::test
