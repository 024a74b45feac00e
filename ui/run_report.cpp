/*
 * Turns a run's counters, failures and undo results into the translated texts a user reads, and
 * feeds a running run's reports into the main window. A walk on threads of its own reports to
 * WalkSink, which gathers under a mutex. HandTo then passes the gathered reports to MainDialogSink
 * on the window's thread. MainDialogSink takes no lock, queues the paths for the list box, and
 * limits by clock how often rows and status line are refreshed. Its flags for the end of the walk
 * and for the journal are never cleared, so one sink serves one run.
 */
#include "ui/run_report.h"

#include <cstdio>
#include <cstring>

#include "frontend/texts.h"
#include "frontend/translation.h"
#include "toolkit/controls.h"
#include "toolkit/services.h"
#include "toolkit/window.h"

namespace quillfen {

// The first group takes the one to three digits left over, so no comma can lead: "1234567" has 7
// digits, 7 % 3 = 1, giving "1", then ",234" and ",567". With 6 digits the remainder is 0 and the
// first group is a full three, "123,456". Zero stays "0".
std::string FormatCount(std::uint64_t count) {
  std::string digits = std::to_string(count);
  std::string out;
  const std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, first);
  for (std::size_t i = first; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits, i, 3);
  }
  return out;
}

namespace {
// "1,234 files searched, 5 with hits", which every status line of a run begins with.
std::string CountsText(const RunProgress& progress) {
  // Two separately translated pieces are joined, because the plural form follows the files
  // searched only; the count of hits has one wording for every number.
  return Fill(TrPlural("%s file searched", "%s files searched", progress.FilesSearched),
              {FormatCount(progress.FilesSearched)}) +
         Fill(Tr(", %s with hits"), {FormatCount(progress.FilesListed)});
}

// What ends a list cut at kFailuresShown: "and 3 others.", after an empty line.
std::string AndOthers(std::uint64_t count) {
  return Fill(TrPlural("\n\nand %s other.", "\n\nand %s others.", count), {FormatCount(count)});
}
}  // namespace

std::string ProgressText(const std::string& directory, const RunProgress& progress) {
  // The counts first: a long path is what the status bar cuts.
  return CountsText(progress) + Fill(Tr(" - searching %s"), {directory});
}

std::string FinishingJournalText(const RunProgress& progress) {
  return CountsText(progress) + Tr(" - finishing the undo journal");
}

// Optional parts appear only when their count is above zero, so a plain run reads as counts and
// time alone. The order matters: ", %s of them binary" refers to the hits and has to come straight
// after them.
std::string SummaryText(const RunProgress& progress, std::uint64_t failed,
                        std::chrono::duration<double> elapsed, bool stopped) {
  std::string text = stopped ? Tr("Stopped: ") : "";
  text += CountsText(progress);
  // No binary file is rewritten without a word.
  if (progress.BinaryChanged > 0) {
    text += Fill(TrPlural(", %s of them binary", ", %s of them binary", progress.BinaryChanged),
                 {FormatCount(progress.BinaryChanged)});
  }
  if (progress.BinaryPassedOver > 0) {
    text += Fill(TrPlural(", %s binary file passed over", ", %s binary files passed over",
                          progress.BinaryPassedOver),
                 {FormatCount(progress.BinaryPassedOver)});
  }
  if (failed > 0) text += Fill(Tr(", %s not changed"), {FormatCount(failed)});
  char seconds[32];
  // One decimal, rounded: 1.26 seconds shows as "1.3". snprintf never writes past the buffer,
  // whatever the duration.
  std::snprintf(seconds, sizeof seconds, "%.1f", elapsed.count());
  return text + Fill(Tr(", %s s"), {seconds});
}

// failedCount is the true total, while failures may hold only the first kFailuresShown of them, as
// MainDialogSink keeps them. With 23 failures the list holds 20, the heading says 23, and the end
// reads "and 3 others."
std::string FailureText(const std::vector<std::pair<std::string, std::string>>& failures,
                        std::uint64_t failedCount, bool onlyFinding) {
  std::string text = Fill(onlyFinding ? TrPlural("%s file could not be searched:\n",
                                                 "%s files could not be searched:\n", failedCount)
                                      : TrPlural("%s file could not be changed:\n",
                                                 "%s files could not be changed:\n", failedCount),
                          {FormatCount(failedCount)});
  std::size_t shown = 0;
  for (const auto& [path, reason] : failures) {
    if (shown == kFailuresShown) break;
    text += "\n" + path + ": " + TrReason(reason);
    ++shown;
  }
  if (failedCount > shown) text += AndOthers(failedCount - shown);
  return text;
}

