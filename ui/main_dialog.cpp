#include "ui/main_dialog.h"

#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <utility>

#include "engine/journal/run_journal.h"
#include "frontend/run_session.h"
#include "frontend/texts.h"
#include "frontend/translation.h"
#include "frontend/worker_thread.h"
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
    {DN_REVIEW, kNoId, &TDiag::ShowReview},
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
  DefaultEditor = kDefaultEditorPath;
  const SearchPlaces places = SystemSearchPlaces();
  const LocatedSettings located = LocateSettings(places);
  settingsFile_ = located.Path;
  settingsFromOutside_ = located.Outside;
  const Settings settings = LoadSettings(places);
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
  SetAccessibleNames(kMainDialogAccessibleNames);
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

// The window's side of a run session: refusals and the question in boxes, and the walk on
// a thread of its own while this one lists what it finds, keeps the status line and
// answers the user (Stop, closing the window) until the walk has ended and every file it
// found is listed.
class TDiag::WindowRun : public RunFrontEnd {
 public:
  explicit WindowRun(TDiag& dialog) : dialog_(dialog) {}

  void Refuse(const std::string& text) override {
    dialog_.MessageBox(text, Tr(kErrorCaption), kErrorStyle);
  }
  void DirectoryCompleted(const std::string& directory) override {
    dialog_.DirEdit->SetText(directory);
    dialog_.Repaint(true);  // the added '/' shows while the confirmation is up
  }
  bool Confirm(const RunQuestion& question) override {
    return dialog_.MessageBox(question.Text(), Tr(kConfirmCaption), MB_OKCANCEL | MB_ICONQUESTION) ==
           IDOK;
  }
  void Perform(RunWork& work) override;

  // Once the run has ended.
  const MainDialogSink& Sink() const { return *sink_; }
  bool Stopped() const { return stopped_; }
  std::chrono::duration<double> Elapsed() const { return elapsed_; }

 private:
  TDiag& dialog_;
  std::optional<MainDialogSink> sink_;
  bool stopped_ = false;
  std::chrono::duration<double> elapsed_{};
};

void TDiag::WindowRun::Perform(RunWork& work) {
  TDiag& dialog = dialog_;
  dialog.starting_ = true;
  dialog.Running = true;
  dialog.undoRunId_.clear();
  const auto began = std::chrono::steady_clock::now();
  // No event is handled before the inputs are locked: nobody can change them meanwhile.
  dialog.LockInputs();
  SetWindowCursor(dialog, CursorShape::AppStarting);
  // Emptying a list of the last run's tens of thousands of rows holds this thread for a
  // while: it is done before the walk's jobs take every processor, not while this thread
  // has to share one with them (under load that tripled it, and the window was deaf for
  // that long).
  dialog.ResultList->ResetContent();
  // Then the walk starts: the rest of the window's start (the status line drawn) goes on
  // beside it, and what it finds meanwhile waits in its sink, which the jobs of the walk
  // reach one at a time. Without a thread to be had (a limit on processes), the walk is
  // this thread's with one job, as its sink pumps the window between entries and blocks
  // and may only be called here.
  WalkSink walkSink;
  std::atomic<bool> finishingJournal{false};  // the walk is done, its journal not yet
  WorkerThread walk;
  const bool beside = walk.Start([&] {
    work.Walk(walkSink, dialog.Running);
    // The journal's end drops the older runs its limits still ask to drop: after a
    // short run that follows long ones, thousands of kept originals, seconds of
    // unlinks on a disk that discards what is freed. They end here, while the window
    // lists and answers, not on the window's thread.
    try {
      if (work.Replaces()) {
        finishingJournal = true;
        work.FinishJournal();
      }
    } catch (const std::bad_alloc&) {
      // What is left to drop is dropped at a later run's end.
    }
  });
  MainDialogSink& sink = sink_.emplace(dialog, *dialog.ResultList);
  sink.WatchProgress(&work.Progress());
  sink.DirectoryEntered(work.Request().StartDirectory);
  // The window answers (and shows its inputs locked) before the first of the new files go
  // in.
  DispatchPending();
  if (!beside) work.Walk(sink, dialog.Running, 1);
  walk.TakeTurns([&](bool ended) {
    // Once the walk has ended, this hands over the last of what it found.
    if (ended) sink.WalkEnded();
    walkSink.HandTo(sink);
    if (finishingJournal) sink.FinishingJournal();
    sink.Repaint();
    DispatchPending();
    return sink.HasBacklog();  // more to list: no rest
  });
  walkSink.HandTo(sink);
  sink.Finish();
  stopped_ = !dialog.Running;
  elapsed_ = std::chrono::steady_clock::now() - began;
}

