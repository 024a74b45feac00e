// The lines of a file's occurrences, found while its bytes stream past (internal to the
// engine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "engine/run_sink.h"

namespace quillfen {

class HitReceiver {
 public:
  virtual ~HitReceiver() = default;
  virtual void Take(const HitLine& hit) = 0;
};

// Fed one file's bytes in order, in pieces of any size, and told where each occurrence
// begins, gives each occurrence's HitLine (RunSink::Hit) in file order, as soon as
// enough of its line has passed: at the line's end, or once the line is known to be
// longer than HitLine::kLongLine and kAroundHit bytes past the occurrence have passed.
// It holds at most kLongLine + 1 bytes of the current line, and for each occurrence that
// waits the bytes of its cut; since occurrences never overlap, few wait on a long line,
// so a file of one line of 100 MB takes no more memory than a short one.
//
// Lines are counted as the bytes pass, so a caller feeds a file only from where lines
// matter (the rewrite: from its first occurrence on, the bytes before it in one go).
class HitLines {
 public:
  HitLines(std::size_t findSize, HitReceiver& receiver)
      : findSize_(findSize), receiver_(receiver) {}

  // The next `size` bytes of the file.
  void Feed(const unsigned char* bytes, std::size_t size);
  // An occurrence begins at the next byte to be fed: of the find text's size, or of
  // `size` bytes (a match of a pattern, perhaps empty).
  void Occurrence() { Occurrence(findSize_); }
  void Occurrence(std::size_t size);
  // The file ends here: every occurrence still waiting is given.
  void End();

  std::uint64_t Occurrences() const { return occurrences_; }

 private:
  struct Waiting {
    HitLine Hit;
    std::size_t Size = 0;        // the occurrence's bytes
    std::uint64_t Limit = 0;     // the file offset where its cut ends at the latest
    std::uint64_t TextFrom = 0;  // the file offset of the cut's first byte (long lines)
    std::string Text;            // the cut so far (long lines)
  };

  void Append(const unsigned char* bytes, std::size_t size);
  void StartCut(Waiting& waiting, const std::string& bytes, std::uint64_t from);
  void GiveCompleteCuts();
  void EndLine();
  void Give(Waiting& waiting, bool cutAfter);

  const std::size_t findSize_;
  HitReceiver& receiver_;
  std::uint64_t line_ = 1;
  std::uint64_t lineStart_ = 0;  // file offset of the current line's first byte
  std::uint64_t fed_ = 0;        // file offset of the next byte
  // A short line: its bytes so far. A long one: its last kAroundHit bytes.
  std::string lineBytes_;
  bool long_ = false;
  std::deque<Waiting> waiting_;
  std::uint64_t occurrences_ = 0;
};

// The LF bytes in [bytes, bytes + size).
std::size_t CountLineFeeds(const unsigned char* bytes, std::size_t size);

}  // namespace quillfen
