// The run journal: what a replace run changed, and the originals it replaced, kept so
// that the run can be taken back later (see engine/journal/undo.h).
//
// Layout. The journal's root (by default $XDG_STATE_HOME/quillfen/runs/) holds one
// folder per run, named by a sortable id ("20261222T101500.123456-4242"), mode 0700:
//   header    when the run began, its start directory, find and replace texts, filter
//             and no-recurse choice; written as the folder is made, and made durable
//             (with the folder's own entry in the root) by the run's first flush, before
//             any file is renamed: a folder whose header is missing or cut off (a power
//             cut before that flush) holds nothing to undo, and goes as a leftover;
//   entries   one record per file the run changed: its path, the name of the kept
//             original in this folder, the identity of the original and of the file the
//             run put in its place; appended as the run goes, made durable in batches;
//   <n>.orig  the kept originals: the original inode itself (a hard link) where the
//             journal shares the file's file system, else a copy, whose holes stay holes;
//             names of one original (its hard links) that the run changed share one
//             copy, under a kept name for each entry;
//   restores  written by an undo: the identity of each file it puts back by a copy (or
//             as one more link to another name of its original that is back), and the
//             work name it comes from, made durable before that name is made;
//   undone    the marker of a run taken back;
//   .summary  written at the run's end and after an undo: the whole entries and the
//             space of the folder, so that listing and retention need not read every
//             entry nor look at every kept original; believed only while the folder's
//             and the entries' times and size are as it records (else the folder is
//             scanned, as one of a journal that had none).
// Records are length-prefixed bytes with a checksum: paths and texts may hold any byte
// but NUL, newlines included, and a record torn by a crash is recognised and ignored.
//
// Order of a commit, per file (the commit stage calls these):
//   KeepOriginal (once the work file is complete) -> the check that the file did not
//   change since it was opened (its reference taken after this step, which moves the
//   original's change time) -> Record -> per batch: MakeDurable -> rename -> ...
// A file's entry is durable before its rename, so after a crash the journal knows
// every file the run changed; an entry whose rename never happened names the
// original still in place, which an undo counts as restored.
//
// A live run holds a lock on its folder: retention and undo pass over it. Errors are
// results (a Failure, engine/fs/failure.h); nothing throws.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/journal_root.h"  // DefaultJournalRoot(), for every user of the journal
#include "base/thread_safety.h"
#include "engine/fs/failure.h"
#include "engine/fs/file_id.h"
#include "engine/run_request.h"

namespace quillfen {

// What tells the file a run put in place from anything that took its name since. The
// change time is left out: the journal's own links and renames move it.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ModifiedNs = 0;  // the modification time, in nanoseconds since the epoch
  std::uint32_t Mode = 0;       // file type and permission bits, as st_mode
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;

  static FileIdentity Of(const struct stat& info);
  bool operator==(const FileIdentity&) const = default;
  // The same file, whatever number its device has now: device numbers are given at
  // mount time (btrfs, a tree mounted after another), so an undo never compares them.
  bool SameFile(const FileIdentity& other) const {
    return Inode == other.Inode && Size == other.Size && ModifiedNs == other.ModifiedNs &&
           Mode == other.Mode && Owner == other.Owner && Group == other.Group;
  }
};

// What the header keeps of a run.
struct RunHeader {
  std::int64_t StartedNs = 0;  // wall-clock time the run began, in ns since the epoch
  std::string StartDirectory;
  std::string FindText;
  std::string ReplaceText;
  std::string FileFilter;
  bool NoRecurse = false;
  // RunRequest's switches of what the walk passes over; false in headers written before
  // they were recorded.
  bool RespectGitignore = false;
  bool SkipBinary = false;
  // How the find text was matched (exact in a header of a run before these options).
  MatchOptions Match;

  static RunHeader Of(const RunRequest& request, std::int64_t startedNs);
};

// One file the run changed.
struct JournalEntry {
  std::string Path;      // as the walk named it (the start directory + relative path)
  std::string KeptName;  // the kept original, in the run's folder
  bool KeptByLink = false;
  FileIdentity Original;  // the file as it was opened for reading
  FileIdentity Placed;    // the work file that took the original's name
  // The kept copy, where the original was copied (recorded since undo checks it; older
  // entries of copies have none).
  bool KeptKnown = false;
  FileIdentity Kept;
};

// The limits on what the journal keeps, applied at the end of each run.
struct RetentionLimits {
  std::int64_t MaxAgeDays = 30;
  std::size_t MaxRuns = 20;
  // The kept originals of all runs (all on the journal's file system: a hard link lives
  // there too) stay below this share of its free space, and below MaxBytes.
  double FreeSpaceShare = 0.10;
  std::uint64_t MaxBytes = std::uint64_t{4} << 30;
};

