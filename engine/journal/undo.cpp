#include "engine/journal/undo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/fs/file_copy.h"
#include "engine/fs/file_io.h"
#include "engine/fs/flush.h"
#include "engine/fs/unlink.h"
#include "engine/fs/work_name.h"
#include "engine/journal/journal_records.h"

namespace quillfen {
namespace {

// Files put back between two flushes: the directories of a group are flushed in one
// round (the device merges the cache flushes asked for together), and its files are
// told only after that round.
constexpr std::size_t kGroupFiles = 2048;
constexpr unsigned kRemoverThreads = 8;

// The restores an earlier undo of the run recorded (none when it made none); the failure
// when they cannot be read.
Failure ReadRestores(int folderFd, std::vector<RestoreRecord>& restores) {
  restores.clear();
  std::string data;
  if (Failure failure = ReadJournalFile(folderFd, "restores", data); failure) {
    return failure.IsError(ENOENT) ? Failure() : failure;
  }
  std::vector<std::string> records;
  SplitRecords(data, records);
  for (const std::string& record : records) {
    RestoreRecord restore;
    if (DecodeRestore(record, restore)) restores.push_back(restore);
  }
  return {};
}

// The identity as a key, without the device number (see FileIdentity::SameFile).
std::string KeyOf(const FileIdentity& identity) {
  return std::to_string(identity.Inode) + ':' +
         std::to_string(identity.Size) + ':' + std::to_string(identity.ModifiedNs) + ':' +
         std::to_string(identity.Mode) + ':' + std::to_string(identity.Owner) + ':' +
         std::to_string(identity.Group);
}

// Entries whose originals were one file: the same identity, its device included (the
// entries of one run were all recorded in one boot).
std::string OriginalKey(const FileIdentity& original) {
  return std::to_string(original.Device) + ':' + KeyOf(original);
}

// The files that later runs' undos put back through copies, by the identity of the
// original they stand for: a file the run placed may since have been taken by a later
// run and given back as a copy, a new inode with the same content and attributes.
using Aliases = std::multimap<std::string, FileIdentity>;

Aliases AliasesFromLaterUndos(const std::vector<RunInfo>& newestFirst, std::size_t position) {
  Aliases aliases;
  for (std::size_t later = 0; later < position; ++later) {
    const RunInfo& run = newestFirst[later];
    if (!run.Undone) continue;
    const OwnedFd folder(open(run.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<JournalEntry> entries;
    std::vector<RestoreRecord> restores;
    if (!folder.Open() || !ReadEntries(run.Folder, entries) ||
        ReadRestores(folder.Get(), restores)) {
      continue;
    }
    for (const RestoreRecord& restore : restores) {
      if (restore.Index < entries.size()) {
        aliases.emplace(KeyOf(entries[restore.Index].Original), restore.Restored);
      }
    }
  }
  return aliases;
}

// Whether `current` is the file the run placed, or what later undos made of it.
bool IsPlacedFile(const FileIdentity& current, const FileIdentity& placed, const Aliases& aliases) {
  std::vector<FileIdentity> frontier = {placed};
  for (std::size_t step = 0; step < frontier.size() && step < 1000; ++step) {
    if (frontier[step].SameFile(current)) return true;
    const auto [from, to] = aliases.equal_range(KeyOf(frontier[step]));
    for (auto alias = from; alias != to; ++alias) frontier.push_back(alias->second);
  }
  return false;
}

// One undo of one run: its folder locked for the whole time.
class RunUndo {
 public:
  RunUndo(const RunInfo& run, const UndoOptions& options, UndoResult& result, Aliases aliases)
      : run_(run), options_(options), result_(result), aliases_(std::move(aliases)) {}

  void Run();

 private:
  enum class Outcome { Restored, LeftAlone };

  // A file looked at, waiting for its group's flush before it is told.
  struct Looked {
    std::size_t Index;
    const JournalEntry* Entry;
    bool Restored;
    Failure Why;  // when left alone
    bool Failed;
    int DirectoryFd;  // to flush before the outcome holds (-1: nothing to flush)
    // The kept original to remove once the file is durably back (empty: none): never
    // before, or a crash could keep neither.
    std::string DropKept;
  };
  void RestoreOne(std::size_t index, const JournalEntry& entry);
  void LeaveAlone(const JournalEntry& entry, Failure why, bool failed, int directoryFd = -1) {
    group_.push_back({index_, &entry, false, std::move(why), failed, directoryFd, {}});
  }
  void Restored(const JournalEntry& entry, int directoryFd, std::string dropKept = {}) {
    group_.push_back({index_, &entry, true, {}, false, directoryFd, std::move(dropKept)});
  }
  // Records durably the files of the group this undo is done with.
  void MarkDone();
  // The group's descriptor of `directory` (opened once per group); -1 and errno.
  int DirectoryOfGroup(const std::string& directory);
  // Makes the group's exchanges durable (its directories flushed together), then tells
  // its outcomes in order and closes its descriptors.
  void FlushGroup();
  // Puts `fromName` (in `fromFd`), which must be the file `putting`, at `name` (in
  // `directoryFd`) if the name still holds `placed`; then the file the run placed is
  // removed. The failure (WorkFileTaken when the name holds something else,
  // KeptOriginalChanged when `fromName` no longer holds `putting`), or none.
  Failure Swap(int fromFd, const char* fromName, int directoryFd, const char* name,
               const FileIdentity& placed, const FileIdentity& putting);
  // Whether the kept original of `entry` is still the file the run kept: a regular file
  // (anything else is refused unopened) with the identity its entry recorded. None with
  // `kept` its identity, or the failure (ENOENT, KeptOriginalChanged, another errno).
  Failure CheckKept(const JournalEntry& entry, FileIdentity& kept) const;
  // Appends durably what the undo is about to put at `workName`, before it is there.
  int RecordRestore(std::size_t index, const FileIdentity& restored, const char* workName);
  // Puts back `name` as one more link to another name of its original that is back as one
  // file already (hard-linked names of one original come back as one inode). None, an
  // errno, a failure of Swap, or nullopt when there is none to link to.
  std::optional<Failure> RestoreByLink(std::size_t index, const JournalEntry& entry,
                                       int directoryFd, const char* name,
                                       const FileIdentity& placed);
  Failure RestoreByCopy(std::size_t index, const JournalEntry& entry, int directoryFd,
                        const char* name, const FileIdentity& placed, const FileIdentity& checked);

  const RunInfo& run_;
  const UndoOptions& options_;
  UndoResult& result_;
  Aliases aliases_;
  const std::vector<JournalEntry>* entries_ = nullptr;
  // Entries by OriginalKey, where two or more share one original.
  std::map<std::string, std::vector<std::size_t>> sameOriginal_;
  int folderFd_ = -1;
  int restoresFd_ = -1;
  bool restoresBroken_ = false;  // a torn record could not be cut off
  std::vector<RestoreRecord> restores_;
  bool anyFailed_ = false;
  std::size_t missing_ = 0;  // files whose name or directory is gone
  std::size_t index_ = 0;    // the entry being looked at
  std::set<std::uint64_t> done_;  // entries an earlier undo was done with
  int doneFd_ = -1;
  std::vector<Looked> group_;
  std::map<std::string, int> groupDirectories_;  // path -> descriptor
  std::size_t groupDirectoryLimit_ = kGroupFiles;
  std::unique_ptr<Unlinker> remover_;  // of names in the run's folder
  // A group's directories are flushed side by side, each fsync on a helper of its own
  // (with the caller, up to kFlushThreads at once).
  FlushPool flushers_{kFlushThreads - 1};
};

Failure RunUndo::CheckKept(const JournalEntry& entry, FileIdentity& kept) const {
  const Failure changed(FailureKind::KeptOriginalChanged);
  struct stat info;
  if (fstatat(folderFd_, entry.KeptName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return Failure::Of(errno);
  }
  if (!S_ISREG(info.st_mode)) return changed;
  kept = FileIdentity::Of(info);
  if (entry.KeptByLink) {
    // The original inode itself: as it was opened for the run.
    return kept.SameFile(entry.Original) ? Failure() : changed;
  }
  if (entry.KeptKnown) return kept.SameFile(entry.Kept) ? Failure() : changed;
  // A copy recorded before copies had their identity kept: its size and time.
  return kept.Size == entry.Original.Size && kept.ModifiedNs == entry.Original.ModifiedNs
             ? Failure()
             : changed;
}

Failure RunUndo::Swap(int fromFd, const char* fromName, int directoryFd, const char* name,
                      const FileIdentity& placed, const FileIdentity& putting) {
  // The names are exchanged first and both files checked after: nothing that took
  // either name in between is ever lost or put in place, it is exchanged back. The
  // exchange is made durable with its group (FlushGroup).
  if (renameat2(fromFd, fromName, directoryFd, name, RENAME_EXCHANGE) == 0) {
    struct stat out, in;
    const bool inIsOurs = fstatat(directoryFd, name, &in, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(in.st_mode) && FileIdentity::Of(in).SameFile(putting);
    const bool outIsPlaced = fstatat(fromFd, fromName, &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                             FileIdentity::Of(out).SameFile(placed);
    if (inIsOurs && outIsPlaced) {
      if (fromFd == folderFd_ && remover_) {
        remover_->Remove(fromName);
      } else {
        unlinkat(fromFd, fromName, 0);
      }
      return {};
    }
    renameat2(fromFd, fromName, directoryFd, name, RENAME_EXCHANGE);
    return Failure(inIsOurs ? FailureKind::WorkFileTaken : FailureKind::KeptOriginalChanged);
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Failure::Of(errno);
  // No exchange on this file system: checked just before a plain rename.
  struct stat now, from;
  if (fstatat(fromFd, fromName, &from, AT_SYMLINK_NOFOLLOW) != 0) return Failure::Of(errno);
  if (!S_ISREG(from.st_mode) || !FileIdentity::Of(from).SameFile(putting)) {
    return Failure(FailureKind::KeptOriginalChanged);
  }
  if (fstatat(directoryFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return Failure::Of(errno);
  if (!FileIdentity::Of(now).SameFile(placed)) return Failure(FailureKind::WorkFileTaken);
  if (renameat(fromFd, fromName, directoryFd, name) != 0) return Failure::Of(errno);
  return {};
}

int RunUndo::RecordRestore(std::size_t index, const FileIdentity& restored,
                           const char* workName) {
  if (restoresBroken_) return EIO;
  if (restoresFd_ < 0) {
    restoresFd_ =
        openat(folderFd_, "restores", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (restoresFd_ < 0) return errno;
  }
  const RestoreRecord record{index, restored, workName};
  const std::string framed = Frame(EncodeRestore(record));
  int error = 0;
  struct stat before;
  if (fstat(restoresFd_, &before) != 0) return errno;
  if (!WriteAll(restoresFd_, reinterpret_cast<const unsigned char*>(framed.data()), framed.size(),
                error)) {
    // A torn record would hide every later one: cut off, or no more copies this undo.
    if (ftruncate(restoresFd_, before.st_size) != 0) restoresBroken_ = true;
    return error;
  }
  if (fdatasync(restoresFd_) != 0 || fsync(folderFd_) != 0) {
    restoresBroken_ = true;
    return errno;
  }
  restores_.push_back(record);
  return 0;
}

std::optional<Failure> RunUndo::RestoreByLink(std::size_t index, const JournalEntry& entry,
                                              int directoryFd, const char* name,
                                              const FileIdentity& placed) {
  const auto group = sameOriginal_.find(OriginalKey(entry.Original));
  if (group == sameOriginal_.end()) return std::nullopt;
  for (const std::size_t other : group->second) {
    if (other == index) continue;
    const JournalEntry& sibling = (*entries_)[other];
    // What its name holds when it is back as one file: the original inode itself (never
    // replaced, or put back by an exchange), or a copy an undo put back.
    std::vector<FileIdentity> wanted = {sibling.Original};
    for (const RestoreRecord& restore : restores_) {
      if (restore.Index == other) wanted.push_back(restore.Restored);
    }
    const std::size_t slash = sibling.Path.rfind('/');
    const OwnedFd siblingDirectory(OpenDirectoryByPath(sibling.Path.substr(0, slash + 1)));
    if (!siblingDirectory.Open()) continue;
    // Held by a descriptor that cannot read or write it: what is linked is what was checked.
    const OwnedFd source(openat(siblingDirectory.Get(), sibling.Path.c_str() + slash + 1,
                                O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!source.Open() || fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const FileIdentity found = FileIdentity::Of(info);
    if (std::none_of(wanted.begin(), wanted.end(),
                     [&](const FileIdentity& one) { return one.SameFile(found); })) {
      continue;
    }
    // Known durably before the link takes its work name, like a copy.
    char workName[kWorkNameSize];
    HiddenWorkName(workName);
    if (const int error = RecordRestore(index, found, workName); error != 0) {
      return Failure::Of(error);
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", source.Get());
    int linked = linkat(AT_FDCWD, self, directoryFd, workName, AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
      // No /proc: through the descriptor itself, where this user may.
      linked = linkat(source.Get(), "", directoryFd, workName, AT_EMPTY_PATH);
    }
    if (linked != 0) {
      // Another file system, too many links, links refused: a copy after all.
      if (errno == EXDEV || errno == EMLINK || errno == EPERM || errno == ENOENT ||
          errno == EOPNOTSUPP) {
        return std::nullopt;
      }
      return Failure::Of(errno);
    }
    Failure swapped = Swap(directoryFd, workName, directoryFd, name, placed, found);
    if (swapped) {
      // The link alone is ours to take back; the file it names stays where it is.
      struct stat left;
      if (fstatat(directoryFd, workName, &left, AT_SYMLINK_NOFOLLOW) == 0 &&
          FileIdentity::Of(left).SameFile(found)) {
        unlinkat(directoryFd, workName, 0);
      }
    }
    return swapped;
  }
  return std::nullopt;
}

Failure RunUndo::RestoreByCopy(std::size_t index, const JournalEntry& entry, int directoryFd,
                               const char* name, const FileIdentity& placed,
                               const FileIdentity& checked) {
  // Another name of the same original that is back already: this one is linked to it, so
  // that hard-linked names come back as one file, as an exchange of names gives them back.
  if (std::optional<Failure> linked = RestoreByLink(index, entry, directoryFd, name, placed)) {
    return std::move(*linked);
  }
  // The file checked, and nothing swapped in since: the open neither follows a link nor
  // waits on a FIFO, and what it opened is compared once more.
  const OwnedFd kept(
      openat(folderFd_, entry.KeptName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!kept.Open()) {
    return errno == ELOOP ? Failure(FailureKind::KeptOriginalChanged) : Failure::Of(errno);
  }
  struct stat keptInfo;
  if (fstat(kept.Get(), &keptInfo) != 0) return Failure::Of(errno);
  if (!S_ISREG(keptInfo.st_mode) || !FileIdentity::Of(keptInfo).SameFile(checked)) {
    return Failure(FailureKind::KeptOriginalChanged);
  }
  // The original's owner, group and mode as the journal knows them.
  keptInfo.st_uid = entry.Original.Owner;
  keptInfo.st_gid = entry.Original.Group;
  keptInfo.st_mode = entry.Original.Mode;
  // Made as a run makes its work files: anonymous while it is written where the file
  // system allows (a kill leaves nothing under a name), else under a name that carries
  // this process's mark, which a later run removes once this process is gone.
  WorkFileState work;
  if (const int error = MakeWorkFile(directoryFd, true, 0, 1, work); error != 0) {
    return Failure::Of(error);
  }
  auto fail = [&](Failure failure) {
    if (work.Fd >= 0) close(work.Fd);
    if (work.Named) unlinkat(directoryFd, work.Name, 0);
    return failure;
  };
  if (const int error = CopyFileKeepingAttributes(kept.Get(), keptInfo, work.Fd); error != 0) {
    return fail(Failure::Of(error));
  }
  if (fsync(work.Fd) != 0) return fail(Failure::Of(errno));
  struct stat restored;
  if (fstat(work.Fd, &restored) != 0) return fail(Failure::Of(errno));
  // Known durably before it takes the hidden name it is exchanged from, so that an undo
  // run again knows the copy.
  char workName[kWorkNameSize];
  HiddenWorkName(workName);
  if (const int error = RecordRestore(index, FileIdentity::Of(restored), workName); error != 0) {
    return fail(Failure::Of(error));
  }
  if (const int error = NameWorkFile(directoryFd, work, workName); error != 0) {
    return fail(Failure::Of(error));
  }
  if (const int error = RemoveWorkMark(directoryFd, work); error != 0) {
    return fail(Failure::Of(error));
  }
  const int closed = close(work.Fd);
  work.Fd = -1;
  if (closed != 0) return fail(Failure::Of(errno));
  if (Failure swapped =
          Swap(directoryFd, workName, directoryFd, name, placed, FileIdentity::Of(restored));
      swapped) {
    return fail(std::move(swapped));
  }
  return {};
}

void RunUndo::RestoreOne(std::size_t index, const JournalEntry& entry) {
  const std::size_t slash = entry.Path.rfind('/');
  const std::string directory = entry.Path.substr(0, slash + 1);
  const std::string name = entry.Path.substr(slash + 1);
  const int directoryFd = DirectoryOfGroup(directory);
  if (directoryFd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      // Perhaps not mounted, or moved away for now: a later undo tries again.
      ++missing_;
      LeaveAlone(entry, FailureKind::DirectoryMissing, true);
    } else {
      LeaveAlone(entry, Failure::Of(errno), true);
    }
    return;
  }
  struct stat now;
  if (fstatat(directoryFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      ++missing_;
      LeaveAlone(entry, FailureKind::RemovedSinceRun, false);
    } else {
      LeaveAlone(entry, Failure::Of(errno), true);
    }
    return;
  }
  const FileIdentity current = FileIdentity::Of(now);
  // The run never renamed it (it was stopped or killed in between), or an earlier undo
  // already put it back: the original is in place.
  bool inPlace = current.SameFile(entry.Original);
  for (const RestoreRecord& restore : restores_) {
    if (restore.Index != index) continue;
    if (restore.Restored.SameFile(current)) inPlace = true;
    // What an earlier undo, killed, left under its work name: its copy, or after the
    // exchange the file the run had placed. Nothing else is ever removed.
    struct stat left;
    if (fstatat(directoryFd, restore.WorkName.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
      const FileIdentity leftover = FileIdentity::Of(left);
      if ((leftover.SameFile(restore.Restored) && !current.SameFile(restore.Restored)) ||
          leftover.SameFile(entry.Placed)) {
        unlinkat(directoryFd, restore.WorkName.c_str(), 0);
      }
    }
  }
  if (inPlace) {
    // Perhaps put back by an undo killed before its flush: flushed again with the group.
    Restored(entry, directoryFd, entry.KeptName);
    return;
  }
  if (!IsPlacedFile(current, entry.Placed, aliases_)) {
    LeaveAlone(entry, FailureKind::ChangedSinceRun, false);
    return;
  }
  FileIdentity kept;
  Failure failure = CheckKept(entry, kept);
  bool copied = false;
  if (!failure && entry.KeptByLink) {
    failure = Swap(folderFd_, entry.KeptName.c_str(), directoryFd, name.c_str(), current, kept);
    copied = failure.IsError(EXDEV);
  } else if (!failure) {
    copied = true;
  }
  if (copied) failure = RestoreByCopy(index, entry, directoryFd, name.c_str(), current, kept);
  if (!failure) {
    // An exchange has put the file the run placed under the kept name, and removed it.
    Restored(entry, directoryFd, copied ? entry.KeptName : std::string());
  } else if (failure.Is(FailureKind::WorkFileTaken)) {
    // What took the name was exchanged back: flushed like a restore.
    LeaveAlone(entry, FailureKind::ChangedSinceRun, false, directoryFd);
  } else if (failure.IsError(ENOENT) &&
             faccessat(folderFd_, entry.KeptName.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
    LeaveAlone(entry, FailureKind::KeptOriginalMissing, false);
  } else {
    // A kept original that is not the file the run kept leaves the user's file as the
    // run left it, and counts as not restored until a later undo finds the original back.
    LeaveAlone(entry, std::move(failure), true, directoryFd);
  }
}

int RunUndo::DirectoryOfGroup(const std::string& directory) {
  if (const auto found = groupDirectories_.find(directory); found != groupDirectories_.end()) {
    return found->second;
  }
  if (groupDirectories_.size() >= groupDirectoryLimit_) FlushGroup();
  int fd = OpenDirectoryByPath(directory);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !groupDirectories_.empty()) {
    // Out of descriptors: the group is made durable now, which frees its own.
    FlushGroup();
    fd = OpenDirectoryByPath(directory);
  }
  if (fd < 0) return -1;
  groupDirectories_.emplace(directory, fd);
  return fd;
}

void RunUndo::MarkDone() {
  std::string records;
  for (const Looked& looked : group_) {
    if (looked.Restored || !looked.Failed) records += Frame(EncodeDone(looked.Index));
  }
  if (records.empty()) return;
  if (doneFd_ < 0) {
    doneFd_ = openat(folderFd_, kDoneName, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                     0600);
  }
  // Not durable, the marks are only lost: a later undo looks at those files again and
  // finds them put back, or changed by the user, as now.
  int error = 0;
  if (doneFd_ >= 0 &&
      WriteAll(doneFd_, reinterpret_cast<const unsigned char*>(records.data()), records.size(),
               error)) {
    fdatasync(doneFd_);
  }
}

void RunUndo::FlushGroup() {
  std::vector<int> fds;
  std::map<int, std::size_t> place;  // descriptor -> its place in fds
  for (const Looked& looked : group_) {
    if (looked.DirectoryFd >= 0 && place.emplace(looked.DirectoryFd, fds.size()).second) {
      fds.push_back(looked.DirectoryFd);
    }
  }
  std::vector<int> errors;
  flushers_.FlushAll(fds, errors);
  for (Looked& looked : group_) {
    if (looked.DirectoryFd >= 0) {
      // Back under its name, but perhaps not durably: a later undo finds it in place.
      if (const int error = errors[place.at(looked.DirectoryFd)]; error != 0) {
        looked.Restored = false;
        looked.Why = Failure::Of(error);
        looked.Failed = true;
      }
    }
    if (looked.Restored && !looked.DropKept.empty()) {
      if (remover_) {
        remover_->Remove(looked.DropKept);
      } else {
        unlinkat(folderFd_, looked.DropKept.c_str(), 0);
      }
    }
  }
  MarkDone();
  for (const Looked& looked : group_) {
    if (looked.Restored) {
      result_.Restored.push_back(looked.Entry->Path);
    } else {
      result_.LeftAlone.push_back(
          {looked.Entry->Path, FailureText(looked.Why), looked.Failed, looked.Why});
      if (looked.Failed) anyFailed_ = true;
    }
  }
  group_.clear();
  for (const auto& [path, fd] : groupDirectories_) close(fd);
  groupDirectories_.clear();
}

void RunUndo::Run() {
  result_.RunId = run_.Id;
  const OwnedFd folder(open(run_.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.Open()) {
    result_.Status = UndoStatus::Failed;
    result_.Error = Failure::Of(errno);
    return;
  }
  folderFd_ = folder.Get();
  // The run's own process holds it while it runs; a second undo while this one does.
  if (flock(folderFd_, LOCK_EX | LOCK_NB) != 0) {
    result_.Status = errno == EWOULDBLOCK ? UndoStatus::Busy : UndoStatus::Failed;
    result_.Error = Failure::Of(errno);
    return;
  }
  if (faccessat(folderFd_, "undone", F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    result_.Status = UndoStatus::AlreadyUndone;
    return;
  }
  std::vector<JournalEntry> entries;
  EntriesDamage damage;
  if (!ReadEntries(run_.Folder, entries, damage)) {
    // Never half-believed: what cannot be read may name files that an undo of the rest
    // would leave changed, and a run marked undone would lose their originals.
    result_.Status = UndoStatus::Damaged;
    result_.DamagedRecord = damage.DamagedRecord;
    result_.Error = damage.Error;
    for (const JournalEntry& entry : entries) result_.Named.push_back(entry.Path);
    for (const JournalEntry& entry : damage.Beyond) result_.Named.push_back(entry.Path);
    return;
  }
  if (Failure failure = ReadRestores(folderFd_, restores_); failure) {
    result_.Status = UndoStatus::Failed;
    result_.Error = std::move(failure);
    return;
  }
  // Each group's directories stay open until its flush: at most a quarter of the
  // descriptor limit.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    groupDirectoryLimit_ =
        std::clamp<std::size_t>(static_cast<std::size_t>(files.rlim_cur) / 4, 1, kGroupFiles);
  }
  // The folder's summary no longer holds once a file is put back: gone first, durably, so
  // that a kill at any moment from here leaves a folder that is scanned.
  if (const int error = DropRunSummary(folderFd_); error != 0) {
    result_.Status = UndoStatus::Failed;
    result_.Error = Failure::Of(error);
    result_.Writing = true;
    return;
  }
  // The files the run had placed are removed once their originals are back, on helper
  // threads: removing a file frees its blocks, the larger part of an undo's work, and the
  // undo need not wait for it (a file whose removal a kill cut off is removed by the next
  // undo, which finds the original in place).
  remover_ = std::make_unique<Unlinker>(folderFd_, kRemoverThreads);
  // Later entries first: a file the run reached twice comes back in the reverse order
  // of its changes.
  done_ = ReadDoneFiles(folderFd_);
  entries_ = &entries;
  {
    std::map<std::string, std::vector<std::size_t>> byOriginal;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      byOriginal[OriginalKey(entries[index].Original)].push_back(index);
    }
    for (auto& [key, indices] : byOriginal) {
      if (indices.size() > 1) sameOriginal_.emplace(key, std::move(indices));
    }
  }
  std::size_t looked = 0;  // files this undo looks at: those an earlier one was not done with
  for (std::size_t done = 0; done < entries.size(); ++done) {
    if (options_.Running != nullptr && !options_.Running->load()) {
      result_.Status = UndoStatus::Stopped;
      break;
    }
    const std::size_t index = entries.size() - 1 - done;
    if (done_.count(index) != 0) continue;
    ++looked;
    index_ = index;
    RestoreOne(index, entries[index]);
    // Told as looked at, for a progress display (a window pumps its events there); the
    // result holds the file only once its group is durable.
    if (options_.Progress) options_.Progress(entries[index].Path, done + 1, entries.size());
    if (group_.size() >= kGroupFiles) FlushGroup();
  }
  FlushGroup();
  remover_.reset();  // every placed file removed, while the folder is still open
  if (restoresFd_ >= 0) close(restoresFd_);
  if (doneFd_ >= 0) close(doneFd_);
  if (result_.Status != UndoStatus::Stopped && result_.Restored.empty() &&
      missing_ == looked && looked > 0) {
    // Not one file is where the run left it: its tree is elsewhere for now, and the run
    // stays to be undone once it is back.
    result_.Status = UndoStatus::FilesMissing;
    result_.StartDirectory = run_.Header.StartDirectory;
    WriteRunSummary(folderFd_, entries.size());
    return;
  }
  if (result_.Status == UndoStatus::Stopped || anyFailed_) {
    WriteRunSummary(folderFd_, entries.size());  // what is left of the folder
    return;
  }
  // Marked durably, so that it is never undone twice.
  const int marker = openat(folderFd_, "undone", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (marker < 0 || fsync(marker) != 0 || fsync(folderFd_) != 0) {
    result_.Status = UndoStatus::Failed;
    result_.Error = Failure::Of(errno);
    result_.Writing = true;
  }
  if (marker >= 0) close(marker);
  if (result_.Status != UndoStatus::Failed) {
    // Undone whole: which files were done with no longer matters.
    unlinkat(folderFd_, kDoneName, 0);
    WriteRunSummary(folderFd_, entries.size());
  }
}

// Files of `run` that a later run not undone changed again (by path, or by taking the
// very file `run` put in place).
std::vector<std::string> LaterChanges(const std::vector<RunInfo>& newestFirst,
                                      std::size_t position) {
  std::vector<JournalEntry> mine;
  ReadEntries(newestFirst[position].Folder, mine);
  std::set<std::string> paths;
  std::set<std::string> placed;
  for (const JournalEntry& entry : mine) {
    paths.insert(entry.Path);
    placed.insert(KeyOf(entry.Placed));
  }
  std::set<std::string> conflicts;
  for (std::size_t later = 0; later < position; ++later) {
    if (newestFirst[later].Undone) continue;
    std::vector<JournalEntry> theirs;
    ReadEntries(newestFirst[later].Folder, theirs);
    for (const JournalEntry& entry : theirs) {
      if (paths.count(entry.Path) != 0 || placed.count(KeyOf(entry.Original)) != 0) {
        conflicts.insert(entry.Path);
      }
    }
  }
  return {conflicts.begin(), conflicts.end()};
}

}  // namespace

std::string UndoErrorText(const Failure& error) {
  return FailureText(error ? error : Failure::Of(EIO));
}

const RunInfo* LatestUndoable(const std::vector<RunInfo>& newestFirst) {
  for (const RunInfo& run : newestFirst) {
    // A run killed before it recorded a file has nothing to take back.
    if (!run.Undone && (run.FilesChanged != 0 || run.Damaged())) return &run;
  }
  return nullptr;
}

UndoResult UndoLatest(const std::string& root, const UndoOptions& options) {
  UndoResult result;
  const std::vector<RunInfo> runs = ListRuns(root);
  const RunInfo* run = LatestUndoable(runs);
  if (run == nullptr) {
    result.Status = UndoStatus::NothingToUndo;
    return result;
  }
  if (run->HeaderDamaged) {
    // Which run it was cannot be told from its folder: only by its id, knowingly.
    result.RunId = run->Id;
    result.Status = UndoStatus::Damaged;
    result.HeaderDamaged = true;
    return result;
  }
  const auto position = static_cast<std::size_t>(run - runs.data());
  RunUndo(*run, options, result, AliasesFromLaterUndos(runs, position)).Run();
  return result;
}

UndoResult Undo(const std::string& root, const std::string& id, const UndoOptions& options) {
  UndoResult result;
  result.RunId = id;
  const std::vector<RunInfo> runs = ListRuns(root);
  const auto found =
      std::find_if(runs.begin(), runs.end(), [&](const RunInfo& run) { return run.Id == id; });
  if (found == runs.end()) {
    result.Status = UndoStatus::UnknownRun;
    return result;
  }
  if (found->Undone) {
    result.Status = UndoStatus::AlreadyUndone;
    return result;
  }
  const auto position = static_cast<std::size_t>(found - runs.begin());
  result.Conflicts = LaterChanges(runs, position);
  if (!result.Conflicts.empty()) {
    result.Status = UndoStatus::LaterRunsConflict;
    return result;
  }
  RunUndo(*found, options, result, AliasesFromLaterUndos(runs, position)).Run();
  return result;
}

}  // namespace quillfen