// There is no heading here, so the line break goes between entries and not before the first one.
std::string LeftoversText(const std::vector<std::string>& removed, std::uint64_t removedCount) {
  std::string text;
  std::size_t shown = 0;
  for (const std::string& path : removed) {
    if (shown == kFailuresShown) break;
    if (shown > 0) text += "\n";
    text += LeftoverRemovedText(path);
    ++shown;
  }
  if (removedCount > shown) text += AndOthers(removedCount - shown);
  return text;
}

// The counts of restored and left files are put together first but used only for Done and Stopped;
// the other outcomes give their reason instead. The part about files left alone is empty when
// there are none.
std::string UndoSummaryText(const UndoResult& result) {
  const std::string restored =
      Fill(TrPlural("%s file restored", "%s files restored", result.Restored.size()),
           {FormatCount(result.Restored.size())});
  const std::string left =
      result.LeftAlone.empty()
          ? ""
          : Fill(TrPlural(", %s left alone", ", %s left alone", result.LeftAlone.size()),
                 {FormatCount(result.LeftAlone.size())});
  switch (result.Status) {
    case UndoStatus::Done:
      return Fill(Tr("Undo: %s%s."), {restored, left});
    case UndoStatus::Stopped:
      return Fill(Tr("Undo stopped: %s%s; Ctrl+Z goes on."), {restored, left});
    case UndoStatus::NothingToUndo:
    case UndoStatus::AlreadyUndone:
      return Tr("This run was undone already.");
    case UndoStatus::UnknownRun:
      return Tr("This run is no longer kept: it cannot be undone.");
    case UndoStatus::LaterRunsConflict:
      return Tr("Not undone: a later run changed some of its files.");
    case UndoStatus::Busy:
      return Tr("Not undone: the run is in use by another program; try again.");
    case UndoStatus::Failed:
      return Fill(result.Writing ? Tr("Not undone: the run's journal cannot be written (%s).")
                                 : Tr("Not undone: the run's journal cannot be read (%s)."),
                  {TrReason(UndoErrorText(result.Error))});
    case UndoStatus::Damaged:
      // Record 0 stands for no known position, so the text then falls back to the read error.
      return result.DamagedRecord != 0
                 ? Fill(Tr("Not undone: the run's journal is damaged at record %s."),
                        {std::to_string(result.DamagedRecord)})
                 : Fill(Tr("Not undone: the run's journal cannot be read (%s)."),
                        {TrReason(UndoErrorText(result.Error))});
    case UndoStatus::FilesMissing:
      return Fill(Tr("Not undone: its files are missing from %s (moved, or not mounted?); try "
                     "again once they are back."),
                  {result.StartDirectory});
  }
  // Reached only by a status that matches no case; the status line then gets an empty text.
  return {};
}

// Unlike FailureText, this gets the complete list, so its size serves both for the heading and for
// the rest beyond the first kFailuresShown.
std::string LeftAloneText(const std::vector<LeftAloneFile>& files) {
  std::string text = Fill(TrPlural("%s file was not restored:\n", "%s files were not restored:\n",
                                   files.size()),
                          {FormatCount(files.size())});
  std::size_t shown = 0;
  for (const LeftAloneFile& file : files) {
    if (shown == kFailuresShown) break;
    text += "\n" + file.Path + ": " + TrReason(file.Reason);
    ++shown;
  }
  if (files.size() > shown) text += AndOthers(files.size() - shown);
  return text;
}

std::string LaterRunConflictText(const std::vector<std::string>& files) {
  std::string text =
      Fill(TrPlural("A later run changed %s file of this run; undo that run first:\n",
                    "A later run changed %s files of this run; undo that run first:\n",
                    files.size()),
           {FormatCount(files.size())});
  std::size_t shown = 0;
  for (const std::string& path : files) {
    if (shown == kFailuresShown) break;
    text += "\n" + path;
    ++shown;
  }
  if (files.size() > shown) text += AndOthers(files.size() - shown);
  return text;
}

MainDialogSink::MainDialogSink(TDialog& dialog, TListBox& resultList)
    : dialog_(dialog), resultList_(resultList) {}

// Rows go into the list together, a few times a second (from Pump and Repaint): one at a
// time, a sorted insert costs the window more than the search of the file.
void MainDialogSink::FileListed(const std::string& path) {
  resultList_.QueueString(path);
}