// Whether a run could be journaled under `root` now (the folder can be made and written,
// the file system has room); no failure, or the one that tells why not (an errno). Front
// ends call it before asking to confirm a replace, and warn with UndoUnavailableText
// (frontend/texts.h) when it fails.
Failure JournalAvailable(const std::string& root);

// The outcome of keeping one original.
struct KeptOriginal {
  Failure Error;            // none, or why the original could not be kept (fail the file)
  std::string KeptName;     // its name in the run's folder
  bool ByLink = false;      // the original inode itself (else a copy)
  std::uint64_t Bytes = 0;  // the space it holds (its blocks)
  FileIdentity Copy;        // a copy as it was made complete
};

// The journal of the run being made. Thread-safe: jobs may keep originals at once.
class RunJournal {
 public:
  // Makes the run's folder under `root` (made if missing) with its header, and locks it
  // for the run's life. On failure `failure` is set and the result is null: the run can go
  // on, but cannot be undone. The header and the folder are made durable by the first
  // MakeDurable (or the first round of DurableTargets), with the first files' entries:
  // before any file is renamed, and not before the run has begun.
  static std::unique_ptr<RunJournal> Start(const std::string& root, const RunHeader& header,
                                           Failure& failure);
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  const std::string& Id() const { return id_; }
  const std::string& Folder() const { return folder_; }  // ends with '/'
  int FolderFd() const { return folderFd_; }             // for syncfs by the commit stage
  dev_t Device() const { return device_; }               // the journal's file system

  // Keeps the original of `name` in the directory `directoryFd`: the inode open as
  // `openedFd` (`opened` its fstat) is linked into the run's folder, or copied when the
  // journal is on another file system or the link is refused. A copy keeps the mode,
  // owner (where allowed), extended attributes and times; its data is made durable by
  // the next MakeDurable. Nothing is left behind on failure.
  KeptOriginal KeepOriginal(int directoryFd, const char* name, int openedFd,
                            const struct stat& opened);

  // Appends the entry of a file whose original was kept: `opened` is the original as
  // opened, `workFile` the fstat of its complete work file (taken after its last write
  // and mode change). Not durable before the next MakeDurable. None or the failure (then
  // the file must not be renamed; the kept original is removed).
  Failure Record(const std::string& path, const KeptOriginal& kept, const struct stat& opened,
                 const struct stat& workFile);

  // Gives up a kept original whose file will not be renamed: the check after
  // KeepOriginal found the file changed, or a later step of its commit failed. An entry
  // already recorded is withdrawn, so that the run and its undo count only the files it
  // changed.
  void Forget(const KeptOriginal& kept);

  // Makes every kept copy and entry so far durable: fsync of the copies, of the entries
  // file and of the folder. Call before renaming the files recorded since the last call.
  // On failure none of those files may be renamed: their entries are dropped, and the
  // journal takes no more entries (every later file fails).
  Failure MakeDurable();
  // The same in two steps, for a commit stage that flushes many descriptors together:
  // DurableTargets appends the descriptors whose fsync makes every copy and entry so far
  // durable (false, with nothing appended, while kept copies wait: MakeDurable then);
  // once they were flushed, TargetsFlushed(0 or the errno of a failed flush) completes
  // it and returns as MakeDurable would. Entries recorded between the two steps wait for
  // the next round.
  bool DurableTargets(std::vector<int>& fds);
  Failure TargetsFlushed(int error);

  std::size_t EntryCount() const;
  // The space of the originals kept so far (their blocks), for the limits of the journal.
  std::uint64_t KeptBytes() const { return keptBytes_.load(std::memory_order_relaxed); }

  // Ends the run's use of its journal: the lock is released. A run that recorded no file leaves no
  // folder (there is nothing to undo).
  void Close();

 private:
  RunJournal() = default;
  // the header and the root's entry of the folder flushed
  int StartDurableLocked() QF_REQUIRES(lock_);
  void StartWasMadeDurableLocked() QF_REQUIRES(lock_);
  int AppendLocked(const std::string& record) QF_REQUIRES(lock_);
  int SyncCopiesLocked() QF_REQUIRES(lock_);
  void DropUndurableLocked() QF_REQUIRES(lock_);
  // The kept copy of the inode `opened` whose other names may follow, while it is as it
  // was copied; "" when there is none.
  std::string SharedCopyOf(const struct stat& opened) QF_EXCLUDES(lock_);

