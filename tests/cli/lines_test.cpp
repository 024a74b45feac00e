// --lines: every occurrence as "PATH:LINE:COLUMN:TEXT", against a plain model of the rows,
// through one job and several.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cli_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLFEN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Asked in a nested #if, since a preprocessor without __has_feature could not parse the call even
// behind a defined() test.
#define QUILLFEN_ADDRESS_SANITIZER 1
#endif
#endif

namespace quillfen::testing {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while 'h' (0x68) gives
// 0x40.
bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The search resumes after the whole match, so "aa" in "aaaaa" counts 2 (at 0 and 2). `find` must
// not be empty: the position would never advance and the loop would not end.
std::uint64_t Occurrences(const std::string& content, const std::string& find) {
  std::uint64_t count = 0;
  for (std::size_t at = content.find(find); at != std::string::npos;
       at = content.find(find, at + find.size())) {
    ++count;
  }
  return count;
}

// The rows of one file, straight from its whole content.
std::vector<std::string> ModelRows(const std::string& path, const std::string& content,
                                   const std::string& find) {
  // A NUL counts only within the first 8,000 bytes; a later one leaves the file text. A binary
  // file gives one row, whose count still covers the whole content, or no row without a hit.
  if (content.substr(0, 8000).find('\0') != std::string::npos) {
    const std::uint64_t count = Occurrences(content, find);
    if (count == 0) return {};
    return {path + ": binary file, " + std::to_string(count) +
            (count == 1 ? " occurrence" : " occurrences")};
  }
  // Offsets of the line starts, ascending, as the binary search below needs. After a final LF the
  // last entry equals content.size(), where no hit can begin.
  std::vector<std::size_t> lineStarts = {0};
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n') lineStarts.push_back(i + 1);
  }
  std::vector<std::string> rows;
  for (std::size_t at = content.find(find); at != std::string::npos;
       at = content.find(find, at + find.size())) {
    const auto line = static_cast<std::size_t>(
        std::upper_bound(lineStarts.begin(), lineStarts.end(), at) - lineStarts.begin() - 1);
    const std::size_t start = lineStarts[line];
    // The end leaves out the LF but keeps a CR. A hit that spans the LF may reach past it.
    const std::size_t end = line + 1 < lineStarts.size() ? lineStarts[line + 1] - 1 : content.size();
    std::string text;
    if (end - start <= 1024) {
      text = content.substr(start, end - start);
    } else {
      // Up to 100 bytes are kept before the hit. The test against 100 keeps the unsigned
      // subtraction from wrapping near the start of the file.
      std::size_t from = std::max(start, at >= 100 ? at - 100 : 0);
      if (from > start) {
        // Skips the rest of a character cut in two. A UTF-8 character has at most three
        // continuation bytes, and the start never moves past the hit.
        for (int k = 0; k < 3 && from < at && IsContinuation(content[from]); ++k) ++from;
      }
      // For a hit at 1500 between two kLong pieces the window is 1400 to 1603: 203 bytes, with a
      // mark on both sides.
      std::size_t to = std::min(end, at + find.size() + 100);
      const bool cutAfter = to < end;
      if (cutAfter) {
        std::size_t back = to;
        // The backward search stops at the end of the hit, so trimming a split character never
        // shortens the hit itself.
        const std::size_t keep = std::min(to, at + find.size());
        for (int k = 0; k < 3 && back > keep && IsContinuation(content[back - 1]); ++k) --back;
        if (back > keep) {
          const auto lead = static_cast<unsigned char>(content[back - 1]);
          const std::size_t length =
              lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
          // Drops the last character only if the window holds too few of its bytes. With two-byte
          // characters from 1203 and a cut at 1303, the lead at 1301 has both bytes and stays; a
          // cut at 1302 would leave one of two, and the end would move back to 1301.
          if (length > 1 && to - (back - 1) < length) to = back - 1;
        }
      }
      text = (from > start ? "[...]" : "") + content.substr(from, to - from) +
             (cutAfter ? "[...]" : "");
    }
    // The column is a 1-based byte offset in the full line, even when the text shown is cut.
    rows.push_back(path + ":" + std::to_string(line + 1) + ":" + std::to_string(at - start + 1) +
                   ":" + text);
  }
  return rows;
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct LineCase {
  const char* Name;
  std::string Content;
  std::string Find = "hit";
};

std::string TenMegabytesOnOneLine() {
  std::string content;
  content.reserve(10u << 20);
  while (content.size() < (10u << 20)) content += std::string(1997, '.') + "hit";
  return content;
}

// 1,500 bytes, enough to push a line over the 1,024 limit. It must stay above kCases, which copies
// it during the in-order initialization of this file's globals.
const std::string kLong = Repeat("0123456789", 150);

// Contents with a NUL carry an explicit length, or they would end at that NUL. A row without a
// third value searches for "hit".
const LineCase kCases[] = {
    {"first and last line", "hit one\nmiddle\nlast hit"},
    {"no final LF", "a\nb hit"},
    {"CRLF: the CR is kept", "one hit\r\ntwo\r\nhit\r\n"},
    {"empty lines", "\n\n\nhit\n\n\nhit\n\n"},
    {"two hits on one line", "x hit y hit z\n"},
    {"occurrences never overlap", "aaaaa\n", "aa"},
    {"a hit spanning a LF is shown by its first line", "one\ntwo\nthree\n", "o\nt"},
    {"a line of 1,024 bytes is whole", std::string(1020, '.') + "hit.\n"},
    {"a long line is cut around each hit", kLong + "hit" + kLong + "hit" + "\n"},
    {"UTF-8 is cut where a character begins", Repeat("\xc3\xa9", 600) + "hit" + Repeat("\xc3\xa9", 600)},
    {"a 10 MB file of one line", TenMegabytesOnOneLine()},
    {"a binary file", std::string("hit\0hit\nhit", 11)},
    {"a binary file with one hit", std::string("\0 hit", 5)},
    {"non-UTF-8 bytes go out as they are", "\xff\xfe hit \x80\x1b[31m\n"},
    {"no hit", "nothing\n"},
};

// Splits rows ended by `end`; the last one ends with it too.
std::vector<std::string> Rows(const std::string& out, char end = '\n') {
  return SplitPaths(out, end);
}

TEST(Lines, EachCaseGivesTheModelsRowsThroughOneJobAndFour) {
  for (const LineCase& row : kCases) {
    TempTree tree;
    tree.Write("f", row.Content);
    const std::vector<std::string> expected = ModelRows("./f", row.Content, row.Find);
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(row.Name) + ", -j " + jobs);
      const CliResult result = RunCli({{"--lines", "-q", "-j", jobs, "-d", ".", row.Find}, tree.Path()});
      // No hit at all is status 1, not an error.
      EXPECT_EQ(result.Status, expected.empty() ? 1 : 0) << result.Err;
      EXPECT_EQ(result.Err, "");
      const std::vector<std::string> rows = Rows(result.Out);
      // Fatal, because the loop below indexes both lists by the same i.
      ASSERT_EQ(rows.size(), expected.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i], expected[i]) << "row " << i;
      }
    }
  }
}