void MainDialogSink::FilesListed(std::vector<std::string>&& paths) {
  resultList_.QueueStrings(std::move(paths));
}

namespace {
// The longest the list's inserts hold the window's thread at a time, within the time a
// click may wait for an answer.
constexpr std::chrono::milliseconds kListingTurn{12};
}  // namespace

void MainDialogSink::ShowListed(bool now) {
  if (!resultList_.HasPending()) return;
  if (now) {
    resultList_.FlushPending();
    backlog_ = false;
    dialog_.Repaint();
    return;
  }
  const auto time = std::chrono::steady_clock::now();
  // A trickle of files waits to go in with others; a backlog goes in turn after turn.
  if (time < nextListing_ && !backlog_ && !walkEnded_) return;
  // Counted from the start of the turn, not its end: a turn that uses its full 12 ms leaves about
  // 28 ms before the next one for a trickle of files.
  nextListing_ = time + std::chrono::milliseconds(40);
  backlog_ = resultList_.FlushPending(kListingTurn);
  dialog_.Repaint();
}

void MainDialogSink::Finish() {
  ShowListed(true);
}

// False while a mere trickle is queued, so the caller may rest until the next listing is due
// instead of spinning.
bool MainDialogSink::HasBacklog() const {
  return (backlog_ || walkEnded_) && resultList_.HasPending();
}

// Every failure is counted but only the first kFailuresShown are kept, which bounds the memory of
// a run where thousands fail. FailureText needs both values.
void MainDialogSink::FileFailed(const std::string& path, const std::string& reason) {
  ++failedCount_;
  if (failures_.size() < kFailuresShown) failures_.emplace_back(path, reason);
}

void MainDialogSink::LeftoverRemoved(const std::string& path) {
  ++leftoverCount_;
  if (leftovers_.size() < kFailuresShown) leftovers_.push_back(path);
}

// The directory is always stored but drawn only when the status line is due, so directories passed
// through quickly may never be shown.
void MainDialogSink::DirectoryEntered(const std::string& path) {
  directory_ = path;
  UpdateStatus(false);
}

void MainDialogSink::Pump() {
  ShowListed(false);
  PumpMessages();
}

void MainDialogSink::Repaint() {
  ShowListed(false);
  UpdateStatus(false);
  dialog_.Repaint();
}

void WalkSink::FileListed(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  listed_.push_back(path);
}

void WalkSink::FileFailed(const std::string& path, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_.emplace_back(path, reason);
}

void WalkSink::LeftoverRemoved(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  leftovers_.push_back(path);
}

void WalkSink::DirectoryEntered(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  directory_ = path;
}

// The lock covers only four swaps, which also leave the members empty for the next call. Delivery
// happens after it is released, so the walk's threads never wait for the list box or the status
// line. Order is kept within each kind of report, not between kinds.
void WalkSink::HandTo(MainDialogSink& to) {
  std::vector<std::string> listed;
  std::vector<std::pair<std::string, std::string>> failed;
  std::vector<std::string> leftovers;
  std::string directory;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listed.swap(listed_);
    failed.swap(failed_);
    leftovers.swap(leftovers_);
    directory.swap(directory_);
  }
  for (const std::string& path : leftovers) to.LeftoverRemoved(path);
  for (const auto& [path, reason] : failed) to.FileFailed(path, reason);
  // An empty directory means none was entered since the last call; the status line then keeps the
  // one it has.
  if (!directory.empty()) to.DirectoryEntered(directory);
  // Handed over whole: one at a time, a turn's hand-over of thousands of paths cost the
  // window's thread more than putting them into the list.
  if (!listed.empty()) to.FilesListed(std::move(listed));
}

// Unless forced, the text changes at most every 200 ms, however often the walk reports. Until
// WatchProgress has supplied counters, nothing is drawn. The pointer is not owned, so the counters
// must outlive their use here.
void MainDialogSink::UpdateStatus(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now < nextStatus_) return;
  nextStatus_ = now + std::chrono::milliseconds(200);
  if (progress_ == nullptr) return;
  const RunProgress counts = progress_->Snapshot();
  dialog_.SetStatusText(finishingJournal_ ? FinishingJournalText(counts)
                                          : ProgressText(directory_, counts));
}

void MainDialogSink::FinishingJournal() {
  if (finishingJournal_) return;
  finishingJournal_ = true;
  // Forced, since an update drawn less than 200 ms ago would otherwise hold this one back and
  // leave "searching" on show. Later calls return early and draw nothing.
  UpdateStatus(true);
}

}  // namespace quillfen
