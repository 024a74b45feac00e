// The unified diff of what a replace would write into one file, made while the file's
// bytes stream past (internal to the engine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_sink.h"

namespace quillfen {

class HunkReceiver {
 public:
  virtual ~HunkReceiver() = default;
  virtual void TakeHunk(const DiffHunk& hunk) = 0;
};

// Fed one file's bytes in order, in pieces of any size, and told where each occurrence
// begins, gives the hunks of the file's unified diff (RunSink::Hunk) in file order, each
// as soon as it is known to be complete: with DiffHunk::kContext lines of context, and
// merged with the next where their contexts meet, as `diff -u` prints them. It holds
// the lines of the hunk being made and the few lines of context before it, never the
// file. The lines an occurrence touches are replaced as a whole: those from the one it
// begins on to the one it ends on, and the one after when what replaced it leaves the
// line without its LF.
//
// Unlike HitLines, it is fed from the file's first byte: the context and the line
// numbers need the lines before the first occurrence.
class FileDiff {
 public:
  FileDiff(std::size_t findSize, std::string_view replacement, HunkReceiver& receiver)
      : findSize_(findSize), replacement_(replacement), receiver_(receiver) {}

  // The next `size` bytes of the file.
  void Feed(const unsigned char* bytes, std::size_t size);
  // An occurrence of the find text begins at the next byte to be fed.
  void Occurrence() { Occurrence(findSize_, replacement_); }
  // One of `size` bytes (a pattern's match, of any size, empty included), which a replace
  // replaces by `replacement`.
  void Occurrence(std::size_t size, std::string_view replacement);
  // The file ends here: the last hunk is given.
  void End();

  std::uint64_t Hunks() const { return hunks_; }

 private:
  void MaybeCloseGroup();
  void CloseGroup();
  void UnchangedLine(std::string&& line);
  // A line of context, after the changes waiting; a changed line, to `to`.
  void AppendLine(char mark, std::string_view line);
  static void AppendLine(std::string& to, char mark, std::string_view line);
  static std::uint64_t AppendLines(std::string& to, char mark, std::string_view text);
  void Give(std::size_t trailing);

  const std::size_t findSize_;
  const std::string_view replacement_;
  HunkReceiver& receiver_;

  std::uint64_t oldLines_ = 0;  // whole lines of the file passed, before and after
  std::uint64_t newLines_ = 0;
  std::uint64_t occurrences_ = 0;
  std::uint64_t hunks_ = 0;
  std::string line_;  // the current line so far, outside a change

  // A change: the lines occurrences touch, as they are and as they will be.
  bool inGroup_ = false;
  std::size_t skip_ = 0;  // bytes of the current occurrence still to come
  std::string oldGroup_, newGroup_;
  std::uint64_t groupFirst_ = 0, groupCount_ = 0;

  std::deque<std::string> before_;  // the last lines before a hunk, at most kContext

  // The hunk being made, and the unchanged lines since its last change.
  bool hunkOpen_ = false;
  DiffHunk hunk_;
  std::string body_;
  std::string removed_, added_;  // the change being made: its old lines, its new ones
  std::vector<std::string> tail_;
};

}  // namespace quillfen
