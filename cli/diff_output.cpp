/*
 * Formats the pieces of a diff as text and returns them; nothing is written to a descriptor here.
 * Paths and line contents pass through Shown, which escapes them on request, while marks, labels
 * and colour codes are added outside it so that they stay intact. A coloured hunk is cut into
 * lines, grouped into changes, and its removed and added lines are compared in pairs to find the
 * bytes to invert.
 */
#include "cli/diff_output.h"

#include <algorithm>
#include <vector>

#include "cli/output.h"
#include "frontend/translation.h"

namespace quillfen {
namespace {

constexpr char kBold[] = "\033[1m";
constexpr char kCyan[] = "\033[36m";
constexpr char kRed[] = "\033[31m";
constexpr char kGreen[] = "\033[32m";
constexpr char kInverse[] = "\033[7m";
constexpr char kNoInverse[] = "\033[27m";
constexpr char kNoColor[] = "\033[0m";

std::string Shown(std::string_view bytes, bool escape) {
  return escape ? TerminalSafe(bytes) : std::string(bytes);
}

std::string Range(std::uint64_t start, std::uint64_t lines) {
  // A side without lines is named by the line before it, as diff -u does.
  const std::uint64_t shown = lines == 0 && start > 0 ? start - 1 : start;
  // A count of one is left out, as in unified diffs. With start 5, one line gives "5", three give
  // "5,3" and none gives "4,0"; a start of 0 is kept, since subtracting from it would wrap.
  return std::to_string(shown) + (lines == 1 ? std::string() : "," + std::to_string(lines));
}

struct BodyLine {
  char Mark;              // ' ', '-', '+' or '\\'
  std::string_view Text;  // without the mark and the LF
};

// The views point into body, so the text behind it must outlive the result.
std::vector<BodyLine> LinesOf(std::string_view body) {
  std::vector<BodyLine> lines;
  while (!body.empty()) {
    const std::size_t end = std::min(body.find('\n'), body.size());
    // The test for end == 0 keeps end - 1 from wrapping. For "-ab\n", end is 3, so the mark is '-'
    // and the text is "ab".
    lines.push_back({body[0], body.substr(1, end == 0 ? 0 : end - 1)});
    body.remove_prefix(std::min(end + 1, body.size()));
  }
  return lines;
}

// One coloured line; [from, to) of its text inverted when from < to.
void AppendColored(std::string& out, const BodyLine& line, std::size_t from, std::size_t to,
                   bool escape) {
  out += line.Mark == '-' ? kRed : kGreen;
  out += line.Mark;
  if (from < to) {
    out += Shown(line.Text.substr(0, from), escape);
    out += kInverse;
    out += Shown(line.Text.substr(from, to - from), escape);
    out += kNoInverse;
    out += Shown(line.Text.substr(to), escape);
  } else {
    out += Shown(line.Text, escape);
  }
  out += kNoColor;
  out += '\n';
}

// The bytes between the common start and the common end of two lines.
void DifferingBytes(std::string_view one, std::string_view other, std::size_t& oneFrom,
                    std::size_t& oneTo, std::size_t& otherTo) {
  std::size_t start = 0;
  while (start < one.size() && start < other.size() && one[start] == other[start]) ++start;
  std::size_t end = 0;
  // The scan from the end stops where the common start ended, so no byte counts twice. "aa"
  // against "aaa" gives start 2 and end 0, hence [2, 2) and [2, 3): only the added byte is
  // inverted.
  while (end < one.size() - start && end < other.size() - start &&
         one[one.size() - 1 - end] == other[other.size() - 1 - end]) {
    ++end;
  }
  oneFrom = start;
  oneTo = one.size() - end;
  otherTo = other.size() - end;
}

}  // namespace

// A path that does not begin with start comes back whole. With start "/src/", "/src/a/b.c" becomes
// "a/b.c".
std::string RelativePath(const std::string& path, const std::string& start) {
  return path.compare(0, start.size(), start) == 0 ? path.substr(start.size()) : path;
}

std::string DiffLabels(const std::string& relative, bool escape, bool color) {
  const std::string shown = Shown(relative, escape);
  if (!color) return "--- a/" + shown + "\n+++ b/" + shown + "\n";
  return std::string(kBold) + "--- a/" + shown + kNoColor + "\n" + kBold + "+++ b/" + shown +
         kNoColor + "\n";
}

std::string HunkText(const DiffHunk& hunk, bool escape, bool color) {
  std::string out;
  if (color) out += kCyan;
  out += "@@ -" + Range(hunk.OldStart, hunk.OldLines) + " +" + Range(hunk.NewStart, hunk.NewLines) +
         " @@";
  if (color) out += kNoColor;
  out += '\n';
  // With neither colour nor escapes the hunk's bytes go out unchanged, without being split into
  // lines.
  if (!color && !escape) return out.append(hunk.Text);
  const std::vector<BodyLine> lines = LinesOf(hunk.Text);
  for (std::size_t i = 0; i < lines.size();) {
    const BodyLine& line = lines[i];
    if (!color || (line.Mark != '-' && line.Mark != '+')) {
      out += line.Mark;
      out += Shown(line.Text, escape);
      out += '\n';
      ++i;
      continue;
    }
    // A change: its removed lines, then its added ones (each perhaps followed by the
    // marker of a missing LF).
    std::vector<std::size_t> removed, added;
    std::size_t j = i;
    // Line i is '-' or '+', so one of these two loops takes it and j ends beyond i; the outer loop
    // therefore advances.
    for (; j < lines.size() && (lines[j].Mark == '-' || lines[j].Mark == '\\'); ++j) {
      if (lines[j].Mark == '-') removed.push_back(j);
    }
    for (; j < lines.size() && (lines[j].Mark == '+' || lines[j].Mark == '\\'); ++j) {
      if (lines[j].Mark == '+') added.push_back(j);
    }
    // One range per line of the change, indexed from i. Missing-LF markers and unpaired lines keep
    // {0, 0}, which inverts nothing.
    std::vector<std::pair<std::size_t, std::size_t>> marks(j - i, {0, 0});
    // Lines pair by position, first removed with first added. Two removed and two added make two
    // pairs; two and three make none and get plain red and green.
    if (removed.size() == added.size()) {
      for (std::size_t k = 0; k < removed.size(); ++k) {
        std::size_t from = 0, oldTo = 0, newTo = 0;
        DifferingBytes(lines[removed[k]].Text, lines[added[k]].Text, from, oldTo, newTo);
        marks[removed[k] - i] = {from, oldTo};
        marks[added[k] - i] = {from, newTo};
      }
    }
    for (std::size_t k = i; k < j; ++k) {
      if (lines[k].Mark == '\\') {
        out += '\\';
        out += Shown(lines[k].Text, escape);
        out += '\n';
      } else {
        AppendColored(out, lines[k], marks[k - i].first, marks[k - i].second, escape);
      }
    }
    i = j;
  }
  return out;
}

std::string BinaryDiffLine(const std::string& relative, std::uint64_t occurrences, bool escape,
                           bool color) {
  std::string line = color ? std::string(kBold) : std::string();
  line += Fill(TrPlural("Binary file %s would change (%s occurrence)",
                        "Binary file %s would change (%s occurrences)", occurrences),
               {Shown(relative, escape), std::to_string(occurrences)});
  if (color) line += kNoColor;
  return line + "\n";
}

}  // namespace quillfen