  // lock_ guards the entries file and what is known of it, the header until it is
  // durable, the copies waiting for their flush and the record of kept names: every job
  // of the run keeps and records its originals through it. The file work of keeping one
  // (a link, a copy) runs with it released; a flush of the whole journal (MakeDurable,
  // SyncCopiesLocked) holds it. Nothing else is taken while it is held.
  mutable Mutex lock_;
  // Set by Start before the journal is shared and cleared by Close (holding lock_) after
  // the run's last use of them: read without the lock meanwhile.
  std::string root_;
  std::string id_;
  std::string folder_;
  int rootFd_ = -1;
  int folderFd_ = -1;
  dev_t device_ = 0;
  int headerFd_ QF_GUARDED_BY(lock_) = -1;
  // the header and the folder's entry in the root are on disk
  bool startDurable_ QF_GUARDED_BY(lock_) = false;
  bool targetStart_ QF_GUARDED_BY(lock_) = false;  // DurableTargets gave them to the round
  int entriesFd_ QF_GUARDED_BY(lock_) = -1;
  std::uint64_t nextKept_ QF_GUARDED_BY(lock_) = 1;
  std::size_t entries_ QF_GUARDED_BY(lock_) = 0;
  off_t entriesLength_ QF_GUARDED_BY(lock_) = 0;  // the end of the last whole record
  off_t durableLength_ QF_GUARDED_BY(lock_) = 0;  // the end of the records made durable
  std::size_t durableEntries_ QF_GUARDED_BY(lock_) = 0;
  off_t targetLength_ QF_GUARDED_BY(lock_) = 0;  // what DurableTargets covers
  std::size_t targetEntries_ QF_GUARDED_BY(lock_) = 0;
  // a torn record could not be cut off: no more entries
  bool broken_ QF_GUARDED_BY(lock_) = false;
  std::vector<int> pendingCopies_ QF_GUARDED_BY(lock_);
  // kept names with an entry, until Forget
  std::unordered_set<std::string> recorded_ QF_GUARDED_BY(lock_);
  std::size_t withdrawn_ QF_GUARDED_BY(lock_) = 0;  // entries withdrawn by Forget
  std::atomic<std::uint64_t> keptBytes_{0};
  // The copies of originals with more than one name, by the original's device and inode.
  struct SharedCopy {
    std::string KeptName;
    FileIdentity Original;  // as it was copied
    FileIdentity Copy;
  };
  std::unordered_map<FileId, SharedCopy, FileIdHash> copies_ QF_GUARDED_BY(lock_);
};

// A run as the journal holds it.
struct RunInfo {
  std::string Id;
  std::string Folder;  // ends with '/'
  RunHeader Header;
  std::size_t FilesChanged = 0;  // the whole entries of the run
  bool Undone = false;
  // Files an undo is done with, of a run not wholly undone yet (partly undone: an undo
  // was stopped, or could not put back some files, which a later one tries again).
  std::size_t FilesDone = 0;
  // What cannot be believed of its journal. Such a run is never dropped by the limits
  // (what it holds may be all there is of the originals), nor undone as the latest run.
  bool HeaderDamaged = false;     // missing or damaged, though entries or originals are there
  std::size_t DamagedRecord = 0;  // 0, or the first damaged record of its entries (from 1)
  Failure EntriesError;           // none, or why its entries cannot be read at all
  bool Damaged() const { return HeaderDamaged || DamagedRecord != 0 || EntriesError; }
};

// What could not be read of a run's entries.
struct EntriesDamage {
  Failure Error;                     // none could be read (an errno, NotJournalFile)
  std::size_t DamagedRecord = 0;     // 0, or the first record (from 1) that is damaged
  std::vector<JournalEntry> Beyond;  // the whole entries found after the damage
  bool Damaged() const { return Error || DamagedRecord != 0; }
};

// The runs under `root`, newest first. A folder that is not a run's is passed over.
std::vector<RunInfo> ListRuns(const std::string& root);

// The entries of a run, in the order they were recorded; a torn last record is dropped.
// False when the entries cannot be read at all (a missing file is no entries: true).
bool ReadEntries(const std::string& folder, std::vector<JournalEntry>& entries);
// The same, and false when they cannot be read whole: a record that is damaged before
// the end (a crash tears only the last one) or does not decode, or a file that cannot be
// read; `entries` then holds those before the damage.
bool ReadEntries(const std::string& folder, std::vector<JournalEntry>& entries,
                 EntriesDamage& damage);

