/*
 * Rewrites files by search and replace under a run journal, so that no file takes its new content
 * before its entry is durable. The loop in CommitRun writes the new content to a work file beside
 * the original, has the original kept and recorded, and queues the file. The flush step then makes
 * the journal durable once for the batch and renames or drops each queued work file. A file that
 * fails goes into the outcome with its reason, and the others carry on.
 */
#include "journal_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/fs/file_io.h"
#include "engine/journal/journal_records.h"
#include "engine/work_file.h"

namespace quillfen::test {
namespace {

struct Pending {
  // Owned by the entry from the moment it is queued; flush closes it, as the struct has no
  // destructor. Both names are relative to it.
  int DirectoryFd = -1;
  std::string Name;
  std::string WorkName;
  std::string Path;
  KeptOriginal Kept;
};

bool ReadFd(int fd, std::string& content) {
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal before any data arrived is no error, so the read is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::string Replaced(const std::string& content, const std::string& find,
                     const std::string& replace) {
  std::string out;
  std::size_t from = 0;
  // `find` must not be empty, as each hit has to move `from` forward. Replacing "aa" by "b" in
  // "aaa" hits at 0, goes on from 2, finds no more and appends the last "a": "ba".
  for (std::size_t at = content.find(find); at != std::string::npos;
       at = content.find(find, from)) {
    out.append(content, from, at - from);
    out += replace;
    from = at + find.size();
  }
  out.append(content, from, std::string::npos);
  return out;
}

CommitOutcome CommitRun(RunJournal& journal, const std::vector<std::string>& paths,
                        const std::string& find, const std::string& replace, std::size_t batch,
                        std::size_t renameLimit) {
  CommitOutcome outcome;
  std::vector<Pending> pending;
  std::size_t recorded = 0;
  auto fail = [&](const std::string& path, const Failure& failure) {
    outcome.Failed.emplace_back(path, FailureText(failure));
  };
  auto flush = [&] {
    const Failure durable = journal.MakeDurable();
    for (Pending& file : pending) {
      // A set Failure means the flush failed: no file of the batch may be renamed, so work files
      // and kept originals are given up.
      if (durable) {
        unlinkat(file.DirectoryFd, file.WorkName.c_str(), 0);
        journal.Forget(file.Kept);
        fail(file.Path, durable);
      } else if (recorded >= renameLimit) {
        unlinkat(file.DirectoryFd, file.WorkName.c_str(), 0);
        // The journal entry stays, which is the state a run killed before this rename leaves
        // behind.
        outcome.NotRenamed.push_back(file.Path);
      } else if (renameat(file.DirectoryFd, file.WorkName.c_str(), file.DirectoryFd,
                          file.Name.c_str()) != 0) {
        fail(file.Path, Failure::Of(errno));
      } else {
        fsync(file.DirectoryFd);
        outcome.Changed.push_back(file.Path);
        ++recorded;
      }
      close(file.DirectoryFd);
    }
    pending.clear();
  };
  for (const std::string& path : paths) {
    // "/d/f" splits into "/d/" and "f"; the slash stays with the directory.
    const std::size_t slash = path.rfind('/');
    const std::string directory = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    const int directoryFd = OpenDirectoryByPath(directory);
    if (directoryFd < 0) {
      fail(path, Failure::Of(errno));
      continue;
    }
    const int fd = openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    std::string content;
    if (fd < 0 || fstat(fd, &opened) != 0 || !ReadFd(fd, content)) {
      fail(path, Failure::Of(errno));
      if (fd >= 0) close(fd);
      close(directoryFd);
      continue;
    }
    if (content.find(find) == std::string::npos) {
      close(fd);
      close(directoryFd);
      continue;
    }
    const std::string rewritten = Replaced(content, find, replace);
    std::string workName;
    int work = -1;
    // O_EXCL refuses a name already in use, such as that of a queued file in the same directory:
    // three such files get work.tmp, work1.tmp and work2.tmp.
    for (unsigned attempt = 0; work < 0 && attempt < 100; ++attempt) {
      workName = attempt == 0 ? "work.tmp" : "work" + std::to_string(attempt) + ".tmp";
      work = openat(directoryFd, workName.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    // The first step that fails ends the chain with its error; the empty branches have it set
    // already. The mode comes after the owner because a change of owner can clear the set-id bits,
    // and fsync comes last to cover all of it.
    int error = 0;
    if (work < 0) {
      error = errno;
    } else if (!WriteAll(work, reinterpret_cast<const unsigned char*>(rewritten.data()),
                         rewritten.size(), error)) {
    } else if (fchown(work, opened.st_uid, opened.st_gid) != 0 && errno != EPERM) {
      error = errno;
    } else if ((error = CopyExtendedAttributes(fd, work)) != 0) {
    } else if (fchmod(work, opened.st_mode & 07777) != 0 || fsync(work) != 0) {
      error = errno;
    }
    Failure failure = Failure::Of(error);
    KeptOriginal kept;
    struct stat after;
    struct stat workInfo;
    if (!failure) {
      kept = journal.KeepOriginal(directoryFd, name.c_str(), fd, opened);
      failure = kept.Error;
    }
    // The reference of the check that nothing changed the file is taken after the
    // link, which moves its change time (only).
    if (!failure && (fstat(fd, &after) != 0 || after.st_size != opened.st_size ||
                     after.st_mtim.tv_nsec != opened.st_mtim.tv_nsec ||
                     after.st_mtim.tv_sec != opened.st_mtim.tv_sec)) {
      // Someone wrote to the file after it was read, so renaming would lose their change.
      failure = Failure::Of(ESTALE);
      journal.Forget(kept);
    }
    if (!failure && fstat(work, &workInfo) != 0) failure = Failure::Of(errno);
    if (!failure) failure = journal.Record(path, kept, opened, workInfo);
    close(fd);
    if (work >= 0) close(work);
    if (failure) {
      if (work >= 0) unlinkat(directoryFd, workName.c_str(), 0);
      close(directoryFd);
      fail(path, failure);
      continue;
    }
    pending.push_back({directoryFd, name, workName, path, kept});
    if (pending.size() >= batch) flush();
  }
  // Takes the rest: five files in batches of four leave one for this call.
  flush();
  return outcome;
}

}  // namespace quillfen::test
