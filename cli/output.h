// What quillfen-cli writes while a run lasts: listed paths on standard output; failed
// files and, on a terminal, a progress line on standard error.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/write_all.h"
#include "cli/options.h"
#include "engine/run.h"
#include "engine/run_sink.h"

namespace quillfen {

// errno of a write given up because a stop was asked while `fd` could take no more.
inline constexpr int kWriteGivenUp = ECANCELED;

// As WriteAll (base/write_all.h), but a write that would wait is waited for together with `stopFd`
// (see StopSignalFd; -1 for none): once that is readable and `fd` can take nothing, the write gives
// up with errno kWriteGivenUp, so a reader that never reads cannot hold a stopped run. Bytes go in
// pieces of at most PIPE_BUF, which a pipe that polls writable takes without waiting.
bool WriteUnlessStopped(int fd, std::string_view bytes, int stopFd);

// A path as a terminal may be shown it: a name can hold bytes that drive the terminal (an
// escape sequence retitles the window, moves the cursor, hides a line), so every control
// character (C0, DEL, and C1 encoded in UTF-8) and every byte that is not part of a
// valid UTF-8 character shows as a C-style escape: \a \b \t \n \v \f \r by name, any
// other byte as three octal digits ("\033" for ESC), and a backslash as "\\". Valid
// printable UTF-8 is kept as it is.
std::string TerminalSafe(std::string_view text);

// --color: whether to colour, `outputIsTerminal` telling where the colours would go
// (auto colours only a terminal, and not one whose TERM is "dumb").
bool ColorWanted(CliOptions::ColorWhen when, bool outputIsTerminal);

// "512 B", "3.4 KiB", "45.2 MiB", ...
std::string HumanBytes(std::uint64_t bytes);

struct ConsoleSettings {
  int OutputFd = 1;
  int ErrorFd = 2;
  int StopFd = -1;                // readable once a stop was asked: writes give up
  char PathEnd = '\n';            // '\0' with --null
  bool ShowProgress = false;      // standard error is a terminal and not --quiet
  bool OutputIsTerminal = false;  // a listed path would land on the progress line
  bool EscapeOutput = false;      // listed paths through TerminalSafe (a terminal, no -0)
  bool EscapeErrors = false;      // failure lines through TerminalSafe (a terminal)
  bool Color = false;             // --lines rows and --diff lines coloured (--color)
  // --diff: each file's hunks below its labels, by its path from this directory (the
  // run's starting one, ending with '/'), instead of the listed paths.
  bool Diff = false;
  std::string DiffStart;
};

// One row of --lines: "PATH:LINE:COLUMN:TEXT" without its end, "[...]" where the line
// was cut; the path and TEXT through TerminalSafe when `escape`, and with `color` the
// path, the line number and the occurrence in the colours other searchers use by
// default (magenta, green, bold red).
std::string HitRow(const std::string& path, const HitLine& hit, bool escape, bool color);
// "PATH: binary file, N occurrences", coloured and escaped the same way.
std::string BinaryRow(const std::string& path, std::uint64_t occurrences, bool escape, bool color);

// Listed paths are gathered and written together: the first at once, the others when
// 64 KiB have gathered or 100 ms after the last write (looked at with every call the run
// makes, and a run calls Pump for every entry and every block it reads), at a stop, and
// at Finish. Before anything goes to standard error the gathered paths are written, so
// that both streams keep their order when they share a file.
class ConsoleSink : public RunSink {
 public:
  // `running` is cleared when standard output can no longer be written: the listing is
  // the point of the run, so the run stops rather than go on unseen.
  ConsoleSink(const ConsoleSettings& settings, const SharedProgress& progress,
              std::atomic<bool>& running);

  void FileListed(const std::string& path) override;
  // "PATH: N", ended as a listed path is.
  void FileCounted(const std::string& path, std::uint64_t occurrences) override;
  // --lines: a row for each occurrence, and one for a binary file.
  void Hit(const std::string& path, const HitLine& hit) override;
  void HitsEnded(const std::string& path, const FileHits& hits) override;
  // --diff: a file's labels before its first hunk, then each hunk; a binary file's line.
  void Hunk(const std::string& path, const DiffHunk& hunk) override;
  void FileFailed(const std::string& path, const std::string& reason) override;
  void LeftoverRemoved(const std::string& path) override;
  void DirectoryEntered(const std::string& path) override;
  void Pump() override;
  void Repaint() override { Pump(); }

  // Writes the paths still gathered and takes the progress line off the screen, for good.
  void Finish();

  std::uint64_t FilesListed() const { return listed_; }
  std::uint64_t OccurrencesCounted() const { return occurrences_; }
  std::uint64_t FilesFailed() const { return failed_; }
  // The errno of the first failed write to standard output, 0 when there was none.
  int OutputError() const { return outputError_; }

 private:
  void WriteListing(const std::string& path, std::string_view suffix);
  void WriteRow(const std::string& row);
  // Writes the gathered paths when they are due (see above).
  void MaybeFlushListing(const timespec& now);
  void FlushListing(const timespec& now);
  void FlushListing();
  void MaybeDrawProgress(const timespec& now);
  void EraseProgress();

  ConsoleSettings settings_;
  const SharedProgress& progress_;
  std::atomic<bool>& running_;
  std::string currentDirectory_;
  std::string pending_;   // listed paths not yet written, each with its end
  std::string diffPath_;  // the file whose hunks are coming, once its labels are out
  timespec lastFlush_{};  // zero until the first write: the first path goes out at once
  timespec lastDraw_{};
  bool progressShown_ = false;
  bool finished_ = false;
  std::uint64_t listed_ = 0;
  std::uint64_t occurrences_ = 0;
  std::uint64_t failed_ = 0;
  int outputError_ = 0;
};

}  // namespace quillfen
