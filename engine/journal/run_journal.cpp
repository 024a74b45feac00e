#include "engine/journal/run_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "base/state_directory.h"
#include "engine/fs/file_copy.h"
#include "engine/fs/file_io.h"
#include "engine/fs/flush.h"
#include "engine/fs/unlink.h"
#include "engine/journal/journal_records.h"

namespace quillfen {
namespace {

constexpr mode_t kFolderMode = 0700;
// Kept copies waiting for the batch's flush hold a descriptor each: few, for low limits.
constexpr std::size_t kMaxPendingCopies = 16;
// Below this limit of open descriptors, old runs are dropped only at a run's end.
constexpr rlim_t kDescriptorsForDrops = 256;
constexpr std::int64_t kNsPerDay = std::int64_t{86400} * 1000000000;

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// An undo may run from anywhere: relative paths are taken from the current directory
// (empty when it cannot be known: the entry is then refused).
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* here = getcwd(nullptr, 0);  // any length
  if (here == nullptr) return {};
  std::string absolute = WithSlash(here);
  std::free(here);
  absolute += path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
  return absolute;
}

// A sortable id for a run: its start in UTC to the microsecond, and the process.
std::string MakeRunId(std::int64_t startedNs, unsigned attempt) {
  const time_t seconds = static_cast<time_t>(startedNs / 1000000000);
  struct tm parts = {};
  gmtime_r(&seconds, &parts);
  char text[96];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%06lld-%ld",
                static_cast<long long>(startedNs % 1000000000 / 1000), static_cast<long>(getpid()));
  std::string id = text;
  if (attempt > 0) id += "." + std::to_string(attempt);
  return id;
}

// Whether `name` is one the journal gives a file in a run's folder.
bool IsRunFileName(const char* name) {
  for (const char* own : {"header", "entries", "restores", "undone", kDoneName, kSummaryName,
                          kSummaryBuildingName}) {
    if (std::strcmp(name, own) == 0) return true;
  }
  const std::size_t length = std::strlen(name);
  if (length <= 5 || std::strcmp(name + length - 5, ".orig") != 0) return false;
  for (std::size_t i = 0; i + 5 < length; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Whether the folder `folderFd` of the journal's root `rootFd` is the journal's to
// remove: on the root's own file system (not something mounted there), and made by this
// user or by the root's owner (a journal kept in a person's folder by a program run for
// them as root). A folder of anybody else stays as it is: neither dropped nor removed.
bool OwnFolder(int rootFd, int folderFd) {
  struct stat root;
  struct stat folder;
  return fstat(rootFd, &root) == 0 && fstat(folderFd, &folder) == 0 && S_ISDIR(folder.st_mode) &&
         folder.st_dev == root.st_dev &&
         (folder.st_uid == geteuid() || folder.st_uid == root.st_uid);
}

// Removes what the journal put in the run folder `name` of the root `parentFd`, and the
// folder once that leaves it empty. The folder is the journal's own (OwnFolder), and not
// reached through a link; in it only plain files under the journal's
// names go (a hard link there is one more name of a kept original, never the user's
// own). Anything else a person or a program put there stays, and with it the folder, so
// that a folder renamed or planted where the journal looks makes it remove nothing that
// is not its own. False when `stop` ended it first.
bool RemoveFolder(int parentFd, const std::string& name, const std::atomic<bool>* stop = nullptr,
                  bool parallel = true) {
  const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  if (!OwnFolder(parentFd, fd)) {
    close(fd);
    return true;
  }
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return true;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    struct stat info;
    if (IsRunFileName(entry->d_name) &&
        fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      names.emplace_back(entry->d_name);
    }
  }
  bool stopped = false;
  const auto stopping = [&] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  if (stop == nullptr && parallel) {
    // A run's folder holds thousands of kept originals: unlinked side by side.
    UnlinkAll(dirfd(listing), names);
  } else if (parallel) {
    // Side by side too, handed over a few at a time: a stop waits for those only.
    constexpr std::size_t kBetweenStops = 256;
    Unlinker unlinker(dirfd(listing), 8);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i % kBetweenStops == 0) {
        unlinker.Finish();
        if (stopping()) {
          stopped = true;
          break;
        }
      }
      unlinker.Remove(names[i]);
    }
    unlinker.Finish();
  } else {
    for (const std::string& file : names) {
      if (stopping()) {
        stopped = true;
        break;
      }
      unlinkat(dirfd(listing), file.c_str(), 0);
    }
  }
  closedir(listing);
  // Only an empty folder goes.
  if (!stopped) unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
  return !stopped;
}

constexpr const char* kDropPrefix = ".drop-";
constexpr std::size_t kDropPrefixLength = 6;

// The payload of a file that holds exactly one whole record (a small one: the header, a
// summary).
bool ReadOneRecord(int folderFd, const char* name, std::string& payload) {
  std::string data;
  if (ReadJournalFile(folderFd, name, data)) return false;
  std::vector<std::string> records;
  SplitRecords(data, records);
  if (records.size() != 1) return false;
  payload = std::move(records[0]);
  return true;
}

bool ReadHeader(int folderFd, RunHeader& header) {
  std::string payload;
  return ReadOneRecord(folderFd, "header", payload) && DecodeHeader(payload, header);
}

// A run's folder whose header never reached the disk: killed (or the power cut) before
// the run's first flush, which comes before any of its files is renamed, so it holds
// nothing to undo. Only a missing or cut-off header counts, never one that cannot be read.
bool HeaderNeverWritten(int folderFd) {
  std::string data;
  if (const Failure failure = ReadJournalFile(folderFd, "header", data); failure) {
    return failure.IsError(ENOENT);
  }
  std::vector<std::string> records;
  SplitRecords(data, records);
  return records.empty();
}

