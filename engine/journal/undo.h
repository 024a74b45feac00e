// Taking a run back from its journal (see engine/journal/run_journal.h).
//
// Each file the run changed is put back only while its name still holds exactly the
// file the run put there (the same device, inode, size, modification time, mode, owner
// and group); anything else is left alone and reported. A kept original on the file's
// own file system goes back in one exchange of names, checked before it is final; a
// copy goes back through a work file in the file's directory, made durable before it
// takes the name. An undo that is stopped or killed can be run again: it reaches the
// same end state, and counts the files it had already put back as restored.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/fs/failure.h"
#include "engine/journal/run_journal.h"

namespace quillfen {

enum class UndoStatus {
  Done,               // every file was looked at (see LeftAlone for those not restored)
  NothingToUndo,      // no run, or every run already undone
  UnknownRun,         // no run has this id
  AlreadyUndone,      // that run was undone before
  LaterRunsConflict,  // a later run not undone changed some of its files (Conflicts)
  Busy,               // the run is still being made, or another undo holds it
  Stopped,            // the stop flag was cleared: the files not reached are as they were
  Failed,             // the run's journal cannot be read (Error)
  // Its journal cannot be read in full (DamagedRecord, HeaderDamaged, Error; Named holds
  // the files it can still name): nothing was restored, and the run is as it was. A run
  // with only its header damaged is undone by its id, never as the latest run.
  Damaged,
  // Every file of the run is missing (its tree moved away or not mounted): nothing was
  // restored, and the undo can be tried again once the files are back.
  FilesMissing,
};

struct LeftAloneFile {
  std::string Path;
  std::string Reason;   // FailureText(Why), for a person
  bool Failed = false;  // an error rather than a change by someone: a later undo retries
  Failure Why{};        // what kept it from being restored
};

struct UndoResult {
  UndoStatus Status = UndoStatus::Done;
  std::string RunId;
  std::vector<std::string> Restored;
  std::vector<LeftAloneFile> LeftAlone;
  std::vector<std::string> Conflicts;  // LaterRunsConflict: the files, sorted
  Failure Error;
  bool Writing = false;            // Failed: in writing to the journal, not in reading it
  std::size_t DamagedRecord = 0;   // Damaged: the first damaged record (from 1), or 0
  bool HeaderDamaged = false;      // Damaged: the header cannot be read
  std::vector<std::string> Named;  // Damaged: the files its journal still names
  std::string StartDirectory;      // FilesMissing: where the run's files were
};

struct UndoOptions {
  // Looked at before each file; cleared, the undo ends after the file in progress.
  const std::atomic<bool>* Running = nullptr;
  // After each file is looked at: its path, the files done so far and the run's total.
  // Files are put back in groups whose directories are flushed together: a file is in
  // the result only once its group is durable.
  std::function<void(const std::string& path, std::size_t done, std::size_t total)> Progress;
};

// The run that UndoLatest takes back, of runs listed newest first: the newest not undone
// that changed a file (a run killed before its first holds nothing to take back), or a
// damaged one in its way (which UndoLatest refuses). Null when there is none.
const RunInfo* LatestUndoable(const std::vector<RunInfo>& newestFirst);

// The text of UndoResult::Error: the system's for an errno, the engine's own for the
// journal's faults (such as a name of the journal that holds no file of this user); an
// I/O error's for none.
std::string UndoErrorText(const Failure& error);

// Takes back the most recent run under `root` not yet undone.
UndoResult UndoLatest(const std::string& root, const UndoOptions& options = {});
// Takes back the run `id`, refused while a later run not undone changed one of its files.
UndoResult Undo(const std::string& root, const std::string& id, const UndoOptions& options = {});

}  // namespace quillfen
