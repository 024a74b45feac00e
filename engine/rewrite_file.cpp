#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "engine/file_io.h"
#include "engine/commit.h"
#include "engine/run_state.h"
#include "engine/rewrite_file.h"
#include "engine/work_file.h"

namespace quillfen {
namespace {

constexpr std::size_t kOutputSize = 256 * 1024;
const char kReadOnly[] = "read-only";
const char kChangedWhileRead[] = "the file changed while it was read";

// One file's processing, split into the steps that can fail.
class Rewrite {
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
  void Fail(const char* reason) {
    reported_ = true;
    work_.Discard();
    ++context_.Progress.FilesFailed;
    context_.Sink.FileFailed(directoryPath_ + name_, reason);
  }
  void FailWith(int error) { Fail(ErrorText(error).c_str()); }

  void List() {
    reported_ = true;
    ++context_.Progress.FilesListed;
    context_.Sink.FileListed(directoryPath_ + name_);
  }

  // At the first occurrence, `prefix` bytes of the file lie before the read buffer.
  // False when the file is not to be rewritten (already reported, or passed over).
  bool StartWork(int fd, const struct stat& info, off_t prefix);
  bool CopyPrefix(int fd, off_t prefix);
  void Finish(int fd, const struct stat& info);

  const RunRequest& request_;
  const std::string& directoryPath_;
  int directoryFd_;
  const char* name_;
  RunContext& context_;
  RunContext::State& state_;
  WorkFile work_;
  Output output_;
  bool reported_ = false;
};

void Rewrite::Run() {
  const std::string& findText = request_.FindText;
  if (findText.empty()) return;  // nothing can occur; the front ends refuse it anyway

  const int fd =
      openat(directoryFd_, name_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A link (ELOOP) or a socket (ENXIO) swapped in after the listing: never followed,
    // passed over like the links and sockets the listing shows.
    if (errno == ELOOP || errno == ENXIO) return;
    FailWith(errno);
    return;
  }
  FileCloser closeFile(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    FailWith(errno);
    return;
  }
  if (!S_ISREG(info.st_mode)) return;  // a FIFO, device or directory swapped in
  if (context_.Record().Contains(info.st_dev, info.st_ino)) return;
  ++context_.Progress.FilesSearched;

  const ByteSearch& search = state_.SearchFor(findText);
  const std::size_t m = findText.size();
  const std::size_t block = std::max<std::size_t>(context_.BlockSize, 1);
  unsigned char* const readArea = state_.ReadAreaFor(m - 1, block);
  if (readArea == nullptr || state_.OutputSize < kOutputSize) {  // the output's, at the start
    FailWith(ENOMEM);
    return;
  }
  const auto* replace = reinterpret_cast<const unsigned char*>(request_.ReplaceText.data());
  const std::size_t replaceSize = request_.ReplaceText.size();
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);

  std::size_t kept = 0;  // bytes just before the read area, kept from the reads before
  off_t base = 0;        // the file offset of the first kept byte
  std::uint64_t readTotal = 0;
  std::uint64_t occurrences = 0;  // when counting
  bool found = false;
  for (;;) {
    // The size fstat gave saves the read that would only meet the end. Once the work
    // file is open (or an occurrence counted) the file is read to its real end, so that
    // nothing is cut off.
    if (!work_.IsOpen() && occurrences == 0 && fileSize > 0 && readTotal >= fileSize) break;
    context_.Sink.Pump();
    const ssize_t count = ReadSome(fd, readArea, block);
    if (count < 0) {
      FailWith(errno);
      return;
    }
    if (count == 0) break;
    readTotal += static_cast<std::uint64_t>(count);
    context_.Progress.BytesRead += static_cast<std::uint64_t>(count);

    unsigned char* const buffer = readArea - kept;
    const std::size_t available = kept + static_cast<std::size_t>(count);
    std::size_t done = 0;  // bytes of the buffer already dealt with
    for (;;) {
      std::size_t at = search.Find(buffer + done, available - done);
      if (at == ByteSearch::kNone) break;
      at += done;
      found = true;
      if (request_.CountOnly) {
        ++occurrences;
        done = at + m;
        continue;
      }
      if (request_.OnlyFinding) {
        List();
        return;
      }
      if (!work_.IsOpen() && !StartWork(fd, info, base)) return;
      if (!output_.Put(buffer + done, at - done) || !output_.Put(replace, replaceSize)) {
        FailWith(output_.Error());
        return;
      }
      done = at + m;
    }
    // The last m - 1 bytes may begin an occurrence that the next read completes.
    const std::size_t keep = std::min(m - 1, available - done);
    if (work_.IsOpen() && !output_.Put(buffer + done, available - keep - done)) {
      FailWith(output_.Error());
      return;
    }
    std::memmove(readArea - keep, buffer + available - keep, keep);
    base += static_cast<off_t>(available - keep);
    kept = keep;
  }
  if (!found) return;  // never written: not a byte, not a time, not an inode changed
  if (request_.CountOnly) {
    reported_ = true;
    ++context_.Progress.FilesListed;
    context_.Sink.FileCounted(directoryPath_ + name_, occurrences);
    return;
  }
  // What is left is shorter than the find text: copied as it stands.
  if (!output_.Put(readArea - kept, kept)) {
    FailWith(output_.Error());
    return;
  }
  Finish(fd, info);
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
  if (const int error = work_.Create(); error != 0) {
    FailWith(error);
    return false;
  }
  output_.Attach(work_.Fd());
  return CopyPrefix(fd, prefix);
}

// The bytes before the first occurrence that are no longer in the read buffer: copied
// inside the kernel where it can, else read again through the output buffer.
bool Rewrite::CopyPrefix(int fd, off_t prefix) {
  off_t from = 0;
  while (from < prefix) {
    const ssize_t copied =
        copy_file_range(fd, &from, work_.Fd(), nullptr, static_cast<std::size_t>(prefix - from), 0);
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
  while (from < prefix) {
    const std::size_t want =
        std::min<std::size_t>(kOutputSize, static_cast<std::size_t>(prefix - from));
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

void Rewrite::Finish(int fd, const struct stat& info) {
  if (!output_.Flush()) {
    FailWith(output_.Error());
    return;
  }
  const int workFd = work_.Fd();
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
  if (const int error = PutInPlace(work_.ReleaseFd(), directoryFd_, work_.Name(), name_);
      error != 0) {
    if (error == kErrorWorkFileTaken) {
      // The name is not ours to remove; our file went with it.
      work_.HandedOn();
      context_.Record().Remove(work_.Info().st_dev, work_.Info().st_ino);
    }
    FailWith(error);
    return;
  }
  work_.HandedOn();
  List();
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
                       const char* reason) {
  ++context.Progress.FilesFailed;
  try {
    context.Sink.FileFailed(directoryPath + name, reason);
  } catch (const std::bad_alloc&) {
    // Not even the report fits: the count of failed files still says it.
  }
}

void RewriteFile(const RunRequest& request, const std::string& directoryPath,
                 const DirectorySearch& directory, const char* name, RunContext& context) {
  RewriteFile(request, directoryPath, directory.Fd(), name, context);
}

}  // namespace quillfen
