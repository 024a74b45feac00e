// How the engine talks to its front end (the main window, the command-line tool, tests).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "engine/fs/failure.h"

namespace quillfen {

struct RunProgress {
  std::uint64_t EntriesSeen = 0;    // directory entries visited
  std::uint64_t FilesSearched = 0;  // files that matched the filter and were opened
  std::uint64_t FilesListed = 0;    // files that held the find text
  std::uint64_t FilesFailed = 0;    // files that could not be processed
  std::uint64_t BytesRead = 0;
  // Files passed over for a NUL byte in their first FileHits::kBinaryProbe bytes
  // (RunRequest::SkipBinary); not counted as searched.
  std::uint64_t BinaryPassedOver = 0;
  // Of FilesListed in a replace, the files with such a NUL byte: binary files changed.
  std::uint64_t BinaryChanged = 0;
};

// The totals of a run as it goes, readable from any thread (for a progress line). Each
// count only grows; they are updated one after another, so a reader may see one file's
// bytes before its count.
struct SharedProgress {
  std::atomic<std::uint64_t> EntriesSeen{0};
  std::atomic<std::uint64_t> FilesSearched{0};
  std::atomic<std::uint64_t> FilesListed{0};
  std::atomic<std::uint64_t> FilesFailed{0};
  std::atomic<std::uint64_t> BytesRead{0};
  std::atomic<std::uint64_t> BinaryPassedOver{0};
  std::atomic<std::uint64_t> BinaryChanged{0};

  RunProgress Snapshot() const {
    return RunProgress{
        EntriesSeen.load(std::memory_order_relaxed),      FilesSearched.load(std::memory_order_relaxed),
        FilesListed.load(std::memory_order_relaxed),      FilesFailed.load(std::memory_order_relaxed),
        BytesRead.load(std::memory_order_relaxed),        BinaryPassedOver.load(std::memory_order_relaxed),
        BinaryChanged.load(std::memory_order_relaxed)};
  }
};

// One occurrence with its line, in a run that asks for lines (RunRequest::WithLines).
struct HitLine {
  // Its number in the file, from 0, in file order: the occurrences are those a replace
  // replaces (left to right, never overlapping), so a later replace can be told which of
  // them to replace by these numbers.
  std::uint64_t Occurrence = 0;
  std::uint64_t Offset = 0;  // of its first byte in the file
  std::uint64_t Line = 0;    // from 1; a line ends at LF. One that holds a LF: its first line
  std::uint64_t Column = 0;  // 1-based byte offset of the occurrence in its line
  // The line's bytes without its LF (a CR before it kept). A line longer than
  // kLongLine bytes is cut around the occurrence instead: at most kAroundHit bytes
  // before it, the occurrence, at most kAroundHit bytes after it, each cut where a
  // UTF-8 character begins. Valid only during the call.
  std::string_view Text;
  std::size_t MatchStart = 0;  // where the occurrence begins in Text
  std::size_t MatchSize = 0;   // its bytes in Text: to the line's end for one that holds a LF
  bool CutBefore = false;      // the line's start is cut off (a front end shows "[...]")
  bool CutAfter = false;       // its end is
  // What a replace writes in the occurrence's place (the replace text, or with a regular
  // expression its template filled in). Valid only during the call.
  std::string_view Replacement;

  static constexpr std::size_t kLongLine = 1024;
  static constexpr std::size_t kAroundHit = 100;
};

// One hunk of the unified diff of what a replace would write into a file, in a run that
// asks for the diff (RunRequest::Diff).
struct DiffHunk {
  // The number (from 1) of its first line in the file as it is, and of its lines; the
  // same in the file as the replace would leave it. `diff -u` shows a side with no
  // lines by the number of the line before.
  std::uint64_t OldStart = 0;
  std::uint64_t OldLines = 0;
  std::uint64_t NewStart = 0;
  std::uint64_t NewLines = 0;
  // The occurrences it holds (HitLine::Occurrence): a replace that leaves this hunk out
  // leaves these.
  std::uint64_t FirstOccurrence = 0;
  std::uint64_t Occurrences = 0;
  // Its lines as `diff -u` prints them below the header: each begins with ' ', '-' or
  // '+' and ends with LF, and a line without a LF at the file's end is followed by
  // "\ No newline at end of file". Valid only during the call.
  std::string_view Text;