// Many files at once, one job and four: each file's rows come together and in file order.
TEST(Lines, OneFilesRowsAreNeverInterleavedWithAnothersWhateverTheJobs) {
  TempTree tree;
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt";
    // Every tenth file has so many rows that its thread hands them on as they come.
    const std::string content = Repeat("a hit and a hit\n", i % 10 == 0 ? 50000 : 20 + i);
    tree.Write(name, content);
    contents["./" + name] = content;
  }
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const CliResult result = RunCli({{"--lines", "-q", "-j", jobs, "-d", ".", "hit"}, tree.Path()});
    ASSERT_EQ(result.Status, 0) << result.Err;
    std::map<std::string, std::vector<std::string>> byFile;
    std::vector<std::string> order;  // each file once, when its first row came
    for (const std::string& line : Rows(result.Out)) {
      // The path ends at the first colon, so the file names made above must not contain one.
      const std::string path = line.substr(0, line.find(':'));
      // A change of path starts a new group. If that path already has rows, another file's rows
      // came between them. The order of the files among themselves is not compared.
      if (order.empty() || order.back() != path) {
        ASSERT_EQ(byFile.count(path), 0u) << "the rows of " << path << " were interleaved";
        order.push_back(path);
      }
      byFile[path].push_back(line);
    }
    ASSERT_EQ(byFile.size(), contents.size());
    for (const auto& [path, content] : contents) {
      EXPECT_EQ(byFile[path], ModelRows(path, content, "hit")) << path;
    }
  }
}

TEST(Lines, RowsEndWithNulWithMinusZero) {
  TempTree tree;
  tree.Write("f", "hit\nx hit\n");
  const CliResult result = RunCli({{"--lines", "-0", "-q", "-d", ".", "hit"}, tree.Path()});
  EXPECT_EQ(result.Status, 0);
  // 12 and 14 bytes: each row, the last included, is followed by its NUL.
  EXPECT_EQ(result.Out, std::string("./f:1:1:hit\0./f:2:3:x hit\0", 26));
}

