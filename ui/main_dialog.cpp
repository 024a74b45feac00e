#include "ui/main_dialog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "engine/run.h"
#include "frontend/journaled_run.h"
#include "frontend/texts.h"
#include "settings/settings.h"
#include "toolkit/services.h"
#include "ui/filter_combo_entries.h"
#include "ui/resources.h"
#include "ui/run_report.h"

namespace quillfen {

namespace {

// Texts as the Start command reads them: the buffer size, terminator included.
constexpr std::size_t kTextBuffer = 2047;
constexpr std::size_t kFilterBuffer = 255;

constexpr unsigned kErrorStyle = MB_OK | MB_ICONWARNING;

const EventEntry<TDiag> kEvents[] = {
    {BN_CLICKED, kStartButtonId, &TDiag::StartStop},
    {BN_CLICKED, kAboutButtonId, &TDiag::ShowAbout},
    {BN_CLICKED, kBrowseButtonId, &TDiag::ChooseDirectory},
    {BN_CLICKED, kOptionsButtonId, &TDiag::ShowOptions},
    {BN_CLICKED, kOnlyFindCheckId, &TDiag::OnlyFindToggled},
    {LBN_DBLCLK, kResultListId, &TDiag::OpenInEditor},
    {LBN_CONTEXTMENU, kResultListId, &TDiag::ShowResultMenu},
    {DN_UNDO, kNoId, &TDiag::UndoRun},
};

}  // namespace

TDiag::TDiag() : TDialog(nullptr, kMainDialogResource) {
  FindEdit = std::make_unique<TEdit>(this, kFindEditId, 2048);
  ReplaceEdit = std::make_unique<TEdit>(this, kReplaceEditId, 2048);
  DirEdit = std::make_unique<TEdit>(this, kDirEditId, 2048);
  FilterCombo = std::make_unique<TComboBox>(this, kFilterComboId, 255);
  ResultList = std::make_unique<TListBox>(this, kResultListId);
  StartButton = std::make_unique<TButton>(this, kStartButtonId);
  AboutButton = std::make_unique<TButton>(this, kAboutButtonId);
  BrowseButton = std::make_unique<TButton>(this, kBrowseButtonId);
  OptionsButton = std::make_unique<TButton>(this, kOptionsButtonId);
  NoRecurseCheck = std::make_unique<TCheckBox>(this, kNoRecurseCheckId);
  OnlyFindCheck = std::make_unique<TCheckBox>(this, kOnlyFindCheckId);
  Running = false;
  const Settings settings = LoadSettings();
  EditorPath = settings.EditorPath;
  Filters = settings.Filters;
}

TDiag::~TDiag() {
  FindEdit.reset();
  ReplaceEdit.reset();
  DirEdit.reset();
  FilterCombo.reset();
  ResultList.reset();
  StartButton.reset();
  AboutButton.reset();
  BrowseButton.reset();
  OptionsButton.reset();
  NoRecurseCheck.reset();
  OnlyFindCheck.reset();
}

void TDiag::SetupWindow() {
  TDialog::SetupWindow();
  ResultList->ResetContent();
  std::string directory = StartDirectory.empty() ? GetCurrentDirectory() : StartDirectory;
  if (directory.empty() || directory.back() != '/') directory += '/';
  DirEdit->SetText(directory);
  FilterComboEntries entries(*FilterCombo);
  SplitFilters(Filters, entries);
  FilterCombo->SetSelIndex(0);  // with an empty list nothing is selected
}

bool TDiag::Find(Notification code, int id) {
  return FindIn(kEvents, code, id) || TDialog::Find(code, id);
}

bool TDiag::CanClose() {
  SaveSettings();
  return true;
}

void TDiag::SaveSettings() {
  Running = false;
  Settings settings;
  settings.EditorPath = EditorPath;
  settings.Filters = Filters;
  quillfen::SaveSettings(settings);
}

void TDiag::StartStop() {
  if (undoing_) return;  // the undo ends by itself; Start waits for it
  if (Running || starting_) {
    // This click is Stop. A click that reaches here after Stop but before the run has
    // wound down must not start a second run inside the first.
    Running = false;
    return;
  }
  const std::string find = FindEdit->GetText(kTextBuffer);
  const std::string replace = ReplaceEdit->GetText(kTextBuffer);
  RunInputs inputs;
  inputs.FindText = find;
  inputs.Filter = FilterOrAll(FilterCombo->GetText(kFilterBuffer));
  inputs.Directory = DirEdit->GetText(kTextBuffer);
  const RunInputCheck check = CheckRunInputs(inputs);
  if (check.Fault != RunInputFault::None) {
    MessageBox(check.Text, kErrorCaption, kErrorStyle);
    return;
  }
  const std::string& filter = inputs.Filter;
  std::string directory = inputs.Directory;
  if (directory.back() != '/') {
    directory += '/';
    DirEdit->SetText(directory);
    Repaint(true);  // the added '/' shows while the confirmation is up
  }
  // Version-control records are never searched: a start inside one is refused before
  // the question.
  const std::string refusal = StartDirectoryRefusal(directory);
  if (!refusal.empty()) {
    MessageBox(refusal, kErrorCaption, kErrorStyle);
    return;
  }
  const bool onlyFinding = OnlyFindCheck->GetCheck() == 1;
  RunRequest request;
  request.FindText = find;
  request.ReplaceText = replace;
  request.StartDirectory = directory;
  request.FileFilter = filter;
  request.NoRecurse = NoRecurseCheck->GetCheck() == 1;
  request.OnlyFinding = onlyFinding;
  // Started before the question, so that a run that cannot be undone says so in it.
  JournaledRun journal(request, DefaultJournalRoot());
  if (MessageBox(WithUndoWarning(ConfirmationText(find, replace, onlyFinding), journal.Warning()),
                 kConfirmCaption, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
    return;
  }
  DirectorySearch search;
  if (!search.Open(directory)) {
    MessageBox(kRunFailed, kErrorCaption, kErrorStyle);
    return;
  }

  starting_ = true;
  Running = true;
  undoRunId_.clear();

  SharedProgress progress;
  RunOptions options;  // one job: the walk's order, on the walk's thread
  options.Progress = &progress;
  options.Journal = journal.Keeper();
  RetentionLimits limits;
  if (journal.Replaces()) {
    const UndoSettings keep = LoadUndoSettings();
    limits = RetentionFrom(keep.KeepDays, keep.KeepRuns, keep.KeepPercentOfFree, keep.KeepBytes);
    journal.PruneAlongside(limits);
  }
  const auto began = std::chrono::steady_clock::now();
  // The walk has a thread of its own; this one lists what it finds, keeps the status
  // line and answers the user (Stop, closing the window) until the walk has ended and
  // every file it found is listed. The walk starts first: the window's own start (the
  // inputs locked, the list emptied, the status line drawn) goes on beside it, and what
  // it finds meanwhile waits in its sink. Without a thread to be had (a limit on
  // processes), the walk is this thread's, and its sink pumps the window between entries
  // and blocks.
  WalkSink walkSink;
  RunProgress totals;
  std::mutex walkMutex;
  std::condition_variable walkEnded;
  bool walking = true;
  std::atomic<bool> finishingJournal{false};  // the walk is done, its journal not yet
  std::thread walk;
  try {
    walk = std::thread([&] {
      totals = PerformRun(request, search, Running, walkSink, options);
      // The journal's end drops the older runs its limits still ask to drop: after a
      // short run that follows long ones, thousands of kept originals, seconds of
      // unlinks on a disk that discards what is freed. They end here, while the window
      // lists and answers, not on the window's thread.
      try {
        if (journal.Replaces()) {
          finishingJournal = true;
          journal.Finish(limits);
        }
      } catch (const std::bad_alloc&) {
        // What is left to drop is dropped at a later run's end.
      }
      std::lock_guard<std::mutex> lock(walkMutex);
      walking = false;
      walkEnded.notify_one();
    });
  } catch (const std::system_error&) {
    // No thread: the walk runs on this one, below.
  }
  // No event is handled before the inputs are locked: nobody can change them meanwhile.
  LockInputs();
  SetWindowCursor(*this, CursorShape::AppStarting);
  ResultList->ResetContent();
  MainDialogSink sink(*this, *ResultList);
  sink.WatchProgress(&progress);
  sink.DirectoryEntered(directory);
  // Emptying a long list holds the thread for a while: the window answers before the
  // first of the new files go in.
  DispatchPending();
  if (!walk.joinable()) totals = PerformRun(request, search, Running, sink, options);
  while (walk.joinable()) {
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(walkMutex);
      ended = !walking;
    }
    // Once the walk has ended, this hands over the last of what it found.
    if (ended) sink.WalkEnded();
    walkSink.HandTo(sink);
    if (finishingJournal) sink.FinishingJournal();
    sink.Repaint();
    DispatchPending();
    if (sink.HasBacklog()) continue;  // more to list: no rest
    if (ended) break;
    std::unique_lock<std::mutex> lock(walkMutex);
    // A few milliseconds at most between two looks at the event queue.
    walkEnded.wait_for(lock, std::chrono::milliseconds(2), [&] { return !walking; });
  }
  if (walk.joinable()) walk.join();
  walkSink.HandTo(sink);
  sink.Finish();
  const bool stopped = !Running;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  const std::string runId = journal.Journal() != nullptr ? journal.Journal()->Id() : "";
  if (journal.Replaces()) journal.Finish(limits);  // without a walk thread; else done

  SetWindowCursor(*this, CursorShape::Arrow);
  UnlockInputs();
  Running = false;
  starting_ = false;

  // A run that changed no file keeps no journal to take back.
  if (!runId.empty()) {
    for (const RunInfo& run : ListRuns(DefaultJournalRoot())) {
      if (run.Id != runId) continue;
      if (run.FilesChanged > 0 && !run.Undone) {
        undoRunId_ = runId;
        undoFiles_ = run.FilesChanged;
      }
      break;
    }
  }
  SetStatusText(SummaryText(totals, sink.FailedCount(), elapsed, stopped) +
                (undoRunId_.empty() ? "" : kUndoHint));
  // Once the window is closing (closed during the run), nobody is there to read a box.
  // Work files of dead runs that this run removed are named after the failures.
  const std::vector<std::string> keptDamaged = journal.KeptDamaged();
  if ((sink.FailedCount() > 0 || sink.LeftoverCount() > 0 || !keptDamaged.empty()) &&
      Handle() != nullptr && !ClosePending()) {
    std::string warning;
    if (sink.FailedCount() > 0)
      warning = FailureText(sink.Failures(), sink.FailedCount(), onlyFinding);
    if (sink.LeftoverCount() > 0) {
      if (!warning.empty()) warning += "\n\n";
      warning += LeftoversText(sink.Leftovers(), sink.LeftoverCount());
    }
    if (!keptDamaged.empty()) {
      if (!warning.empty()) warning += "\n\n";
      warning += KeptDamagedText(keptDamaged);
    }
    MessageBox(warning, "Warning", MB_OK | MB_ICONWARNING);
  }
}

void TDiag::OnlyFindToggled() {
  if (OnlyFindCheck->GetCheck() == 1) {
    ReplaceEdit->SetReadOnly(true);
    ReplaceEdit->Enable(false);
  } else {
    ReplaceEdit->SetReadOnly(false);
    ReplaceEdit->Enable(true);
  }
}

void TDiag::LockInputs() {
  SetQuietDrawing(true);
  FindEdit->SetReadOnly(true);
  FindEdit->Enable(false);
  ReplaceEdit->SetReadOnly(true);
  ReplaceEdit->Enable(false);
  DirEdit->SetReadOnly(true);
  DirEdit->Enable(false);
  FilterCombo->Enable(false);
  StartButton->SetText("&Stop");
  BrowseButton->Enable(false);
  AboutButton->Enable(false);
  OptionsButton->Enable(false);
  OnlyFindCheck->Enable(false);
  NoRecurseCheck->Enable(false);
  // The run's pump applies no dialog keys: Tab, Enter, Escape and shortcuts do nothing.
  SetKeyboardHandling(false);
}

void TDiag::UnlockInputs() {
  SetKeyboardHandling(true);
  FindEdit->SetReadOnly(false);
  FindEdit->Enable(true);
  if (OnlyFindCheck->GetCheck() != 1) {
    ReplaceEdit->SetReadOnly(false);
    ReplaceEdit->Enable(true);
  }
  DirEdit->SetReadOnly(false);
  DirEdit->Enable(true);
  FilterCombo->Enable(true);
  StartButton->SetText("&Start");
  BrowseButton->Enable(true);
  AboutButton->Enable(true);
  OptionsButton->Enable(true);
  OnlyFindCheck->Enable(true);
  NoRecurseCheck->Enable(true);
  SetQuietDrawing(false);
}

}  // namespace quillfen