// Whether a run's folder holds anything to undo: entries, or a kept original. A folder
// whose header is missing or damaged is kept while it does.
bool HoldsRunData(int folderFd) {
  struct stat entries;
  if (fstatat(folderFd, "entries", &entries, AT_SYMLINK_NOFOLLOW) == 0 && entries.st_size > 0) {
    return true;
  }
  const int listingFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listingFd < 0) return true;  // it cannot be told: kept
  DIR* listing = fdopendir(listingFd);
  if (listing == nullptr) {
    close(listingFd);
    return true;
  }
  bool kept = false;
  while (const dirent* item = readdir(listing)) {
    const std::size_t length = std::strlen(item->d_name);
    if (length > 5 && std::strcmp(item->d_name + length - 5, ".orig") == 0) {
      kept = true;
      break;
    }
  }
  closedir(listing);
  return kept;
}

// The start of a run from its id ("20261222T101500.123456-4242", local time), for a run
// whose header cannot be read; 0 when the id does not tell.
std::int64_t StartFromId(const std::string& id) {
  struct tm when = {};
  int micro = 0;
  if (std::sscanf(id.c_str(), "%4d%2d%2dT%2d%2d%2d.%6d", &when.tm_year, &when.tm_mon, &when.tm_mday,
                  &when.tm_hour, &when.tm_min, &when.tm_sec, &micro) != 7) {
    return 0;
  }
  when.tm_year -= 1900;
  when.tm_mon -= 1;
  when.tm_isdst = -1;
  const time_t seconds = mktime(&when);
  if (seconds == static_cast<time_t>(-1)) return 0;
  return static_cast<std::int64_t>(seconds) * 1000000000 + std::int64_t{micro} * 1000;
}

}  // namespace

