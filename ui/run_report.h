// What the main window tells about a run: the status line while it goes on, the summary
// when it ends, and the one warning about the files that could not be changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/translatable.h"
#include "engine/run.h"
#include "engine/run_sink.h"
#include "engine/journal/undo.h"

namespace quillfen {

class TDialog;
class TListBox;

// 12345 -> "12,345".
std::string FormatCount(std::uint64_t count);

// "1,234 files searched, 5 with hits - searching /data/docs/".
std::string ProgressText(const std::string& directory, const RunProgress& progress);
// Once every file is done and the run's undo journal is being finished (its summary
// written, older runs dropped as its limits say, which can take seconds):
// "1,234 files searched, 5 with hits - finishing the undo journal".
std::string FinishingJournalText(const RunProgress& progress);

// "12,345 files searched, 56 with hits, 2 not changed, 1.3 s", with "Stopped: " before
// it when the run was stopped; "56 with hits, 3 of them binary" when binary files were
// changed, and ", 4 binary files passed over" after the hits when a run passed those over.
std::string SummaryText(const RunProgress& progress, std::uint64_t failed,
                        std::chrono::duration<double> elapsed, bool stopped);

// The files that failed, first twenty in the order they failed, then a count of the rest.
inline constexpr std::size_t kFailuresShown = 20;
std::string FailureText(const std::vector<std::pair<std::string, std::string>>& failures,
                        std::uint64_t failedCount, bool onlyFinding);

// The work files of dead runs that a run removed, first twenty (the lines the CLI
// prints), then a count of the rest; after the failures in the end-of-run warning.
std::string LeftoversText(const std::vector<std::string>& removed, std::uint64_t removedCount);

// What follows a replace run's summary while the run can be taken back.
inline constexpr char kUndoHint[] = TR_NOOP(". Ctrl+Z undoes this run.");  // a message id

// The status line after an undo from the window: "Undo: 12 files restored, 1 left
// alone." and the like for each way an undo ends.
std::string UndoSummaryText(const UndoResult& result);

// The files an undo left alone (or failed), with why: first twenty, then a count of the
// rest, as the warning at a run's end.
std::string LeftAloneText(const std::vector<LeftAloneFile>& files);

// The files of a later run that keep this one from being undone, first twenty.
std::string LaterRunConflictText(const std::vector<std::string>& files);

// The main dialog's sink: lists the files with hits (queued, and put into the list a
// few times a second), pumps and repaints the window, keeps the status line, and collects the
// failures for the end of the run.
class MainDialogSink : public RunSink {
 public:
  MainDialogSink(TDialog& dialog, TListBox& resultList);

  void FileListed(const std::string& path) override;
  // The same for many, in the order they came (what a walk on another thread found).
  void FilesListed(std::vector<std::string>&& paths);
  void FileFailed(const std::string& path, const std::string& reason) override;
  void LeftoverRemoved(const std::string& path) override;
  void DirectoryEntered(const std::string& path) override;
  void Pump() override;
  void Repaint() override;

  // Lists what is still queued: the run has ended.
  void Finish();
  // The walk has ended: what is queued goes in turn after turn, without waiting for more.
  void WalkEnded() { walkEnded_ = true; }
  // Every file is done, the journal is being finished: the status line says so.
  void FinishingJournal();
  // Files wait to be listed that should go in without a rest: the last turn could not put
  // them all in, or the walk has ended. The caller should come back at once.
  bool HasBacklog() const;

  // The run's counters, for the status line (the context's, once it exists).
  void WatchProgress(const SharedProgress* progress) { progress_ = progress; }

  const std::vector<std::pair<std::string, std::string>>& Failures() const { return failures_; }
  std::uint64_t FailedCount() const { return failedCount_; }
  const std::vector<std::string>& Leftovers() const { return leftovers_; }
  std::uint64_t LeftoverCount() const { return leftoverCount_; }

 private:
  void UpdateStatus(bool force);
  // Puts the queued files into the list: all of them when `now`; else a turn's worth,
  // at most every few tens of milliseconds unless files wait from the last turn.
  void ShowListed(bool now);

  TDialog& dialog_;
  TListBox& resultList_;
  const SharedProgress* progress_ = nullptr;
  std::string directory_;
  bool finishingJournal_ = false;
  std::vector<std::pair<std::string, std::string>> failures_;
  std::uint64_t failedCount_ = 0;
  std::vector<std::string> leftovers_;
  std::uint64_t leftoverCount_ = 0;
  std::chrono::steady_clock::time_point nextStatus_;
  std::chrono::steady_clock::time_point nextListing_;
  bool backlog_ = false;  // the last turn left files queued
  bool walkEnded_ = false;
};

// The sink of a run that walks on a thread of its own: it keeps what the walk reports
// until the window's thread hands it to the window's sink. The window then answers
// while the walk reads, rewrites and waits for the disk, and the run takes about as long
// as the walk alone, where listing and drawing would otherwise add to it.
class WalkSink : public RunSink {
 public:
  // On the walk's threads.
  void FileListed(const std::string& path) override;
  void FileFailed(const std::string& path, const std::string& reason) override;
  void LeftoverRemoved(const std::string& path) override;
  void DirectoryEntered(const std::string& path) override;

  // On the window's thread: gives `to` what came since the last call, in the order it
  // came (the last directory entered only: with several jobs in several directories at
  // once, the one any of them entered last, so the status line follows the walk's front).
  void HandTo(MainDialogSink& to);

 private:
  std::mutex mutex_;
  std::vector<std::string> listed_;
  std::vector<std::pair<std::string, std::string>> failed_;
  std::vector<std::string> leftovers_;
  std::string directory_;  // empty: none entered since the last HandTo
};

}  // namespace quillfen
