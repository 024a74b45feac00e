/*
 * Turns what a run finds into text: listed paths, hit rows and diff hunks go to the output
 * descriptor, failures and the progress line to the error descriptor. The event methods of
 * ConsoleSink append to pending_, and MaybeFlushListing decides when FlushListing writes it out
 * with WriteUnlessStopped, which gives up when a stop is asked for. A failed listing write is kept
 * in outputError_ and clears running_; from then on events still count but add no text. Pending
 * paths go out before a message or a progress line is written, and the progress line is erased
 * before other text takes its place.
 */
#include "cli/output.h"

#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/diff_output.h"
#include "cli/signals.h"
#include "frontend/texts.h"
#include "frontend/translation.h"

namespace quillfen {
namespace {

constexpr long kRedrawNanoseconds = 100'000'000;  // at most ten times a second
// Listed paths wait at most this long after the last write, and at most this much.
constexpr long kFlushNanoseconds = 100'000'000;
constexpr std::size_t kFlushBytes = 64 * 1024;

timespec Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now;
}

// The nanosecond part may be negative and the seconds make up for it: from 1.9 s to 2.1 s is
// 1,000,000,000 - 800,000,000 = 200,000,000.
long NanosecondsBetween(const timespec& from, const timespec& to) {
  return (to.tv_sec - from.tv_sec) * 1'000'000'000L + (to.tv_nsec - from.tv_nsec);
}

// Falls back to 80 columns when `fd` is no terminal or reports a width of 0, so the result is at
// least 1 and a caller may subtract one from it.
unsigned TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Keeps the last `width` bytes of a UTF-8 text, cut at a character boundary, so that the
// deep end of a long directory path is the part that shows.
std::string TailOf(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  std::size_t start = text.size() - width;
  // Bytes of the form 10xxxxxx continue a character. Skipping them can only shorten the result:
  // "aé" is three bytes, and a width of 1 lands inside the é, which leaves an empty text.
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    ++start;
  }
  return text.substr(start);
}

}  // namespace

