#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>

#include "base/translatable.h"
#include "engine/chosen_occurrences.h"
#include "engine/commit.h"
#include "engine/file_diff.h"
#include "engine/fs/file_io.h"
#include "engine/hit_lines.h"
#include "engine/match/matcher.h"
#include "engine/rewrite_file.h"
#include "engine/run_state.h"
#include "engine/work_file.h"

namespace quillfen {
namespace {

constexpr std::size_t kOutputSize = 256 * 1024;
// The first read of a file when only finding (see Rewrite::Run).
constexpr std::size_t kFirstRead = 16 * 1024;
constexpr std::size_t kShortFirstRead = 4 * 1024;
// The failures this file reports by name (a run's, not a whole run's, out of memory).
constexpr FailureKind kReadOnly = FailureKind::ReadOnly;
constexpr FailureKind kChangedWhileRead = FailureKind::ChangedWhileRead;
constexpr FailureKind kOutOfMemory = FailureKind::OutOfMemory;
constexpr FailureKind kChangedSinceReviewed = FailureKind::ChangedSinceReviewed;

// Whether only this user (and root) can change the entries of the directory: then no
// one else can swap a FIFO or a device in under a listed name. A directory the walk is
// listing is taken as its listing found it: only its owner (this user) or root can change
// who may write to it, so the answer holds while it is listed.
//
// An access ACL can give others the right to write only through its mask, and a
// directory with such an ACL shows the mask as its group bits: without S_IWGRP no named
// user or group may write, whatever the ACL says. So the mode alone answers, and no
// directory costs a read of its ACL (a search of the kernel tree read 6,000 of them).
bool OnlyThisUserChanges(int directoryFd, const RunContext::State& state) {
  static const uid_t self = geteuid();
  struct stat looked;
  const struct stat* known = nullptr;
  if (state.WalkedDirectory.Fd == directoryFd && state.WalkedDirectory.Status != nullptr) {
    known = state.WalkedDirectory.Status;
  } else if (fstat(directoryFd, &looked) == 0) {
    known = &looked;
  }
  return known != nullptr && known->st_uid == self && (known->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens `name` for reading only once it is seen to be a regular file (`info` its fstat):
// in a directory that others may change, the object is looked at through a descriptor
// that cannot read (O_PATH), and then that very object is opened again through it, so a
// FIFO or device swapped in under the name is never opened. Returns the descriptor, -1
// with errno set, or -2 for a name that is not (or no longer) a regular file, passed
// over like the links and FIFOs the listing shows.
int OpenRegularFile(int directoryFd, const char* name, RunContext::State& state,
                    struct stat& info) {
  auto regular = [&](int fd) {
    if (fstat(fd, &info) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (!S_ISREG(info.st_mode)) {
      close(fd);
      return -2;
    }
    return fd;
  };
  if (OnlyThisUserChanges(directoryFd, state)) {
    // The look through O_PATH and the reopen through /proc cost about 8 us a file, a
    // third of a search of the whole kernel tree: spent only where another user could
    // swap the entry.
    const int fd =
        openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      // A link (ELOOP) or a socket (ENXIO) put there since the listing: passed over.
      return errno == ELOOP || errno == ENXIO ? -2 : -1;
    }
    return regular(fd);
  }
  const int pathFd = openat(directoryFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pathFd < 0) return -1;
  struct stat looked;
  if (fstat(pathFd, &looked) != 0) {
    const int error = errno;
    close(pathFd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(looked.st_mode)) {
    close(pathFd);
    return -2;
  }
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  int fd = open(self, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    // No /proc: by name again, and only if the name still holds what was looked at.
    fd = openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  const int error = errno;
  close(pathFd);
  if (fd < 0) {
    errno = error;
    return -1;
  }
  fd = regular(fd);
  if (fd >= 0 && (info.st_ino != looked.st_ino || info.st_dev != looked.st_dev)) {
    close(fd);
    return -2;
  }
  return fd;
}

// One file's processing, split into the steps that can fail.
class Rewrite : private HitReceiver, private HunkReceiver {
 public:
  Rewrite(const RunRequest& request, const std::string& directoryPath, int directoryFd,
          const char* name, RunContext& context)
      : request_(request),
        directoryPath_(directoryPath),
        directoryFd_(directoryFd),
        name_(name),
        context_(context),
        state_(context.Internal()),
        work_(directoryFd, context.Record()),
        output_(state_.OutputOf(kOutputSize), kOutputSize) {}

  void Run();
  // Once true, the file is done with (listed, or failed and left as it was) and the
  // sink has been told.
  bool Reported() const { return reported_; }

 private:
  void Fail(const Failure& failure) {
    reported_ = true;
    work_.Discard();
    ++context_.Progress.FilesFailed;
    context_.Sink.FileFailed(directoryPath_ + name_, failure);
  }
  void FailWith(int error) { Fail(Failure::Of(error)); }

  // Out of descriptors while the commit stage holds some: the files it holds are
  // committed first, and the step is tried once more.
  bool RoomMade(int error) {
    return error == EMFILE && context_.Stage != nullptr && context_.Stage->MakeRoom(context_.Sink);
  }

  void List() {
    reported_ = true;
    ++context_.Progress.FilesListed;
    context_.Sink.FileListed(directoryPath_ + name_);
  }

  std::size_t Block() const { return std::max<std::size_t>(context_.BlockSize, 1); }

  int OpenToSearch(struct stat& info);
  bool ReadThrough(int fd, const struct stat& info);
  bool PassHole(int fd, off_t next, std::uint64_t fileSize);
  // The next occurrence in buffer[from, available), in [at, end); without one, false, and
  // with a matcher more_ says where one may begin (or the file failed: reported_).
  bool NextHit(const unsigned char* buffer, std::size_t available, std::size_t from,
               std::size_t& at, std::size_t& end) {
    if (matcher_ == nullptr) {
      const std::size_t found = search_->Find(buffer + from, available - from);
      if (found == ByteSearch::kNone) return false;
      at = from + found;
      end = at + request_.FindText.size();
      return true;
    }
    return NextMatch(buffer, available, from, at, end);
  }
  bool NextMatch(const unsigned char* buffer, std::size_t available, std::size_t from,
                 std::size_t& at, std::size_t& end);
  std::size_t CountHits(const unsigned char* buffer, std::size_t available);
  bool FindLines(int fd, const struct stat& info, const unsigned char* buffer,
                 std::size_t available, std::size_t& done);
  bool StartLines(int fd, const struct stat& info, const unsigned char* buffer,
                  std::size_t available);
  bool ProbeBinary(int fd, const unsigned char* buffer, std::size_t available,
                   std::uint64_t fileSize);
  void Take(const HitLine& hit) override {
    HitLine given = hit;
    if (matcher_ == nullptr) {
      given.Replacement = request_.ReplaceText;
      context_.Sink.Hit(path_, given);
      return;
    }
    given.Replacement = replacements_.front();
    context_.Sink.Hit(path_, given);
    replacements_.pop_front();
  }
  void TakeHunk(const DiffHunk& hunk) override { context_.Sink.Hunk(path_, hunk); }
  // A run that gives each occurrence's line, or the diff.
  bool Streams() const { return request_.WithLines || request_.Diff; }
  void FeedLines(const unsigned char* bytes, std::size_t size) {
    if (lines_) lines_->Feed(bytes, size);
    if (diff_) diff_->Feed(bytes, size);
  }
  void EndLines(const struct stat& info);
  bool ReplaceHits(int fd, const struct stat& info, unsigned char* buffer, std::size_t available,
                   std::size_t& done);

  // At the first occurrence replaced: the file's first `prefix` bytes are not in the
  // output yet (those before the read buffer, and those of it passed over).
  // False when the file is not to be rewritten (already reported, or passed over).
  bool StartWork(int fd, const struct stat& info, off_t prefix);
  bool CopyPrefix(int fd, off_t prefix);
  bool CopyRange(int fd, off_t from, off_t to);
  void Finish(FileCloser& original, int fd, const struct stat& info);

  const RunRequest& request_;
  const std::string& directoryPath_;
  int directoryFd_;
  const char* name_;
  RunContext& context_;
  RunContext::State& state_;
  WorkFile work_;
  Output output_;
  bool reported_ = false;
  bool sparse_ = false;
  // Where the reading stands: the bytes kept from the reads before, just before the read
  // area, and the file offset of the first of them.
  const ByteSearch* search_ = nullptr;
  // Matching other than exact bytes: the bytes kept begin with start_ bytes of
  // look-behind, already dealt with, and end of a buffer, more_ is where an occurrence
  // may begin; atEnd_ says the buffer ends where the file does.
  Matcher* matcher_ = nullptr;
  std::size_t start_ = 0;
  std::size_t more_ = 0;
  bool atEnd_ = false;
  // With lines, what a replace writes for each occurrence whose line waits.
  std::deque<std::string> replacements_;
  unsigned char* readArea_ = nullptr;
  std::size_t kept_ = 0;
  off_t base_ = 0;
  bool found_ = false;
  std::uint64_t occurrences_ = 0;  // when counting
  // With lines: from the first occurrence on, the file's bytes go through lines_ (those
  // of the buffer up to linesFed_ have), unless the file is binary.
  std::optional<HitLines> lines_;
  std::optional<FileDiff> diff_;  // instead, with the diff
  bool binary_ = false;
  bool probed_ = false;  // binary_ is known
  std::size_t linesFed_ = 0;
  std::string path_;
  // A replace of chosen occurrences: this file's choice, and which occurrence is next.
  const ChosenFile* chosen_ = nullptr;
  OccurrencePicker picker_;
};

void Rewrite::Run() {
  if (request_.FindText.empty()) return;  // nothing can occur; the front ends refuse it anyway
  if (request_.Chosen != nullptr && !request_.OnlyFinding) {
    chosen_ = FindChosen(*request_.Chosen, directoryPath_ + name_);
    if (chosen_ == nullptr) return;
    picker_ = OccurrencePicker(chosen_);
  }
  struct stat info;
  const int fd = OpenToSearch(info);
  if (fd < 0) return;
  FileCloser closeFile(fd);
  if (request_.SkipBinary) {
    if (!ProbeBinary(fd, nullptr, 0, static_cast<std::uint64_t>(info.st_size))) return;
    if (binary_) {
      ++context_.Progress.BinaryPassedOver;
      return;
    }
  }
  ++context_.Progress.FilesSearched;
  if (chosen_ != nullptr && !StillTheSame(*chosen_, info)) {
    Fail(kChangedSinceReviewed);
    return;
  }
  std::size_t keep = request_.FindText.size() - 1;
  if (!request_.Match.Exact()) {
    bool outOfMemory = false;
    matcher_ = state_.MatcherFor(request_.FindText, request_.ReplaceText, request_.Match,
                                 outOfMemory);
    if (matcher_ == nullptr) {  // the front ends refuse a pattern that does not compile
      Fail(Failure(outOfMemory ? FailureKind::OutOfMemory : FailureKind::PatternInvalid));
      return;
    }
    matcher_->Begin();
    keep = matcher_->MaxKeep();
  } else {
    search_ = &state_.SearchFor(request_.FindText);
  }
  readArea_ = state_.ReadAreaFor(keep, Block());
  if (readArea_ == nullptr || state_.OutputSize < kOutputSize) {  // the output's, at the start
    Fail(Failure(kOutOfMemory));
    return;
  }
  if (!ReadThrough(fd, info)) return;
  if (!found_) return;  // never written: not a byte, not a time, not an inode changed
  if (Streams()) {
    EndLines(info);
    return;
  }
  if (request_.CountOnly) {
    reported_ = true;
    ++context_.Progress.FilesListed;
    context_.Sink.FileCounted(directoryPath_ + name_, occurrences_);
    return;
  }
  // What is left holds no occurrence: copied as it stands.
  if (!output_.Put(readArea_ - kept_ + start_, kept_ - start_)) {
    FailWith(output_.Error());
    return;
  }
  Finish(closeFile, fd, info);
}

// The file opened for reading, or -1 when it is not searched: a link, FIFO, socket,
// device or directory swapped in, a file of this run, a file that failed (reported).
int Rewrite::OpenToSearch(struct stat& info) {
  int fd = OpenRegularFile(directoryFd_, name_, state_, info);
  if (fd == -1 && RoomMade(errno)) fd = OpenRegularFile(directoryFd_, name_, state_, info);
  if (fd == -2) return -1;
  if (fd < 0) {
    FailWith(errno);
    return -1;
  }
  bool passedOver = context_.Record().Contains(info.st_dev, info.st_ino);
  if (!passedOver && context_.Record().MayBeHeld(info.st_dev, info.st_ino)) {
    // Its rewrite under this very name waits to be committed: this is the same
    // directory reached again (a bind mount).
    struct stat directory;
    passedOver =
        fstat(directoryFd_, &directory) == 0 &&
        context_.Record().Held(info.st_dev, info.st_ino, directory.st_dev, directory.st_ino, name_);
  }
  if (passedOver) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads the file from its start to its end (or to its first hit when only finding),
// counting or replacing what it finds on the way; false when the file is done with
// (listed when only finding, or failed).
bool Rewrite::ReadThrough(int fd, const struct stat& info) {
  const std::size_t block = Block();
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  // Only finding stops at the first hit, so most of a large file whose hit comes early
  // is never needed, and copying it out of the page cache was a good part of such a run:
  // its first read is short, the shorter while this thread's files have had their hits
  // in their first reads. A file without the text is read on in whole blocks.
  // After a file without the text, the next most likely holds none either (a rare
  // text): it is read in whole blocks from its start, since a short first read would cost
  // each file longer than it a second read.
  std::size_t firstRead = block;
  if (request_.OnlyFinding && !Streams()) {
    switch (state_.LastFind) {
      case RunContext::State::LastFindResult::HitInFirstRead:
        firstRead = std::min(block, kShortFirstRead);
        break;
      case RunContext::State::LastFindResult::HitLater:
        firstRead = std::min(block, kFirstRead);
        break;
      case RunContext::State::LastFindResult::NoHit:
        break;
    }
  }
  state_.LastFind = RunContext::State::LastFindResult::NoHit;
  // A file with holes: the holes hold only zeros, where a find text without a zero byte
  // cannot occur, so once the file is being rewritten they are passed over and left as
  // holes in the work file too, instead of gigabytes of zeros written.
  sparse_ = !request_.OnlyFinding && static_cast<std::uint64_t>(info.st_blocks) * 512 < fileSize &&
            request_.FindText.find('\0') == std::string::npos &&
            (matcher_ == nullptr || !matcher_->SeesZeros());
  const std::size_t m = request_.FindText.size();
  for (;;) {
    // The size fstat gave saves the read that would only meet the end. Once the work
    // file is open (or an occurrence counted) the file is read to its real end, so that
    // nothing is cut off.
    const off_t next = base_ + static_cast<off_t>(kept_);  // where the next read starts
    ssize_t count = 0;
    if (!work_.IsOpen() && occurrences_ == 0 && fileSize > 0 &&
        static_cast<std::uint64_t>(next) >= fileSize) {
      // A pattern may still match in what is kept, now that nothing follows it.
      if (matcher_ == nullptr) return true;
      atEnd_ = true;
    } else {
      context_.Sink.Pump();
      // Only once there is something to write: a file without the text is read through,
      // holes and all, as before (what costs is writing the zeros).
      if (sparse_ && work_.IsOpen() && !PassHole(fd, next, fileSize)) return false;
      // Read at an offset of its own: the hole finding (here and in CopyPrefix) moves the
      // descriptor's position, and a read that followed it would read a region twice.
      const off_t from = base_ + static_cast<off_t>(kept_);  // past a hole just passed over
      count = ReadSomeAt(fd, readArea_, from == 0 ? firstRead : block, from);
      if (count < 0) {
        FailWith(errno);
        return false;
      }
      if (count == 0) {
        if (matcher_ == nullptr) return true;
        atEnd_ = true;
      }
      context_.Progress.BytesRead += static_cast<std::uint64_t>(count);
    }

    unsigned char* const buffer = readArea_ - kept_;
    const std::size_t available = kept_ + static_cast<std::size_t>(count);
    std::size_t done = start_;  // bytes of the buffer already dealt with
    if (request_.CountOnly) {
      done = CountHits(buffer, available);
    } else if (Streams()) {
      if (!FindLines(fd, info, buffer, available, done)) return false;
    } else if (request_.OnlyFinding) {
      std::size_t at, end;
      if (matcher_ == nullptr ? search_->Find(buffer, available) != ByteSearch::kNone
                              : NextMatch(buffer, available, start_, at, end)) {
        found_ = true;
        state_.LastFind = next == 0 ? RunContext::State::LastFindResult::HitInFirstRead
                                    : RunContext::State::LastFindResult::HitLater;
        List();
        return false;
      }
    } else if (!ReplaceHits(fd, info, buffer, available, done)) {
      return false;
    }
    if (reported_) return false;  // a pattern failed the file
    // The last m - 1 bytes may begin an occurrence that the next read completes; with a
    // matcher, the bytes from where it said one may begin, after their look-behind.
    std::size_t keepFrom, look = 0;
    if (matcher_ == nullptr) {
      keepFrom = available - std::min(m - 1, available - done);
    } else {
      keepFrom = atEnd_ ? done : std::max(more_, done);
      if (!atEnd_) look = std::min(matcher_->Context(), keepFrom);
      if (available - keepFrom + look > matcher_->MaxKeep()) {
        Fail(Failure(FailureKind::MatchTooLong));
        return false;
      }
    }
    if (lines_ || diff_) {
      FeedLines(buffer + linesFed_, keepFrom - linesFed_);
      linesFed_ = look;  // the kept bytes begin the next buffer
    }
    if (work_.IsOpen() && !output_.Put(buffer + done, keepFrom - done)) {
      FailWith(output_.Error());
      return false;
    }
    const std::size_t keep = available - keepFrom + look;
    std::memmove(readArea_ - keep, buffer + keepFrom - look, keep);
    base_ += static_cast<off_t>(keepFrom - look);
    kept_ = keep;
    start_ = look;
    if (atEnd_) return true;
  }
}

// Goes past a hole at `next`, where the next read would start, leaving a hole in the work
// file too; false when that failed (reported).
bool Rewrite::PassHole(int fd, off_t next, std::uint64_t fileSize) {
  off_t data = lseek(fd, next, SEEK_DATA);
  if (data < 0 && errno == ENXIO) data = std::max<off_t>(next, static_cast<off_t>(fileSize));
  if (data <= next) return true;
  // The kept bytes cannot begin an occurrence that zeros complete.
  if (!output_.Put(readArea_ - kept_ + start_, kept_ - start_) || !output_.Flush() ||
      lseek(work_.Fd(), data - next, SEEK_CUR) < 0) {
    FailWith(output_.Error() != 0 ? output_.Error() : errno);
    return false;
  }
  base_ = data;
  kept_ = 0;
  start_ = 0;
  return true;
}

// Counts the occurrences in the `available` bytes of `buffer`; returns where the last
// one ends (0 when there is none).
std::size_t Rewrite::CountHits(const unsigned char* buffer, std::size_t available) {
  std::size_t done = start_;
  for (std::size_t at, end; NextHit(buffer, available, done, at, end);) {
    found_ = true;
    ++occurrences_;
    done = end;
  }
  return done;
}

bool Rewrite::NextMatch(const unsigned char* buffer, std::size_t available, std::size_t from,
                        std::size_t& at, std::size_t& end) {
  const Matcher::Step step =
      matcher_->Next(buffer, available, from, static_cast<std::uint64_t>(base_), atEnd_);
  if (step.What == Matcher::Step::kFound) {
    at = step.Start;
    end = step.End;
    return true;
  }
  if (step.What == Matcher::Step::kFailed) {
    Fail(Failure(step.Failure == MatchFailure::TooLong ? FailureKind::MatchTooLong
                 : step.Failure == MatchFailure::Limit ? FailureKind::MatchLimit
                                                       : FailureKind::MatchFailed));
  } else {
    more_ = step.Start;
  }
  return false;
}

// Finds the occurrences in the `available` bytes of `buffer` and gives them with their
// lines; `done` ends where the last one ends (0 when there is none). False when the file
// failed (reported).
bool Rewrite::FindLines(int fd, const struct stat& info, const unsigned char* buffer,
                        std::size_t available, std::size_t& done) {
  for (std::size_t at, end; NextHit(buffer, available, done, at, end);) {
    if (!found_) {
      found_ = true;
      if (!StartLines(fd, info, buffer, available)) return false;
    }
    ++occurrences_;
    if (lines_ || diff_) {
      FeedLines(buffer + linesFed_, at - linesFed_);
      const std::string_view replacement = matcher_ != nullptr
                                               ? matcher_->Replacement(buffer)
                                               : std::string_view(request_.ReplaceText);
      if (lines_) {
        if (matcher_ != nullptr) replacements_.emplace_back(replacement);
        lines_->Occurrence(end - at);
      }
      if (diff_) diff_->Occurrence(end - at, replacement);
      linesFed_ = at;
    }
    done = end;
  }
  return !reported_;
}

// At the first occurrence: whether the file is binary, and if not, its lines up to the
// buffer, read again (a file whose first occurrence lies beyond its first block).
bool Rewrite::StartLines(int fd, const struct stat& info, const unsigned char* buffer,
                         std::size_t available) {
  unsigned char* scratch = state_.OutputOf(kOutputSize);
  if (!ProbeBinary(fd, buffer, available, static_cast<std::uint64_t>(info.st_size))) return false;
  if (binary_) return true;
  path_ = directoryPath_ + name_;
  if (request_.Diff) {
    diff_.emplace(request_.FindText.size(), request_.ReplaceText,
                  static_cast<HunkReceiver&>(*this));
  } else {
    lines_.emplace(request_.FindText.size(), static_cast<HitReceiver&>(*this));
  }
  for (off_t at = 0; at < base_;) {
    const std::size_t want =
        std::min<std::size_t>(kOutputSize, static_cast<std::size_t>(base_ - at));
    const ssize_t count = ReadSomeAt(fd, scratch, want, at);
    if (count < 0) {
      FailWith(errno);
      return false;
    }
    if (count == 0) {
      Fail(kChangedWhileRead);
      return false;
    }
    FeedLines(scratch, static_cast<std::size_t>(count));
    at += count;
  }
  return true;
}

// Sets binary_: whether the file's first kBinaryProbe bytes hold a NUL byte, looked for in
// `buffer` (the `available` bytes at base_) when it holds them all, else read again.
// False when that read failed (reported).
bool Rewrite::ProbeBinary(int fd, const unsigned char* buffer, std::size_t available,
                          std::uint64_t fileSize) {
  if (probed_) return true;
  probed_ = true;
  const std::size_t probe = FileHits::kBinaryProbe;
  if (buffer != nullptr && base_ == 0 && (available >= probe || available >= fileSize)) {
    binary_ = std::memchr(buffer, 0, std::min(available, probe)) != nullptr;
    return true;
  }
  unsigned char start[FileHits::kBinaryProbe];
  std::size_t got = 0;
  while (got < probe && (got < fileSize || fileSize == 0)) {
    const ssize_t count = ReadSomeAt(fd, start + got, probe - got, static_cast<off_t>(got));
    if (count < 0) {
      FailWith(errno);
      return false;
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  binary_ = std::memchr(start, 0, got) != nullptr;
  return true;
}

// The end of a file with occurrences: the last of its lines, and what it was.
void Rewrite::EndLines(const struct stat& info) {
  FileHits hits;
  if (lines_ || diff_) FeedLines(readArea_ - kept_ + start_, kept_ - start_);
  if (lines_) lines_->End();
  if (diff_) diff_->End();
  hits.Occurrences = occurrences_;
  hits.Binary = binary_;
  hits.Device = info.st_dev;
  hits.Inode = info.st_ino;
  hits.Size = static_cast<std::uint64_t>(info.st_size);
  hits.Modified = info.st_mtim;
  reported_ = true;
  ++context_.Progress.FilesListed;
  context_.Sink.HitsEnded(directoryPath_ + name_, hits);
}

// Writes the `available` bytes of `buffer` up to the end of their last occurrence to the
// work file, each occurrence replaced, starting the work file at the first; `done` ends
// where the last occurrence ends (0 when there is none). False when the file is done with
// (failed, or passed over).
bool Rewrite::ReplaceHits(int fd, const struct stat& info, unsigned char* buffer,
                          std::size_t available, std::size_t& done) {
  const auto* replace = reinterpret_cast<const unsigned char*>(request_.ReplaceText.data());
  std::size_t replaceSize = request_.ReplaceText.size();
  for (std::size_t at, end; NextHit(buffer, available, done, at, end);) {
    if (!picker_.Next()) {
      // Not chosen: it stays, with the bytes before it, in the copy (or, before the work
      // file starts, in the prefix it starts with).
      if (work_.IsOpen() && !output_.Put(buffer + done, end - done)) {
        FailWith(output_.Error());
        return false;
      }
      done = end;
      continue;
    }
    found_ = true;
    if (!work_.IsOpen()) {
      // Whether a binary file is changed is told at the run's end.
      if (!ProbeBinary(fd, buffer, available, static_cast<std::uint64_t>(info.st_size)) ||
          !StartWork(fd, info, base_ + static_cast<off_t>(done))) {
        return false;
      }
    }
    if (matcher_ != nullptr) {
      const std::string_view filled = matcher_->Replacement(buffer);
      replace = reinterpret_cast<const unsigned char*>(filled.data());
      replaceSize = filled.size();
    }
    if (!output_.Put(buffer + done, at - done) || !output_.Put(replace, replaceSize)) {
      FailWith(output_.Error());
      return false;
    }
    done = end;
  }
  return !reported_;
}

bool Rewrite::StartWork(int fd, const struct stat& info, off_t prefix) {
  // Another thread of this run may have made this file (its work file) after the
  // listing: what it writes can only be read after it was recorded.
  if (context_.Record().Contains(info.st_dev, info.st_ino)) return false;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    Fail(kReadOnly);
    return false;
  }
  if (faccessat(directoryFd_, name_, W_OK, 0) != 0) {
    if (errno == EACCES || errno == EPERM) {
      Fail(kReadOnly);
    } else {
      FailWith(errno);
    }
    return false;
  }
  int error = work_.Create(context_.AnonymousWorkFiles, context_.Job, context_.Jobs);
  if (RoomMade(error))
    error = work_.Create(context_.AnonymousWorkFiles, context_.Job, context_.Jobs);
  if (error != 0) {
    FailWith(error);
    return false;
  }
  struct stat directory;
  if (fstat(directoryFd_, &directory) != 0) {
    FailWith(errno);
    return false;
  }
  // The same directory reached under a second path (a bind mount) shows the file under
  // the same name: another thread of the run may be rewriting it there, or have put its
  // rewrite in place since this one opened it. Either is passed over, as the check at
  // the start passes over a file already held; the hold comes first, since a commit
  // releases it only after its exchange.
  if (!work_.HoldOriginal(info.st_dev, info.st_ino, directory.st_dev, directory.st_ino, name_)) {
    work_.Discard();
    return false;
  }
  struct stat now;
  if (fstatat(directoryFd_, name_, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino != info.st_ino &&
      context_.Record().Contains(now.st_dev, now.st_ino)) {
    work_.Discard();
    return false;
  }
  output_.Attach(work_.Fd());
  return CopyPrefix(fd, prefix);
}

// The bytes before the first occurrence that are no longer in the read buffer; the holes
// of a sparse file stay holes.
bool Rewrite::CopyPrefix(int fd, off_t prefix) {
  if (!sparse_) return CopyRange(fd, 0, prefix);
  off_t at = 0;
  while (at < prefix) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0 && errno != ENXIO) {
      FailWith(errno);
      return false;
    }
    if (data < 0 || data > prefix) data = prefix;
    if (data > at && lseek(work_.Fd(), data - at, SEEK_CUR) < 0) {
      FailWith(errno);
      return false;
    }
    if (data >= prefix) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) {
      FailWith(errno);
      return false;
    }
    hole = std::min(hole, prefix);
    if (!CopyRange(fd, data, hole)) return false;
    at = hole;
  }
  return true;
}

// Copies [from, to) of the file to the work file's position: inside the kernel where it
// can, else read again through the output buffer.
bool Rewrite::CopyRange(int fd, off_t from, off_t to) {
  while (from < to) {
    const ssize_t copied =
        copy_file_range(fd, &from, work_.Fd(), nullptr, static_cast<std::size_t>(to - from), 0);
    if (copied > 0) continue;
    if (copied == 0) {
      Fail(kChangedWhileRead);
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF) {
      break;  // not offered here: the plain way below
    }
    FailWith(errno);
    return false;
  }
  unsigned char* scratch = state_.OutputOf(kOutputSize);
  while (from < to) {
    const std::size_t want =
        std::min<std::size_t>(kOutputSize, static_cast<std::size_t>(to - from));
    const ssize_t got = ReadSomeAt(fd, scratch, want, from);
    if (got < 0) {
      FailWith(errno);
      return false;
    }
    if (got == 0) {
      Fail(kChangedWhileRead);
      return false;
    }
    int error = 0;
    if (!WriteAll(work_.Fd(), scratch, static_cast<std::size_t>(got), error)) {
      FailWith(error);
      return false;
    }
    from += got;
  }
  return true;
}

void Rewrite::Finish(FileCloser& original, int fd, const struct stat& info) {
  if (!output_.Flush()) {
    FailWith(output_.Error());
    return;
  }
  const int workFd = work_.Fd();
  if (sparse_) {
    // A hole at the end is only a length.
    const off_t end = lseek(workFd, 0, SEEK_CUR);
    if (end < 0 || ftruncate(workFd, end) != 0) {
      FailWith(errno);
      return;
    }
  }
  // Owner and group first, where this user may set them: a change of owner clears the
  // set-id bits, which the mode then puts back.
  uid_t owner = work_.Info().st_uid;
  gid_t group = work_.Info().st_gid;
  if (owner != info.st_uid || group != info.st_gid) {
    if (fchown(workFd, info.st_uid, info.st_gid) == 0) {
      owner = info.st_uid;
      group = info.st_gid;
    } else if (errno != EPERM && errno != EINVAL) {
      FailWith(errno);
      return;
    } else if (group != info.st_gid) {
      // Not the owner, but perhaps the group: this user may be one of its members.
      if (fchown(workFd, static_cast<uid_t>(-1), info.st_gid) == 0) {
        group = info.st_gid;
      } else if (errno != EPERM && errno != EINVAL) {
        FailWith(errno);
        return;
      }
    }
  }
  if (const int error = CopyExtendedAttributes(fd, workFd); error != 0) {
    FailWith(error);
    return;
  }
  // Bits that would speak for an owner or a group the file no longer has are dropped,
  // so that the new file is never open to more people than the old one was: the group
  // bits would let this user's group in, a set-id bit would run as someone else.
  mode_t mode = info.st_mode & 07777;
  if (owner != info.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (group != info.st_gid) mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
  if (fchmod(workFd, mode) != 0) {
    FailWith(errno);
    return;
  }
  if (context_.Stage != nullptr) {
    int error = work_.KeepDirectory();
    if (RoomMade(error)) error = work_.KeepDirectory();
    if (error != 0) {
      FailWith(error);
      return;
    }
  }
  // The original stays open until it is kept for the journal (while it is open and its
  // work file complete): by the commit stage, or here, just before the commit.
  PendingFile pending{std::move(work_),
                      directoryPath_ + name_,
                      directoryPath_.size(),
                      info,
                      false,
                      0,
                      OwnedFd(original.Release()),
                      info};
  pending.Binary = binary_;
  if (context_.Stage != nullptr) {
    context_.Stage->Submit(std::move(pending), context_.Sink);
    return;
  }
  if (context_.Keeper != nullptr) {
    if (Failure failure = KeepOriginal(pending, *context_.Keeper); failure) {
      pending.Work.Discard();
      Fail(failure);
      return;
    }
  }
  pending.Original.Close();
  const CommitOutcome outcome = CommitNow(pending, context_.Keeper);
  if (outcome.Listed && outcome.Binary) ++context_.Progress.BinaryChanged;
  if (outcome.Listed) List();
  if (outcome.Failure) {
    ++context_.Progress.FilesFailed;
    context_.Sink.FileFailed(outcome.Path, outcome.Failure);
  }
}

}  // namespace

void RewriteFile(const RunRequest& request, const std::string& directoryPath, int directoryFd,
                 const char* name, RunContext& context) {
  // Out of memory, the file in progress fails like any other failed step: the unwinding
  // closes it and removes its work file, and the run goes on with the next one. A file
  // already listed (in place) or reported is done with, whatever failed after.
  std::optional<Rewrite> rewrite;
  try {
    rewrite.emplace(request, directoryPath, directoryFd, name, context);
    rewrite->Run();
  } catch (const std::bad_alloc&) {
    const bool reported = rewrite.has_value() && rewrite->Reported();
    rewrite.reset();
    if (!reported) ReportOutOfMemory(context, directoryPath, name, kOutOfMemory);
  }
}

void ReportOutOfMemory(RunContext& context, const std::string& directoryPath, const char* name,
                       FailureKind kind) {
  ++context.Progress.FilesFailed;
  try {
    context.Sink.FileFailed(directoryPath + name, Failure(kind));
  } catch (const std::bad_alloc&) {
    // Not even the report fits: the count of failed files still says it.
  }
}

void RewriteFile(const RunRequest& request, const std::string& directoryPath,
                 const DirectoryListing& directory, const char* name, RunContext& context) {
  RewriteFile(request, directoryPath, directory.Fd(), name, context);
}

}  // namespace quillfen