  static constexpr std::size_t kContext = 3;  // unchanged lines around each change
};

// The end of a file's hits in a run that asks for lines, and what the file was when it
// was read, so that a later step can tell whether it is still the same file.
struct FileHits {
  std::uint64_t Occurrences = 0;
  // A NUL byte in its first kBinaryProbe bytes: no HitLine was given, only the count.
  bool Binary = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::uint64_t Size = 0;
  struct timespec Modified = {};

  static constexpr std::size_t kBinaryProbe = 8000;
};

// Every method has a default that does nothing, so a front end overrides only what it
// shows. ScanDirectory calls them all on the caller's thread; in a parallel run the
// runner decides (see engine/walk.h), but never two at once.
class RunSink {
 public:
  virtual ~RunSink() = default;

  // A file that held the find text, by the directory's path followed by its name as the
  // listing gave it. When replacing, the rewritten file is complete in its final place
  // (flushed and renamed) before this is called.
  virtual void FileListed(const std::string& path) { (void)path; }

  // Instead of FileListed in a counting run (RunRequest::CountOnly): a file that held the
  // find text and how many occurrences a replace would replace in it (left to right,
  // never overlapping), the file read to its end and never written. By default it is
  // listed.
  virtual void FileCounted(const std::string& path, std::uint64_t occurrences) {
    (void)occurrences;
    FileListed(path);
  }

  // A run that asks for lines (RunRequest::WithLines) gives, for each file that held the
  // find text, one Hit for each occurrence in file order (none for a binary file), then
  // HitsEnded instead of FileListed. A file's calls are never interleaved with another
  // file's Hit or HitsEnded, whatever the number of jobs. A file that fails while it is
  // read gets FileFailed after the hits it gave, and no HitsEnded. By default HitsEnded
  // counts the file as FileCounted does.
  virtual void Hit(const std::string& path, const HitLine& hit) {
    (void)path;
    (void)hit;
  }
  virtual void HitsEnded(const std::string& path, const FileHits& hits) {
    FileCounted(path, hits.Occurrences);
  }

  // A run that asks for the diff (RunRequest::Diff) gives, for each file that held the
  // find text, its hunks in file order (none for a binary file, none either when the
  // replace would write the same bytes), then HitsEnded; the same order and the same
  // promises as Hit.
  virtual void Hunk(const std::string& path, const DiffHunk& hunk) {
    (void)path;
    (void)hunk;
  }

  // A file that matched the filter but could not be searched or rewritten. It is exactly
  // as it was and no work file is left behind. A directory that could not be opened or
  // listed to its end, or was not searched (a pseudo file system), comes here too, by its
  // path with a final '/'. `reason` is for a person: "read-only"
  // for a file without any write permission bit or one this user may not write, else
  // the system's text for the error ("No space left on device", ...).
  virtual void FileFailed(const std::string& path, const std::string& reason) {
    (void)path;
    (void)reason;
  }
  // How the engine reports a failed file: with what failed (engine/fs/failure.h). The
  // text of the failure is made only here, at the edge: by default FailureReported gives
  // it to the FileFailed above, so a front end that shows text overrides only that one; a
  // front end that tells kinds of failure apart overrides FailureReported. (Not an
  // overload of the virtual FileFailed, so that a sink that overrides the text's hides
  // nothing.)
  void FileFailed(const std::string& path, const Failure& failure) {
    FailureReported(path, failure);
  }
  virtual void FailureReported(const std::string& path, const Failure& failure) {
    FileFailed(path, FailureText(failure));
  }

  // A work file that an earlier run left behind when it died (a crash, kill -9, a power
  // cut) was found in a directory this run walked, and removed; one that could not be
  // removed is reported through FileFailed by its own path.
  virtual void LeftoverRemoved(const std::string& path) { (void)path; }

  // The walk moved into a directory (its path, ending with '/'), the starting one
  // included.
  virtual void DirectoryEntered(const std::string& path) { (void)path; }

  // Called once per directory entry and once per block read (256 KiB by default), so
  // that a window can handle one pending event. It must be cheap (rate-limit any real
  // work); it may clear the caller's Running flag.
  virtual void Pump() {}

  // Called once per directory entry: draw what is due now.
  virtual void Repaint() {}
};

}  // namespace quillfen