// Drops older runs as `limits` say, oldest first, and runs that hold no entry (killed
// before their first); never `keepId` (the run being made) nor a run another process
// holds (running, or being undone). Also clears what killed runs and drops left. `nowNs`:
// the wall clock, in ns since the epoch. Returns the ids dropped.
// A run whose journal cannot be read in full (see RunInfo::Damaged) is never dropped:
// those the limits would have dropped go to `keptDamaged`, for the front end to tell.
//
// A run is dropped by one rename of its folder to a hidden name (".drop-<id>"), made
// durable before any of its files goes: from then on neither listing nor undo sees it,
// and after a crash at any moment it is either listed whole or hidden whole. Its kept
// files are removed at once (DroppedFiles::RemovedNow) or left for RemoveDroppedRuns
// (DroppedFiles::Later), so that a front end removes them after its run has ended.
enum class DroppedFiles { RemovedNow, Later };
std::vector<std::string> Prune(const std::string& root, const RetentionLimits& limits,
                               const std::string& keepId, std::int64_t nowNs,
                               std::vector<std::string>* keptDamaged = nullptr,
                               DroppedFiles files = DroppedFiles::RemovedNow);

// Whether runs dropped under `root` wait for their kept files to be removed.
bool DroppedRunsWaiting(const std::string& root);

struct CleanOptions {
  // Once found set, no further file is removed (the rest waits for a later cleaner).
  const std::atomic<bool>* Stop = nullptr;
  // Another cleaner at work under the root is waited for (polling Stop, when given),
  // instead of leaving the work to it: it may have looked at the root before this
  // cleaner's runs were dropped.
  bool WaitTurn = false;
  // Several threads unlink side by side (not in a process forked from one with threads).
  bool Parallel = false;
};

enum class CleanEnd {
  Done,          // every dropped run that is the journal's own is gone
  Stopped,       // Stop was set
  OtherCleaner,  // another cleaner is at work (and WaitTurn was not asked)
  NoRoot,        // the root cannot be opened
};

// Removes the kept files of the runs dropped under `root`, and their folders. Only what
// the journal itself makes is removed: a hidden folder of this user (or of the root's
// owner) on the journal's own file system, never followed through a link, and in it
// only the plain files a run's folder holds (its header, entries, restores and markers, its summary, "<n>.orig");
// anything else stays, and with it the folder. One cleaner at a time works under a root
// (a lock on the root's folder): what a cleaner that was killed left, the next one finishes.
CleanEnd RemoveDroppedRuns(const std::string& root, const CleanOptions& options = {});

// Drops, while a run is being made, the older runs that the Prune at its end would drop
// anyway: runs beyond the age and the count, and oldest first while the kept originals,
// those the run has kept so far included, pass the limits (a run only grows, so what is
// over the limits now is over them at its end too; unless other programs give back room
// meanwhile). So the time that removing thousands of kept originals takes goes by while
// the run works, not after it. Never `journal`'s own run nor a run another process holds.
class PruneAlongside {
 public:
  PruneAlongside(const std::string& root, const RetentionLimits& limits, const RunJournal& journal,
                 DroppedFiles files = DroppedFiles::RemovedNow);
  ~PruneAlongside();  // as Stop
  PruneAlongside(const PruneAlongside&) = delete;
  PruneAlongside& operator=(const PruneAlongside&) = delete;

  // Ends the drops (a run being removed is removed whole first); the ids dropped.
  std::vector<std::string> Stop();
  // Once the run's journal is closed: one last pass, which is the Prune of the run's end
  // made on the scan this one took at the start (a second scan of every run costs as
  // much as a short run itself), leftovers included. True when it was made; else
  // (no thread, no memory, stopped already) the caller calls Prune. `dropped`: the ids
  // dropped in all.
  bool Finish(std::vector<std::string>& dropped);
  // After Finish: the runs the limits would have dropped, kept because their journal
  // cannot be read in full.
  std::vector<std::string> KeptDamaged() QF_EXCLUDES(lock_) {
    MutexLock hold(lock_);
    return keptDamaged_;
  }

 private:
  void Serve() QF_EXCLUDES(lock_);

  std::string root_;
  RetentionLimits limits_;
  const RunJournal& journal_;
  DroppedFiles files_;
  // lock_ guards what the drops' thread and the run's thread tell each other: the asks
  // to stop and to finish, and what was dropped. The thread drops with it released;
  // nothing else is taken while it is held.
  Mutex lock_;
  std::condition_variable wake_;
  bool stopping_ QF_GUARDED_BY(lock_) = false;
  bool finishing_ QF_GUARDED_BY(lock_) = false;  // the last pass is asked for (Finish)
  bool finished_ QF_GUARDED_BY(lock_) = false;   // and was made
  std::vector<std::string> dropped_ QF_GUARDED_BY(lock_);
  std::vector<std::string> keptDamaged_ QF_GUARDED_BY(lock_);
  std::thread thread_;
};

// The wall clock in ns since the epoch.
std::int64_t WallClockNs();

}  // namespace quillfen