std::uint64_t FolderUsage(int folderFd) {
  std::uint64_t usage = 0;
  const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return usage;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return usage;
  }
  // Kept originals of one file under several names (its hard links) hold its space once.
  std::unordered_set<ino_t> linked;
  while (const dirent* item = readdir(listing)) {
    struct stat info;
    if (item->d_name[0] == '.' ||
        fstatat(dirfd(listing), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (info.st_nlink > 1 && !linked.insert(info.st_ino).second) continue;
    usage += static_cast<std::uint64_t>(info.st_blocks) * 512;
  }
  closedir(listing);
  return usage;
}

int WriteRunSummary(int folderFd, std::uint64_t filesChanged) {
  RunSummary summary;
  summary.FilesChanged = filesChanged;
  summary.Usage = FolderUsage(folderFd);
  // The folder is given this time once the summary is in place: a time of the clock to
  // the nanosecond, which a later change of the folder's names (stamped by the kernel,
  // later) does not give back.
  summary.FolderModifiedNs = WallClockNs();
  if (filesChanged == 0 || summary.FolderModifiedNs <= 0) return EINVAL;
  struct stat entries;
  if (fstatat(folderFd, "entries", &entries, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  summary.EntriesSize = static_cast<std::uint64_t>(entries.st_size);
  summary.EntriesModifiedNs = Nanoseconds(entries.st_mtim);
  if (unlinkat(folderFd, kSummaryBuildingName, 0) != 0 && errno != ENOENT) return errno;
  const int fd = openat(folderFd, kSummaryBuildingName,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const std::string record = Frame(EncodeSummary(summary));
  int error = 0;
  WriteAll(fd, reinterpret_cast<const unsigned char*>(record.data()), record.size(), error);
  if (error == 0 && renameat(folderFd, kSummaryBuildingName, folderFd, kSummaryName) != 0) {
    error = errno;
  }
  if (error != 0) {
    close(fd);
    unlinkat(folderFd, kSummaryBuildingName, 0);
    return error;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(summary.FolderModifiedNs / 1000000000),
                                     static_cast<long>(summary.FolderModifiedNs % 1000000000)}};
  if (futimens(folderFd, times) != 0) error = errno;
  // The summary, its name and the folder's time are flushed together: a crash before
  // all three reach the disk leaves no summary, a stale one, or one that is cut off (its
  // checksum fails), and each of those is passed over for a scan of the folder.
  if (error == 0) error = FlushOnce({fd, folderFd});
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

int DropRunSummary(int folderFd) {
  const bool had = unlinkat(folderFd, kSummaryName, 0) == 0;
  if (!had && errno != ENOENT) return errno;
  // The name's removal is what must reach the disk (the folder's blocks), not its times.
  if (had && fdatasync(folderFd) != 0) return errno;
  return 0;
}

bool ReadRunSummary(int folderFd, RunSummary& summary) {
  struct stat folder;
  struct stat entries;
  if (fstat(folderFd, &folder) != 0 ||
      fstatat(folderFd, "entries", &entries, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  std::string payload;
  return ReadOneRecord(folderFd, kSummaryName, payload) && DecodeSummary(payload, summary) &&
         summary.FolderModifiedNs == Nanoseconds(folder.st_mtim) &&
         summary.EntriesSize == static_cast<std::uint64_t>(entries.st_size) &&
         summary.EntriesModifiedNs == Nanoseconds(entries.st_mtim);
}

FileIdentity FileIdentity::Of(const struct stat& info) {
  FileIdentity identity;
  identity.Device = static_cast<std::uint64_t>(info.st_dev);
  identity.Inode = static_cast<std::uint64_t>(info.st_ino);
  identity.Size = static_cast<std::uint64_t>(info.st_size);
  identity.ModifiedNs = Nanoseconds(info.st_mtim);
  identity.Mode = static_cast<std::uint32_t>(info.st_mode);
  identity.Owner = static_cast<std::uint32_t>(info.st_uid);
  identity.Group = static_cast<std::uint32_t>(info.st_gid);
  return identity;
}

RunHeader RunHeader::Of(const RunRequest& request, std::int64_t startedNs) {
  RunHeader header;
  header.StartedNs = startedNs;
  header.StartDirectory = request.StartDirectory;
  header.FindText = request.FindText;
  header.ReplaceText = request.ReplaceText;
  header.FileFilter = request.FileFilter;
  header.NoRecurse = request.NoRecurse;
  header.RespectGitignore = request.RespectGitignore;
  header.SkipBinary = request.SkipBinary;
  header.Match = request.Match;
  return header;
}

std::int64_t WallClockNs() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

namespace {

// Makes `root` and the folders above it that are missing (mode 0700). 0 or an errno.
int MakeJournalRoot(const std::string& root) {
  if (root.empty() || root[0] != '/') return EINVAL;
  std::string path;
  std::size_t from = 1;
  for (;;) {
    const std::size_t slash = root.find('/', from);
    path = root.substr(0, slash);
    if (!path.empty() && mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos || slash + 1 >= root.size()) break;
    from = slash + 1;
  }
  struct stat info;
  if (stat(root.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  return 0;
}

}  // namespace

Failure JournalAvailable(const std::string& root) {
  if (const int error = MakeJournalRoot(root); error != 0) return Failure::Of(error);
  if (access(root.c_str(), W_OK | X_OK) != 0) return Failure::Of(errno);
  struct statvfs space;
  if (statvfs(root.c_str(), &space) != 0) return Failure::Of(errno);
  if ((space.f_flag & ST_RDONLY) != 0) return Failure::Of(EROFS);
  // A run needs room for its header and entries at the least.
  // (A file system that counts no inodes, like btrfs, gives 0 for both.)
  if (space.f_bavail * space.f_frsize < 64 * 1024 || (space.f_files > 0 && space.f_favail == 0)) {
    return Failure::Of(ENOSPC);
  }
  return {};
}

std::unique_ptr<RunJournal> RunJournal::Start(const std::string& rootPath, const RunHeader& header,
                                              Failure& failure) {
  const std::string root = WithSlash(rootPath);
  failure = Failure::Of(MakeJournalRoot(root));
  if (failure) return nullptr;
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    failure = Failure::Of(errno);
    return nullptr;
  }
  std::unique_ptr<RunJournal> journal(new RunJournal());
  journal->root_ = root;
  journal->rootFd_ = rootFd;
  // The folder takes its id at once; its header, its own entry and the root's entry of
  // it are flushed by the run's first MakeDurable, with the first files (before any of
  // them is exchanged): a crash before that leaves a folder with no durable header,
  // which no file of the run depends on and which a later run removes as a leftover.
  for (unsigned attempt = 0;; ++attempt) {
    // Taken only by a leftover of a killed process that had our pid, or by a process of
    // another pid namespace: never reused, as it may still be someone's.
    journal->id_ = MakeRunId(header.StartedNs, attempt);
    if (mkdirat(rootFd, journal->id_.c_str(), kFolderMode) == 0) break;
    if (errno != EEXIST || attempt >= 1000) {
      failure = Failure::Of(errno);
      return nullptr;  // nothing made: the destructor finds no folder to remove
    }
  }
  // The header's descriptor is the journal's once it is whole (kept in `headerFd` till
  // then): the journal is not shared yet, but its guarded members are set under its lock.
  int headerFd = -1;
  auto fail = [&](int code) {
    failure = Failure::Of(code);
    if (headerFd >= 0) close(headerFd);
    if (journal->folderFd_ >= 0) close(journal->folderFd_);
    journal->folderFd_ = -1;
    RemoveFolder(rootFd, journal->id_);
    return nullptr;
  };
  journal->folderFd_ =
      openat(rootFd, journal->id_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (journal->folderFd_ < 0) return fail(errno);
  if (flock(journal->folderFd_, LOCK_EX | LOCK_NB) != 0) return fail(errno);
  struct stat info;
  if (fstat(journal->folderFd_, &info) != 0) return fail(errno);
  journal->device_ = info.st_dev;
  RunHeader kept = header;
  kept.StartDirectory = Absolute(header.StartDirectory);
  const std::string record = Frame(EncodeHeader(kept));
  headerFd = openat(journal->folderFd_, "header",
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (headerFd < 0) return fail(errno);
  if (int code = 0; !WriteAll(headerFd, reinterpret_cast<const unsigned char*>(record.data()),
                              record.size(), code)) {
    return fail(code);
  }
  const int entriesFd =
      openat(journal->folderFd_, "entries",
             O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (entriesFd < 0) return fail(errno);
  {
    MutexLock hold(journal->lock_);
    journal->headerFd_ = headerFd;
    journal->entriesFd_ = entriesFd;
  }
  journal->folder_ = root + journal->id_ + '/';
  failure = {};
  return journal;
}

RunJournal::~RunJournal() {
  Close();
  if (rootFd_ >= 0) close(rootFd_);  // a start that failed
}

void RunJournal::Close() {
  MutexLock hold(lock_);
  if (folderFd_ < 0) return;
  for (int fd : pendingCopies_) close(fd);
  pendingCopies_.clear();
  const std::size_t entries = entries_ - std::min(entries_, withdrawn_);
  if (entries > 0 && entriesFd_ >= 0 && !broken_ &&
      (entriesLength_ == durableLength_ || fdatasync(entriesFd_) == 0) &&
      StartDurableLocked() == 0) {
    // Listing and retention read this instead of every entry and kept original. Written
    // while the folder is still held: no one changes it meanwhile. (On failure the folder
    // is scanned as one of a journal that had no summaries.)
    WriteRunSummary(folderFd_, entries);
  }
  if (entriesFd_ >= 0) close(entriesFd_);
  entriesFd_ = -1;
  if (headerFd_ >= 0) close(headerFd_);
  headerFd_ = -1;
  if (entries == 0) {
    // Nothing to undo: the folder goes, with any original kept for a file that failed.
    RemoveFolder(rootFd_, id_);
    fsync(rootFd_);
  }
  close(rootFd_);
  rootFd_ = -1;
  close(folderFd_);  // the lock goes with it
  folderFd_ = -1;
}

KeptOriginal RunJournal::KeepOriginal(int directoryFd, const char* name, int openedFd,
                                      const struct stat& opened) {
  KeptOriginal kept;
  int folderFd = -1;
  {
    MutexLock hold(lock_);
    if (folderFd_ < 0 || broken_) {
      kept.Error = Failure::Of(EIO);
      return kept;
    }
    kept.KeptName = std::to_string(nextKept_++) + ".orig";
    folderFd = folderFd_;
  }
  // From here on the name is this call's own: jobs keep their originals side by side.
  const char* keptName = kept.KeptName.c_str();
  // The opened inode itself, not whatever the name holds now. Linking a descriptor
  // directly (AT_EMPTY_PATH) needs a privilege; its /proc link does not.
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", openedFd);
  int linked = linkat(AT_FDCWD, procPath, folderFd, keptName, AT_SYMLINK_FOLLOW);
  if (linked != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
    // No /proc: by name, then made sure the name gave the opened inode.
    linked = linkat(directoryFd, name, folderFd, keptName, 0);
    struct stat got;
    if (linked == 0 && (fstatat(folderFd, keptName, &got, AT_SYMLINK_NOFOLLOW) != 0 ||
                        got.st_ino != opened.st_ino || got.st_dev != opened.st_dev)) {
      unlinkat(folderFd, keptName, 0);
      kept.Error = Failure::Of(ENOENT);
      return kept;
    }
  }
  if (linked == 0) {
    kept.ByLink = true;
    kept.Bytes = static_cast<std::uint64_t>(opened.st_blocks) * 512;
    keptBytes_.fetch_add(kept.Bytes, std::memory_order_relaxed);
    return kept;
  }
  // Another file system, links refused for this user (protected hard links), too many
  // links or none at all on this file system: a copy instead.
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) {
    kept.Error = Failure::Of(errno);
    return kept;
  }
  // Another name of an original copied already (a hard link the run reaches twice): one
  // more name of that copy in the folder, not a second copy, so that the undo knows the
  // names for one file and the journal holds its bytes once.
  if (const std::string shared = SharedCopyOf(opened); !shared.empty()) {
    struct stat made;
    if (linkat(folderFd, shared.c_str(), folderFd, keptName, 0) == 0) {
      if (fstatat(folderFd, keptName, &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(made.st_mode)) {
        MutexLock hold(lock_);
        const auto found = copies_.find(FileId{opened.st_dev, opened.st_ino});
        if (found != copies_.end() && found->second.KeptName == shared &&
            found->second.Copy.SameFile(FileIdentity::Of(made))) {
          kept.Copy = found->second.Copy;
          return kept;  // no new bytes: Bytes stays 0
        }
      }
      unlinkat(folderFd, keptName, 0);
    }
    // Given up meanwhile, or not the copy it was: a copy of its own.
  }
  const int copy =
      openat(folderFd, keptName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (copy < 0) {
    kept.Error = Failure::Of(errno);
    return kept;
  }
  int error = CopyFileKeepingAttributes(openedFd, opened, copy);
  // Its identity is taken while the descriptor is still this call's alone: once it waits
  // among the pending copies, another job's flush of them may close it at any moment, and
  // its number may name another job's file by then.
  struct stat made;
  if (error == 0 && fstat(copy, &made) != 0) error = errno;
  if (error == 0) {
    MutexLock hold(lock_);
    // Bounded descriptors: the copies so far are made durable now.
    if (pendingCopies_.size() >= kMaxPendingCopies) error = SyncCopiesLocked();
    if (error == 0) pendingCopies_.push_back(copy);
  }
  if (error != 0) {
    close(copy);
    unlinkat(folderFd, keptName, 0);
    kept.Error = Failure::Of(error);
  } else {
    kept.Bytes = static_cast<std::uint64_t>(opened.st_blocks) * 512;
    keptBytes_.fetch_add(kept.Bytes, std::memory_order_relaxed);
    kept.Copy = FileIdentity::Of(made);
    if (opened.st_nlink > 1 && kept.Copy.Inode != 0) {
      // Its other names may follow.
      MutexLock hold(lock_);
      copies_[FileId{opened.st_dev, opened.st_ino}] =
          SharedCopy{kept.KeptName, FileIdentity::Of(opened), kept.Copy};
    }
  }
  return kept;
}

std::string RunJournal::SharedCopyOf(const struct stat& opened) {
  MutexLock hold(lock_);
  if (copies_.empty()) return {};
  const auto found = copies_.find(FileId{opened.st_dev, opened.st_ino});
  // The same inode as it was copied: not written to since.
  if (found == copies_.end() || !(found->second.Original == FileIdentity::Of(opened))) return {};
  return found->second.KeptName;
}

int RunJournal::SyncCopiesLocked() {
  int error = 0;
  for (int fd : pendingCopies_) {
    if (fdatasync(fd) != 0 && error == 0) error = errno;
    close(fd);
  }
  pendingCopies_.clear();
  // A copy that failed to reach the disk may be lost, and its file renamed already or
  // about to be: no later entry can be trusted.
  if (error != 0) broken_ = true;
  return error;
}

void RunJournal::Forget(const KeptOriginal& kept) {
  MutexLock hold(lock_);
  if (folderFd_ >= 0 && !kept.KeptName.empty()) unlinkat(folderFd_, kept.KeptName.c_str(), 0);
  std::erase_if(copies_, [&](const auto& copy) { return copy.second.KeptName == kept.KeptName; });
  if (recorded_.erase(kept.KeptName) != 0 && entriesFd_ >= 0 && !broken_ &&
      AppendLocked(Frame(EncodeWithdrawal(kept.KeptName))) == 0) {
    // Not made durable on its own: lost to a crash, the entry only names a file that is
    // as it was, which an undo counts as put back.
    ++withdrawn_;
  }
  keptBytes_.fetch_sub(std::min(kept.Bytes, keptBytes_.load(std::memory_order_relaxed)),
                       std::memory_order_relaxed);
}

int RunJournal::AppendLocked(const std::string& record) {
  if (entriesFd_ < 0 || broken_) return EIO;
  int error = 0;
  if (WriteAll(entriesFd_, reinterpret_cast<const unsigned char*>(record.data()), record.size(),
               error)) {
    entriesLength_ += static_cast<off_t>(record.size());
    return 0;
  }
  // Some of the record may be written: cut it off, or no later record could be read.
  if (ftruncate(entriesFd_, entriesLength_) != 0) broken_ = true;
  return error;
}

Failure RunJournal::Record(const std::string& path, const KeptOriginal& kept,
                           const struct stat& opened, const struct stat& workFile) {
  JournalEntry entry;
  entry.Path = Absolute(path);
  entry.KeptName = kept.KeptName;
  entry.KeptByLink = kept.ByLink;
  entry.Original = FileIdentity::Of(opened);
  entry.Placed = FileIdentity::Of(workFile);
  entry.KeptKnown = !kept.ByLink && kept.Copy.Inode != 0;
  if (entry.KeptKnown) entry.Kept = kept.Copy;
  MutexLock hold(lock_);
  const int error = kept.Error || kept.KeptName.empty() || entry.Path.empty()
                        ? EINVAL
                        : AppendLocked(Frame(EncodeEntry(entry)));
  if (error != 0) {
    if (folderFd_ >= 0 && !kept.KeptName.empty()) unlinkat(folderFd_, kept.KeptName.c_str(), 0);
  std::erase_if(copies_, [&](const auto& copy) { return copy.second.KeptName == kept.KeptName; });
    keptBytes_.fetch_sub(std::min(kept.Bytes, keptBytes_.load(std::memory_order_relaxed)),
                         std::memory_order_relaxed);
    return Failure::Of(error);
  }
  ++entries_;
  recorded_.insert(kept.KeptName);
  return {};
}

Failure RunJournal::MakeDurable() {
  MutexLock hold(lock_);
  if (folderFd_ < 0) return Failure::Of(EBADF);
  int error = SyncCopiesLocked();
  if (error == 0 && broken_) error = EIO;
  if (error == 0 && fdatasync(entriesFd_) != 0) error = errno;
  if (error == 0 && fsync(folderFd_) != 0) error = errno;
  if (error == 0) error = StartDurableLocked();
  if (error == 0) {
    durableLength_ = entriesLength_;
    durableEntries_ = entries_;
    return {};
  }
  DropUndurableLocked();
  return Failure::Of(error);
}

int RunJournal::StartDurableLocked() {
  if (startDurable_) return 0;
  if (fsync(headerFd_) != 0 || fsync(rootFd_) != 0) return errno;
  StartWasMadeDurableLocked();
  return 0;
}

void RunJournal::StartWasMadeDurableLocked() {
  startDurable_ = true;
  // A descriptor fewer for the rest of the run, once no round of the commit stage still
  // flushes it (TargetsFlushed closes it then).
  if (!targetStart_ && headerFd_ >= 0) {
    close(headerFd_);
    headerFd_ = -1;
  }
}

void RunJournal::DropUndurableLocked() {
  // The entries of this batch are dropped (their files are not renamed), and as what
  // failed to reach the disk may be lost, no entry recorded after it could be trusted:
  // the journal takes no more.
  if (ftruncate(entriesFd_, durableLength_) == 0) {
    entriesLength_ = durableLength_;
    entries_ = durableEntries_;
  }
  broken_ = true;
}

bool RunJournal::DurableTargets(std::vector<int>& fds) {
  MutexLock hold(lock_);
  if (folderFd_ < 0 || entriesFd_ < 0 || broken_ || !pendingCopies_.empty()) return false;
  targetLength_ = entriesLength_;
  targetEntries_ = entries_;
  fds.push_back(entriesFd_);
  fds.push_back(folderFd_);  // the links of the kept originals
  targetStart_ = !startDurable_;
  if (targetStart_) {
    fds.push_back(headerFd_);
    fds.push_back(rootFd_);  // the folder's own entry
  }
  return true;
}

Failure RunJournal::TargetsFlushed(int error) {
  MutexLock hold(lock_);
  if (folderFd_ < 0) return Failure::Of(EBADF);
  if (error == 0 && broken_) error = EIO;
  const bool heldStart = targetStart_;
  targetStart_ = false;
  if (error == 0 && heldStart) StartWasMadeDurableLocked();
  if (startDurable_ && headerFd_ >= 0) StartWasMadeDurableLocked();
  if (error == 0 && !startDurable_) error = StartDurableLocked();
  if (error == 0) {
    durableLength_ = std::max(durableLength_, targetLength_);
    durableEntries_ = std::max(durableEntries_, targetEntries_);
    return {};
  }
  DropUndurableLocked();
  return Failure::Of(error);
}

std::size_t RunJournal::EntryCount() const {
  MutexLock hold(lock_);
  return entries_;
}

bool ReadEntries(const std::string& folder, std::vector<JournalEntry>& entries,
                 EntriesDamage& damage) {
  entries.clear();
  damage = EntriesDamage();
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) {
    damage.Error = Failure::Of(errno);
    return false;
  }
  std::string data;
  Failure failure = ReadJournalFile(folderFd, "entries", data);
  close(folderFd);
  if (failure) {
    if (failure.IsError(ENOENT)) return true;
    damage.Error = std::move(failure);
    return false;
  }
  std::vector<std::string> records, beyond;
  damage.DamagedRecord = SplitRecords(data, records, &beyond).DamagedRecord;
  for (std::size_t i = 0; i < records.size(); ++i) {
    JournalEntry entry;
    std::string withdrawn;
    if (DecodeWithdrawal(records[i], withdrawn)) {
      const auto found = std::find_if(entries.rbegin(), entries.rend(), [&](const JournalEntry& e) {
        return e.KeptName == withdrawn;
      });
      if (found != entries.rend()) entries.erase(std::next(found).base());
      continue;
    }
    if (!DecodeEntry(records[i], entry)) {
      // Whole but not one of ours: as damaged as a broken checksum.
      damage.DamagedRecord = i + 1;
      for (std::size_t later = i + 1; later < records.size(); ++later) {
        beyond.insert(beyond.begin() + static_cast<std::ptrdiff_t>(later - i - 1), records[later]);
      }
      break;
    }
    entries.push_back(std::move(entry));
  }
  for (const std::string& record : beyond) {
    JournalEntry entry;
    if (DecodeEntry(record, entry)) damage.Beyond.push_back(std::move(entry));
  }
  return !damage.Damaged();
}

bool ReadEntries(const std::string& folder, std::vector<JournalEntry>& entries) {
  EntriesDamage damage;
  return ReadEntries(folder, entries, damage) || !damage.Error;
}

namespace {

// A run as listed, with the space its folder holds when that was asked for.
struct ListedRun {
  RunInfo Info;
  std::uint64_t Usage = 0;
};

// The runs under `root`, newest first. A run's summary, where it is there and not stale,
// stands for reading its entries and looking at each of its files; else they are read.
std::vector<ListedRun> ListWithUsage(const std::string& root, bool withUsage,
                                     std::vector<std::string>* headerless = nullptr) {
  std::vector<ListedRun> runs;
  DIR* listing = opendir(root.c_str());
  if (listing == nullptr) return runs;
  while (const dirent* item = readdir(listing)) {
    if (item->d_name[0] == '.') continue;  // ".", "..", and folders being made or dropped
    const int folderFd =
        openat(dirfd(listing), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) continue;
    ListedRun run;
    run.Info.Id = item->d_name;
    run.Info.Folder = root + run.Info.Id + '/';
    const bool header = ReadHeader(folderFd, run.Info.Header);
    // A folder without a header that holds entries or originals is a run whose header
    // was damaged (the header is durable before any file is renamed): it is listed, as
    // damaged, for an undo by its id; only one that holds nothing is a leftover.
    if (header || HoldsRunData(folderFd)) {
      if (!header) {
        run.Info.HeaderDamaged = true;
        run.Info.Header = RunHeader();
        run.Info.Header.StartedNs = StartFromId(run.Info.Id);
      }
      run.Info.Undone = faccessat(folderFd, "undone", F_OK, AT_SYMLINK_NOFOLLOW) == 0;
      if (!run.Info.Undone && faccessat(folderFd, kDoneName, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        run.Info.FilesDone = ReadDoneFiles(folderFd).size();
      }
      RunSummary summary;
      if (header && ReadRunSummary(folderFd, summary)) {
        run.Info.FilesChanged = static_cast<std::size_t>(summary.FilesChanged);
        run.Usage = summary.Usage;
      } else {
        std::vector<JournalEntry> entries;
        EntriesDamage damage;
        ReadEntries(run.Info.Folder, entries, damage);
        run.Info.FilesChanged = entries.size() + damage.Beyond.size();
        run.Info.DamagedRecord = damage.DamagedRecord;
        run.Info.EntriesError = damage.Error;
        if (withUsage) run.Usage = FolderUsage(folderFd);
      }
      runs.push_back(std::move(run));
    } else if (headerless != nullptr) {
      headerless->push_back(run.Info.Id);
    }
    close(folderFd);
  }
  closedir(listing);
  std::sort(runs.begin(), runs.end(), [](const ListedRun& a, const ListedRun& b) {
    if (a.Info.Header.StartedNs != b.Info.Header.StartedNs) {
      return a.Info.Header.StartedNs > b.Info.Header.StartedNs;
    }
    return a.Info.Id > b.Info.Id;
  });
  return runs;
}

}  // namespace

std::vector<RunInfo> ListRuns(const std::string& rootPath) {
  std::vector<RunInfo> runs;
  for (ListedRun& run : ListWithUsage(WithSlash(rootPath), false)) {
    runs.push_back(std::move(run.Info));
  }
  return runs;
}

namespace {

// The runs under a root, oldest first, with the space each folder holds. Every kept
// original lives in its run's folder, a hard link included, so all of it is on the
// journal's own file system.
struct KeptRuns {
  std::vector<RunInfo> Runs;
  std::vector<std::uint64_t> Usage;
  std::vector<bool> Gone;  // dropped, or found held by another process when it had to go
  std::uint64_t Total = 0;
  std::size_t Remaining = 0;
  std::vector<std::string> Headerless;  // folders of the root without a readable header
  std::vector<std::string> KeptDamaged;  // runs the limits would drop, kept as damaged
};

KeptRuns ScanRuns(const std::string& root) {
  KeptRuns kept;
  std::vector<ListedRun> listed = ListWithUsage(WithSlash(root), true, &kept.Headerless);
  std::reverse(listed.begin(), listed.end());  // oldest first
  for (ListedRun& run : listed) {
    kept.Runs.push_back(std::move(run.Info));
    kept.Usage.push_back(run.Usage);
    kept.Total += run.Usage;
  }
  kept.Gone.assign(kept.Runs.size(), false);
  kept.Remaining = kept.Runs.size();
  return kept;
}

// One pass over the runs, oldest first, dropping each that the limits say must go;
// `growing` bytes are held by the run being made beyond what the scan saw of it.
// `vanishing`: runs of the scan that may still go by themselves (the run being made, while
// it has recorded no file: it leaves no folder then), not counted against the count.
void DropRuns(int rootFd, KeptRuns& kept, const RetentionLimits& limits, const std::string& keepId,
              std::int64_t nowNs, std::uint64_t growing, std::size_t vanishing, DroppedFiles files,
              std::vector<std::string>& dropped) {
  auto overBudget = [&] {
    const std::uint64_t total = kept.Total + growing;
    if (total > limits.MaxBytes) return true;
    struct statvfs space;
    if (total == 0 || fstatvfs(rootFd, &space) != 0) return false;
    const double free = static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize);
    return static_cast<double>(total) > free * limits.FreeSpaceShare;
  };
  for (std::size_t i = 0; i < kept.Runs.size(); ++i) {
    const RunInfo& run = kept.Runs[i];
    if (run.Id == keepId || kept.Gone[i]) continue;
    const bool old =
        limits.MaxAgeDays >= 0 && nowNs - run.Header.StartedNs > limits.MaxAgeDays * kNsPerDay;
    // A run killed before it recorded a file can never be undone: it goes at once.
    const bool empty = run.FilesChanged == 0;
    const std::size_t remaining = kept.Remaining - std::min(kept.Remaining, vanishing);
    if (!old && !empty && remaining <= limits.MaxRuns && !overBudget()) continue;
    if (run.Damaged()) {
      // What cannot be read in full may be all that is left of the originals: it stays,
      // and the front end says so.
      if (std::find(kept.KeptDamaged.begin(), kept.KeptDamaged.end(), run.Id) ==
          kept.KeptDamaged.end()) {
        kept.KeptDamaged.push_back(run.Id);
      }
      continue;
    }
    // Another process's live run, or an undo going on in it, is left as it is.
    const int folderFd =
        openat(rootFd, run.Id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) continue;
    // Nor a folder that is not the journal's own to remove: hidden, it would stay.
    if (!OwnFolder(rootFd, folderFd) || flock(folderFd, LOCK_EX | LOCK_NB) != 0) {
      close(folderFd);
      continue;
    }
    if (empty && !old) {
      // The scan may be older than the run: another process's run, live then (and held),
      // may have recorded its files since. Looked at again now that it is held here.
      std::vector<JournalEntry> entries;
      const bool read = ReadEntries(run.Folder, entries);
      if (!read || !entries.empty()) {
        close(folderFd);
        if (!read) continue;  // it cannot be told: left as it is
        kept.Runs[i].FilesChanged = entries.size();
        --i;  // once more, as a run with files
        continue;
      }
    }
    // Hidden first, in one rename made durable before any of its files goes: no one
    // lists a run half removed, not even after a crash (a rename that did not reach the
    // disk gives back the run whole).
    const std::string hidden = kDropPrefix + run.Id;
    if (renameat(rootFd, run.Id.c_str(), rootFd, hidden.c_str()) != 0) {
      close(folderFd);
      continue;
    }
    if (fsync(rootFd) != 0) {
      // It cannot be told whether the rename is on the disk: the run is given back.
      renameat(rootFd, hidden.c_str(), rootFd, run.Id.c_str());
      close(folderFd);
      continue;
    }
    close(folderFd);
    if (files == DroppedFiles::RemovedNow) RemoveFolder(rootFd, hidden);
    kept.Gone[i] = true;
    kept.Total -= kept.Usage[i];
    --kept.Remaining;
    dropped.push_back(run.Id);
  }
}

// Leftovers of drops that a crash interrupted, of runs killed while their folder was
// being made by older builds (".new-"), and of runs killed before their first flush
// (`headerless`, from the scan: a run folder whose header is missing or cut off). None
// is held by a process or was made in the last minute: not a run starting now.
void RemoveLeftovers(int rootFd, const std::string& root, std::int64_t nowNs,
                     const std::vector<std::string>& headerless, DroppedFiles files) {
  auto abandoned = [&](const char* name) {
    const int folderFd = openat(rootFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return false;
    struct stat info;
    const bool gone = fstat(folderFd, &info) == 0 &&
                      nowNs - Nanoseconds(info.st_mtim) > std::int64_t{60} * 1000000000 &&
                      flock(folderFd, LOCK_EX | LOCK_NB) == 0 &&
                      (name[0] == '.' || HeaderNeverWritten(folderFd));
    close(folderFd);
    return gone;
  };
  std::vector<std::string> leftovers;
  if (DIR* listing = opendir(root.c_str())) {
    while (const dirent* item = readdir(listing)) {
      if (std::strncmp(item->d_name, kDropPrefix, kDropPrefixLength) == 0) {
        // Runs dropped already, whose files a cleaner removes when they are left for later.
        if (files == DroppedFiles::RemovedNow) leftovers.emplace_back(item->d_name);
      } else if (std::strncmp(item->d_name, ".new-", 5) == 0 && abandoned(item->d_name)) {
        leftovers.emplace_back(item->d_name);
      }
    }
    closedir(listing);
  }
  for (const std::string& name : headerless) {
    if (name[0] != '.' && abandoned(name.c_str())) leftovers.push_back(name);
  }
  for (const std::string& name : leftovers) RemoveFolder(rootFd, name);
}

}  // namespace

std::vector<std::string> Prune(const std::string& rootPath, const RetentionLimits& limits,
                               const std::string& keepId, std::int64_t nowNs,
                               std::vector<std::string>* keptDamaged, DroppedFiles files) {
  const std::string root = WithSlash(rootPath);
  std::vector<std::string> dropped;
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return dropped;
  KeptRuns kept = ScanRuns(root);
  DropRuns(rootFd, kept, limits, keepId, nowNs, 0, 0, files, dropped);
  RemoveLeftovers(rootFd, root, nowNs, kept.Headerless, files);
  if (keptDamaged != nullptr) *keptDamaged = kept.KeptDamaged;
  if (!dropped.empty()) fsync(rootFd);
  close(rootFd);
  return dropped;
}

PruneAlongside::PruneAlongside(const std::string& root, const RetentionLimits& limits,
                               const RunJournal& journal, DroppedFiles files)
    : root_(WithSlash(root)), limits_(limits), journal_(journal), files_(files) {
  // The drops hold a few descriptors while the run works; under a low limit those are
  // the run's (its jobs are counted by what is free), and everything waits for the end.
  struct rlimit descriptors;
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_max != RLIM_INFINITY &&
      descriptors.rlim_max < kDescriptorsForDrops) {
    return;
  }
  try {
    thread_ = std::thread(&PruneAlongside::Serve, this);
  } catch (const std::system_error&) {
    // No thread to be had: everything is left to the Prune at the end.
  }
}

PruneAlongside::~PruneAlongside() {
  Stop();
}

std::vector<std::string> PruneAlongside::Stop() {
  {
    MutexLock hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  MutexLock hold(lock_);
  return dropped_;
}

bool PruneAlongside::Finish(std::vector<std::string>& dropped) {
  {
    MutexLock hold(lock_);
    finishing_ = !stopping_;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  MutexLock hold(lock_);
  dropped = dropped_;
  return finished_;
}

void PruneAlongside::Serve() {
  const int rootFd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return;
  try {
    KeptRuns kept = ScanRuns(root_);
    // What the scan saw of the run being made (its header) is in its usage already; the
    // originals it keeps from now on are counted as the journal keeps them.
    const std::uint64_t seen = journal_.KeptBytes();
    MutexLock hold(lock_);
    for (;;) {
      // Asked before this pass began: the pass sees the run's end (its journal closed).
      const bool last = finishing_;
      if (stopping_ && !last) break;
      hold.Unlock();
      std::vector<std::string> dropped;
      const std::uint64_t growing = journal_.KeptBytes() - seen;
      bool listed = false;  // the run being made, by the scan
      for (const RunInfo& run : kept.Runs) listed = listed || run.Id == journal_.Id();
      const std::size_t vanishing = listed && journal_.EntryCount() == 0 ? 1 : 0;
      DropRuns(rootFd, kept, limits_, journal_.Id(), WallClockNs(), growing, vanishing, files_,
               dropped);
      if (last) RemoveLeftovers(rootFd, root_, WallClockNs(), kept.Headerless, files_);
      hold.Lock();
      dropped_.insert(dropped_.end(), dropped.begin(), dropped.end());
      keptDamaged_ = kept.KeptDamaged;
      if (last) {
        // That was the Prune of the run's end, on this scan instead of a second one.
        finished_ = true;
        break;
      }
      hold.WaitFor(wake_, std::chrono::milliseconds(100));
    }
  } catch (const std::bad_alloc&) {
    // Left to the Prune at the end, which has the same limits.
  }
  bool dropped = false;
  {
    MutexLock hold(lock_);
    dropped = !dropped_.empty();
  }
  // Only drops changed the root (the run's end waits for this flush).
  if (dropped) fsync(rootFd);
  close(rootFd);
}

bool DroppedRunsWaiting(const std::string& rootPath) {
  DIR* listing = opendir(WithSlash(rootPath).c_str());
  if (listing == nullptr) return false;
  bool waiting = false;
  while (const dirent* item = readdir(listing)) {
    if (std::strncmp(item->d_name, kDropPrefix, kDropPrefixLength) == 0) {
      waiting = true;
      break;
    }
  }
  closedir(listing);
  return waiting;
}

CleanEnd RemoveDroppedRuns(const std::string& rootPath, const CleanOptions& options) {
  const std::string root = WithSlash(rootPath);
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return CleanEnd::NoRoot;
  const auto stopped = [&] {
    return options.Stop != nullptr && options.Stop->load(std::memory_order_relaxed);
  };
  // The root's lock is the cleaners' alone (a run and an undo lock their own folders):
  // neither waits for a cleaner, nor a cleaner for them.
  if (flock(rootFd, LOCK_EX | LOCK_NB) != 0) {
    bool held = false;
    if (options.WaitTurn && options.Stop == nullptr) {
      while (!(held = flock(rootFd, LOCK_EX) == 0) && errno == EINTR) {
      }
    } else if (options.WaitTurn) {
      while (!stopped() && !(held = flock(rootFd, LOCK_EX | LOCK_NB) == 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!held) {
      close(rootFd);
      return stopped() ? CleanEnd::Stopped : CleanEnd::OtherCleaner;
    }
  }
  // Runs dropped while this one works are taken too; a folder that keeps what is not the
  // journal's own is looked at once.
  std::unordered_set<std::string> tried;
  CleanEnd end = CleanEnd::Done;
  for (bool more = true; more && end == CleanEnd::Done;) {
    more = false;
    std::vector<std::string> names;
    if (DIR* listing = opendir(root.c_str())) {
      while (const dirent* item = readdir(listing)) {
        if (std::strncmp(item->d_name, kDropPrefix, kDropPrefixLength) == 0 &&
            tried.insert(item->d_name).second) {
          names.emplace_back(item->d_name);
        }
      }
      closedir(listing);
    }
    for (const std::string& name : names) {
      more = true;
      // A folder held is being removed by a cleaner that did not take the root's lock
      // (an older build's run end); it is left to it.
      const int folderFd =
          openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folderFd < 0) continue;
      const bool mine = flock(folderFd, LOCK_EX | LOCK_NB) == 0;
      if (mine && !RemoveFolder(rootFd, name, options.Stop, options.Parallel)) {
        end = CleanEnd::Stopped;
      }
      close(folderFd);
      if (end != CleanEnd::Done) break;
    }
  }
  fsync(rootFd);
  close(rootFd);  // the lock goes with it
  return end;
}

}  // namespace quillfen