void TDiag::StartStop() {
  if (undoing_) return;  // the undo ends by itself; Start waits for it
  if (Running || starting_) {
    // This click is Stop. A click that reaches here after Stop but before the run has
    // wound down must not start a second run inside the first.
    Running = false;
    return;
  }
  RunRequest request;
  request.FindText = FindEdit->GetText(kTextBuffer);
  request.ReplaceText = ReplaceEdit->GetText(kTextBuffer);
  request.StartDirectory = DirEdit->GetText(kTextBuffer);
  request.FileFilter = FilterCombo->GetText(kFilterBuffer);
  request.NoRecurse = NoRecurseCheck->GetCheck() == 1;
  request.OnlyFinding = OnlyFindCheck->GetCheck() == 1;
  // The disk is the run's: what the cleaner leaves, it takes up again at the run's end.
  journalCleaner_.Pause();
  WindowRun run(*this);
  // The list sorts what it is given, so the order in which the jobs find files is not
  // seen; what the walk costs beside the window is what the command-line tool's run costs.
  RunSessionSettings settings;
  settings.Jobs = Jobs;
  RunSession session(request, std::move(settings));
  const RunSessionResult result = session.Run(run);
  if (result.End != RunSessionEnd::Ran) {
    ResumeJournalCleaner();
    return;
  }

  SetWindowCursor(*this, CursorShape::Arrow);
  UnlockInputs();
  Running = false;
  starting_ = false;
  // The window is ready for the next run; the older runs this one dropped are out of the
  // journal, and their kept files go beside it while it idles.
  ResumeJournalCleaner();

  // A run that changed no file keeps no journal to take back.
  const UndoableRun undoable = session.Undoable();
  if (!undoable.Id.empty()) {
    undoRunId_ = undoable.Id;
    undoFiles_ = undoable.FilesChanged;
  }
  const MainDialogSink& sink = run.Sink();
  SetStatusText(SummaryText(result.Totals, sink.FailedCount(), run.Elapsed(), run.Stopped()) +
                (undoRunId_.empty() ? "" : Tr(kUndoHint)));
  // Once the window is closing (closed during the run), nobody is there to read a box.
  // Work files of dead runs that this run removed are named after the failures.
  const std::vector<std::string> keptDamaged = session.KeptDamaged();
  if ((sink.FailedCount() > 0 || sink.LeftoverCount() > 0 || !keptDamaged.empty()) &&
      Handle() != nullptr && !ClosePending()) {
    std::string warning;
    if (sink.FailedCount() > 0)
      warning = FailureText(sink.Failures(), sink.FailedCount(), request.OnlyFinding);
    if (sink.LeftoverCount() > 0) {
      if (!warning.empty()) warning += "\n\n";
      warning += LeftoversText(sink.Leftovers(), sink.LeftoverCount());
    }
    if (!keptDamaged.empty()) {
      if (!warning.empty()) warning += "\n\n";
      warning += KeptDamagedText(keptDamaged);
    }
    MessageBox(warning, Tr("Warning"), MB_OK | MB_ICONWARNING);
  }
}

void TDiag::ResumeJournalCleaner() {
  const std::string root = DefaultJournalRoot();
  if (!root.empty() && DroppedRunsWaiting(root)) journalCleaner_.Start(root);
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
  StartButton->SetText(Tr("&Stop"));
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
  StartButton->SetText(Tr("&Start"));
  BrowseButton->Enable(true);
  AboutButton->Enable(true);
  OptionsButton->Enable(true);
  OnlyFindCheck->Enable(true);
  NoRecurseCheck->Enable(true);
  SetQuietDrawing(false);
}

}  // namespace quillfen