namespace {

// The length of the valid UTF-8 character at the start of `text`, 0 if there is none.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The size is tested first, so a character cut off by the end of the text gives 0 and is never
  // read past. `text` itself must not be empty, as the lead byte is read unchecked.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Writes three digits whatever the value, so a digit that follows in the text cannot be read as
// part of the escape: 0x1B becomes \033.
void AppendOctal(std::string& out, unsigned char byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// Asks without waiting (a timeout of 0). A negative `stopFd` means there is nothing to ask.
bool StopAsked(int stopFd) {
  pollfd wait{stopFd, POLLIN, 0};
  return stopFd >= 0 && poll(&wait, 1, 0) == 1;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  // The two arrays run in parallel: the place of a control byte here is the place of its letter in
  // kNames.
  static const char kNamed[] = "\a\b\t\n\v\f\r";
  static const char kNames[] = "abtnvfr";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A backslash is doubled so that a name holding the four characters \033 looks different from
    // one holding the escape byte.
    if (byte == '\\') {
      out += "\\\\";
      ++i;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++i;
    } else if (byte < 0x80) {  // C0 and DEL
      // strchr would find a zero byte at the end of kNamed, whose counterpart in kNames is no
      // letter, so NUL is kept out and goes to octal.
      const char* named = byte != 0 ? std::strchr(kNamed, byte) : nullptr;
      if (named != nullptr) {
        out += '\\';
        out += kNames[named - kNamed];
      } else {
        AppendOctal(out, byte);
      }
      ++i;
    } else if (const std::size_t length = Utf8Length(text.substr(i));
               length != 0 && !(byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out.append(text.substr(i, length));  // printable; U+0080 to U+009F are C1 controls
      i += length;
    } else {
      // A nonzero length here means a valid two-byte C1 control, escaped whole: C2 9B becomes
      // \302\233. Otherwise one stray byte is escaped and decoding resumes at the next one.
      const std::size_t bytes = length != 0 ? length : 1;
      for (std::size_t k = 0; k < bytes; ++k)
        AppendOctal(out, static_cast<unsigned char>(text[i + k]));
      i += bytes;
    }
  }
  return out;
}

bool WriteUnlessStopped(int fd, std::string_view bytes, int stopFd) {
  const StopInterruptsWrites interruptible(fd);
  while (!bytes.empty()) {
    pollfd waits[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    // Without a stop descriptor only `fd` is polled. The wait has no time limit, so a slow reader
    // holds the caller here until it reads on or the stop comes.
    const int ready = poll(waits, stopFd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // An error or a hang-up on `fd` is for the write itself to report.
    if (waits[0].revents == 0) {
      errno = kWriteGivenUp;  // only the stop is there
      return false;
    }
    // A pipe reported writable takes PIPE_BUF bytes without blocking. A larger write could block
    // inside write(), where the poll on `stopFd` has no effect.
    const ssize_t written = write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (written < 0) {
      if (errno == EINTR && StopAsked(stopFd)) {
        errno = kWriteGivenUp;  // interrupted by the stop: it would have waited on
        return false;
      }
      // Back to the poll, which waits until `fd` takes bytes again instead of spinning on the
      // write.
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string HumanBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // The limit of 4 keeps `unit` inside kUnits, so very large counts stay in PiB. 1,536 bytes give
  // "1.5 KiB".
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

ConsoleSink::ConsoleSink(const ConsoleSettings& settings, const SharedProgress& progress,
                         std::atomic<bool>& running)
    : settings_(settings), progress_(progress), running_(running) {}

void ConsoleSink::FileListed(const std::string& path) {
  WriteListing(path, {});
}

void ConsoleSink::FileCounted(const std::string& path, std::uint64_t occurrences) {
  occurrences_ += occurrences;
  WriteListing(path, ": " + std::to_string(occurrences));
}

namespace {

constexpr char kPathColor[] = "\033[35m";
constexpr char kLineColor[] = "\033[32m";
constexpr char kMatchColor[] = "\033[1;31m";
constexpr char kNoColor[] = "\033[0m";
constexpr char kCut[] = "[...]";

// The colour codes go around the escaped path, not through TerminalSafe, which would turn their
// escape byte into visible text.
void AppendPath(std::string& row, const std::string& path, bool escape, bool color) {
  if (color) row += kPathColor;
  row += escape ? TerminalSafe(path) : path;
  if (color) row += kNoColor;
}

}  // namespace

bool ColorWanted(CliOptions::ColorWhen when, bool outputIsTerminal) {
  switch (when) {
    case CliOptions::ColorWhen::Always:
      return true;
    case CliOptions::ColorWhen::Never:
      return false;
    case CliOptions::ColorWhen::Auto:
      break;
  }
  // Auto also needs a terminal that isn't "dumb"; an unset TERM does not rule colour out.
  const char* term = std::getenv("TERM");
  return outputIsTerminal && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

// Builds PATH:LINE:COLUMN:TEXT without the line end, which WriteRow adds. MatchStart and MatchSize
// are byte positions in hit.Text and must lie within it, or substr throws.
std::string HitRow(const std::string& path, const HitLine& hit, bool escape, bool color) {
  std::string row;
  row.reserve(path.size() + hit.Text.size() + 40);
  AppendPath(row, path, escape, color);
  row += ':';
  if (color) row += kLineColor;
  row += std::to_string(hit.Line);
  if (color) row += kNoColor;
  row += ':';
  row += std::to_string(hit.Column);
  row += ':';
  if (hit.CutBefore) row += kCut;
  const auto shown = [escape](std::string_view bytes) {
    return escape ? TerminalSafe(bytes) : std::string(bytes);
  };
  if (color) {
    // Each part escaped by itself, so that the colours are never taken for the text's.
    row += shown(hit.Text.substr(0, hit.MatchStart));
    if (hit.MatchSize > 0) {
      row += kMatchColor;
      row += shown(hit.Text.substr(hit.MatchStart, hit.MatchSize));
      row += kNoColor;
    }
    row += shown(hit.Text.substr(hit.MatchStart + hit.MatchSize));
  } else {
    row += shown(hit.Text);
  }
  if (hit.CutAfter) row += kCut;
  return row;
}

std::string BinaryRow(const std::string& path, std::uint64_t occurrences, bool escape, bool color) {
  std::string row;
  AppendPath(row, path, escape, color);
  return row + ": " +
         Fill(TrPlural("binary file, %s occurrence", "binary file, %s occurrences", occurrences),
              {std::to_string(occurrences)});
}

void ConsoleSink::Hit(const std::string& path, const HitLine& hit) {
  if (outputError_ != 0) return;
  WriteRow(HitRow(path, hit, settings_.EscapeOutput, settings_.Color));
}

// The hunks of one file must come in a row: the labels are written only when the path changes.
// Hunks for a, a, b put labels before the first and the third.
void ConsoleSink::Hunk(const std::string& path, const DiffHunk& hunk) {
  if (outputError_ != 0) return;
  if (path != diffPath_) {
    diffPath_ = path;
    pending_ += DiffLabels(RelativePath(path, settings_.DiffStart), settings_.EscapeOutput,
                           settings_.Color);
  }
  pending_ += HunkText(hunk, settings_.EscapeOutput, settings_.Color);
  MaybeFlushListing(Now());
}

// Closes a file after its Hit or Hunk calls. The counts are taken before the early return, so they
// stay right after the output has failed, and clearing diffPath_ makes the next hunk write labels
// again.
void ConsoleSink::HitsEnded(const std::string& path, const FileHits& hits) {
  ++listed_;
  occurrences_ += hits.Occurrences;
  diffPath_.clear();
  if (outputError_ != 0 || !hits.Binary) return;
  if (settings_.Diff) {
    pending_ += BinaryDiffLine(RelativePath(path, settings_.DiffStart), hits.Occurrences,
                               settings_.EscapeOutput, settings_.Color);
    MaybeFlushListing(Now());
    return;
  }
  WriteRow(BinaryRow(path, hits.Occurrences, settings_.EscapeOutput, settings_.Color));
}

void ConsoleSink::WriteRow(const std::string& row) {
  pending_ += row;
  pending_ += settings_.PathEnd;
  MaybeFlushListing(Now());
}

void ConsoleSink::WriteListing(const std::string& path, std::string_view suffix) {
  ++listed_;
  if (outputError_ != 0) return;
  if (settings_.EscapeOutput) {
    pending_ += TerminalSafe(path);
  } else {
    pending_ += path;
  }
  pending_ += suffix;
  pending_ += settings_.PathEnd;
  MaybeFlushListing(Now());
}

// A path that comes long after the last write goes out at once, while a burst is gathered for up
// to a tenth of a second or 64 KiB. Once the run is stopping nothing is held back.
void ConsoleSink::MaybeFlushListing(const timespec& now) {
  if (pending_.empty()) return;
  if (pending_.size() >= kFlushBytes || !running_.load(std::memory_order_relaxed) ||
      NanosecondsBetween(lastFlush_, now) >= kFlushNanoseconds) {
    FlushListing(now);
  }
}

void ConsoleSink::FlushListing() {
  if (!pending_.empty()) FlushListing(Now());
}

void ConsoleSink::FlushListing(const timespec& now) {
  lastFlush_ = now;
  if (pending_.empty()) return;
  // Only when the listing goes to a terminal can it run into the progress line there; otherwise
  // the line may stay.
  if (settings_.OutputIsTerminal) EraseProgress();
  if (outputError_ == 0 && !WriteUnlessStopped(settings_.OutputFd, pending_, settings_.StopFd)) {
    // outputError_ must not be 0 after a failure, since 0 means the output still works; EIO stands
    // in when errno says nothing.
    outputError_ = errno != 0 ? errno : EIO;
    running_.store(false);
  }
  // Dropped after a failure too: part of it may be out already, and no later call tries again.
  pending_.clear();
  // A run that lists a great many paths at once should not keep a buffer that large.
  if (pending_.capacity() > 4 * kFlushBytes) pending_.shrink_to_fit();
}

// Gives held-back paths and the progress line their turn when no event arrives; both steps share
// one reading of the clock.
void ConsoleSink::Pump() {
  const timespec now = Now();
  MaybeFlushListing(now);
  MaybeDrawProgress(now);
}

// The listing is flushed first so that the message follows the paths found before it, and the
// progress line is erased so that the message starts on an empty line.
void ConsoleSink::FileFailed(const std::string& path, const std::string& reason) {
  ++failed_;
  FlushListing();
  EraseProgress();
  WriteUnlessStopped(settings_.ErrorFd,
                     "quillfen-cli: " + (settings_.EscapeErrors ? TerminalSafe(path) : path) +
                         ": " + TrReason(reason) + "\n",
                     settings_.StopFd);
}

void ConsoleSink::LeftoverRemoved(const std::string& path) {
  FlushListing();
  EraseProgress();
  WriteAll(settings_.ErrorFd, "quillfen-cli: " + LeftoverRemovedText(path) + "\n");
}

// The directory is escaped once here and only remembered; MaybeDrawProgress shows it at its next
// redraw.
void ConsoleSink::DirectoryEntered(const std::string& path) {
  if (settings_.ShowProgress) currentDirectory_ = TerminalSafe(path);
  MaybeFlushListing(Now());
}

void ConsoleSink::MaybeDrawProgress(const timespec& now) {
  if (!settings_.ShowProgress || finished_) return;
  if (NanosecondsBetween(lastDraw_, now) < kRedrawNanoseconds) return;
  lastDraw_ = now;
  // The progress line shows what was found so far: the paths it counts are out first.
  FlushListing(now);

  const RunProgress totals = progress_.Snapshot();
  // One column short of the width, so that the line never wraps.
  const std::size_t width = TerminalWidth(settings_.ErrorFd) - 1;
  std::string text = Fill(Tr("%s files searched, %s with hits, %s  "),
                          {std::to_string(totals.FilesSearched),
                           std::to_string(totals.FilesListed), HumanBytes(totals.BytesRead)});
  if (text.size() > width) {
    text.resize(width);
  } else {
    // The directory gets the bytes the counts leave over: with 80 columns and 45 bytes of counts,
    // its last 34.
    text += TailOf(currentDirectory_, width - text.size());
  }
  // "\r" goes back to the start of the line and "\033[K" clears what a longer earlier line left
  // behind.
  WriteUnlessStopped(settings_.ErrorFd, "\r" + text + "\033[K", settings_.StopFd);
  progressShown_ = true;
}

void ConsoleSink::EraseProgress() {
  if (!progressShown_) return;
  WriteUnlessStopped(settings_.ErrorFd, "\r\033[K", settings_.StopFd);
  progressShown_ = false;
}

// finished_ keeps a later Pump from drawing the progress line again, though it would still flush
// pending paths.
void ConsoleSink::Finish() {
  FlushListing();
  EraseProgress();
  finished_ = true;
}

}  // namespace quillfen