// --lines only finds: whatever else is given, nothing is written and nothing asked.
TEST(Lines, NothingIsWrittenAndTheInputIsRefusedAsForOnlyFinding) {
  TempTree tree;
  tree.Write("f", "a hit\n");
  tree.Write("g", "nothing\n");
  const auto before = Snapshot(tree.Path());
  struct Refusal {
    std::vector<std::string> Args;
    std::string Err;
  };
  const Refusal refusals[] = {
      {{"--lines", "hit", "x"}, "quillfen-cli: --lines takes no REPLACE text.\n"},
      {{"--lines", "--dry-run", "hit"},
       "quillfen-cli: --lines and --dry-run cannot be used together.\n"},
      {{"--lines", "--color=sometimes", "hit"},
       "quillfen-cli: invalid --color 'sometimes' (auto, always or never)\n"
       "Try 'quillfen-cli --help' for more information.\n"},
      {{"--lines", ""}, "You must precise a Find text.\n"},
  };
  for (const Refusal& row : refusals) {
    // Names the case by its second argument, so every row needs at least two.
    SCOPED_TRACE(row.Args[1]);
    const CliResult result = RunCli({row.Args, tree.Path()});
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, row.Err);
  }
  // -y and -o change nothing; the summary counts files and occurrences.
  const CliResult found = RunCli({{"--lines", "-y", "-o", "-d", ".", "hit"}, tree.Path()});
  EXPECT_EQ(found.Status, 0);
  EXPECT_EQ(found.Out, "./f:1:3:a hit\n");
  EXPECT_NE(found.Err.find("quillfen-cli: 1 file with hits (1 occurrence), 2 searched"),
            std::string::npos)
      << found.Err;
  EXPECT_EQ(RunCli({{"--lines", "-q", "-d", ".", "absent"}, tree.Path()}).Status, 1);
  // Taken after all the runs, so that it covers the refused ones as well as those that searched.
  EXPECT_EQ(Snapshot(tree.Path()), before);
}

TEST(Lines, ColoursArePathLineNumberAndOccurrenceWhenAsked) {
  TempTree tree;
  tree.Write("one.txt", "one hit\n");
  tree.Write("binary.dat", std::string("\0hit", 4));
  const CliResult always =
      RunCli({{"--lines", "--color=always", "-q", "-d", ".", "-f", "*.txt", "hit"}, tree.Path()});
  // Magenta path, green line number, bold red hit; the column and the colons stay plain.
  EXPECT_EQ(always.Out,
            "\033[35m./one.txt\033[0m:\033[32m1\033[0m:5:one \033[1;31mhit\033[0m\n");
  const CliResult binary =
      RunCli({{"--lines", "--color=always", "-q", "-d", ".", "-f", "*.dat", "hit"}, tree.Path()});
  // A binary row has no hit text to colour, so only the path is.
  EXPECT_EQ(binary.Out, "\033[35m./binary.dat\033[0m: binary file, 1 occurrence\n");
  // Not on a terminal: auto and never give plain rows.
  for (const char* when : {"--color=auto", "--color=never"}) {
    const CliResult plain =
        RunCli({{"--lines", when, "-q", "-d", ".", "-f", "*.txt", "hit"}, tree.Path()});
    EXPECT_EQ(plain.Out, "./one.txt:1:5:one hit\n") << when;
  }
}

// A file of one 32 MB line with a hit every 2,000 bytes, read under an address-space
// limit below its size: the rows come out in bounded memory.
TEST(Lines, AOneLineFileLargerThanTheMemoryAllowed) {
#ifdef QUILLFEN_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#else
  TempTree tree;
  std::string content;
  content.reserve(32u << 20);
  while (content.size() < (32u << 20)) content += std::string(1997, '.') + "hit";
  tree.Write("f", content);
  CliLaunch launch{{"--lines", "-q", "-j", "1", "-d", ".", "hit"}, tree.Path()};
  // 24 MiB against a file of 33,556,000 bytes: it can be neither read nor mapped whole.
  launch.AddressSpaceLimit = 24u << 20;
  const CliResult result = RunCli(launch);
  ASSERT_EQ(result.Status, 0) << result.Err;
  const std::vector<std::string> rows = Rows(result.Out);
  ASSERT_EQ(rows.size(), Occurrences(content, "hit"));
  // The second hit, at offset 3997, is cut on both sides and has column 3998.
  EXPECT_EQ(rows[1], ModelRows("./f", content, "hit")[1]);
  // The widest row is 228 bytes: 6 for "./f:1:", 8 column digits, a colon, and 213 of text with
  // both marks.
  for (const std::string& row : rows) ASSERT_LT(row.size(), 250u);
#endif
}

}  // namespace
}  // namespace quillfen::testing
