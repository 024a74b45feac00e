// The main dialog's small commands: the About box, the directory chooser, the options
// dialog, the editor start, the result list's menu and the undo of the run it shows.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/process.h"
#include "engine/journal/run_journal.h"
#include "engine/journal/undo.h"
#include "frontend/texts.h"
#include "frontend/translation.h"
#include "settings/editor_trust.h"
#include "frontend/worker_thread.h"
#include "settings/settings.h"
#include "toolkit/services.h"
#include "ui/desktop_texts.h"
#include "ui/main_dialog.h"
#include "ui/options_dialog.h"
#include "ui/resources.h"
#include "ui/review_window.h"
#include "ui/run_report.h"

namespace quillfen {

void TDiag::ShowAbout() {
  TDialog about(this, kAboutDialogResource);
  about.Execute();
}

// The process follows the chooser, so that the next one opens where this one ended and
// a relative directory typed later means what the user last saw.
void TDiag::ChooseDirectory() {
  const std::optional<std::string> chosen = ChooseDirectoryBox(this, GetCurrentDirectory());
  if (!chosen || chosen->empty()) return;
  std::string directory = *chosen;
  if (directory.back() != '/') directory += '/';
  SetCurrentDirectory(*chosen);
  DirEdit->SetText(directory);
}

// The dialog gets the patterns as the combo box shows them (lower-cased), not parsed
// again from Filters.
void TDiag::ShowOptions() {
  EditedOptions current{EditorPath, {}};
  for (int i = 0; i < FilterCombo->GetCount(); ++i) {
    current.Patterns.push_back(FilterCombo->GetString(i, kPatternBufferSize));
  }
  TPerso options(this, std::move(current));
  if (options.Execute() == kIdOk) ApplyOptions(options.Options());
}

void TDiag::ApplyOptions(const EditedOptions& options) {
  // An editor typed or picked in the options is the user's own choice.
  if (options.EditorPath != EditorPath) allowedEditor_ = options.EditorPath;
  EditorPath = options.EditorPath;
  FilterCombo->ResetContent();
  for (const std::string& pattern : options.Patterns) FilterCombo->AddString(pattern);
  Filters = JoinFilters(options.Patterns);
}

// Runs during a run too: a listed file is complete before it is listed. The whole path
// is passed on, however long: a cut path could name another file. The list gives back
// the bytes it was given, also for a name that is not UTF-8. An empty entry names no file.
void TDiag::OpenInEditor() {
  if (EditorPath.empty()) return;
  const int index = ResultList->GetSelIndex();
  if (index < 0) return;
  const std::string path = ResultList->GetString(index);
  if (path.empty()) return;
  if (!MayStartEditor()) return;
  // Only our own default gets a word when it is missing: it is a package that may not be
  // installed, where a path the user gave that names nothing starts nothing, as ever.
  if (LaunchProgram(EditorPath, path) == LaunchResult::NotExecutable &&
      EditorPath == DefaultEditor) {
    MessageBox(MissingDefaultEditorText(EditorPath), Tr("Warning"), MB_OK | MB_ICONWARNING);
  }
}

// A Quillfen.ini that came with a folder (the current directory, a PATH directory) is
// still read, but the program it names is outside input choosing what runs: it starts
// only once the user said Yes for that file and that program. Asked only for a program
// that would start, and never for our own default.
bool TDiag::MayStartEditor() {
  if (!settingsFromOutside_ || EditorPath == allowedEditor_ || EditorPath == DefaultEditor ||
      !IsExecutableFile(EditorPath)) {
    return true;
  }
  if (IsEditorAllowed(settingsFile_, EditorPath)) {
    allowedEditor_ = EditorPath;
    return true;
  }
  // No is the default: an Enter meant for something else must not start it.
  if (MessageBox(EditorConfirmationText(EditorPath, settingsFile_), Tr(kEditorCaption),
                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
    return false;
  }
  allowedEditor_ = EditorPath;
  (void)AllowEditor(settingsFile_, EditorPath);  // unsaved, the question comes next time
  return true;
}

namespace {
enum ResultMenuCommand : int {
  kOpenCommand = 1,
  kOpenFolderCommand,
  kCopyPathCommand,
  kUndoRunCommand,
  kReviewCommand
};

// The selected row's path, or empty.
std::string SelectedPath(const TListBox& list) {
  const int index = list.GetSelIndex();
  return index < 0 ? std::string() : list.GetString(index);
}
}  // namespace

void TDiag::ShowResultMenu() {
  if (SelectedPath(*ResultList).empty()) return;
  const std::vector<MenuEntry> entries = {
      {kOpenCommand, Tr("Open"), !EditorPath.empty()},
      {kOpenFolderCommand, Tr("Open containing folder"), true},
      {kCopyPathCommand, Tr("Copy path"), true},
      {kUndoRunCommand, Tr("Undo this run"), CanUndoRun()},
      {kReviewCommand, Tr("Review hits..."), !Running && !undoing_},
  };
  switch (ShowPopupMenu(*this, kResultListId, entries)) {
    case kOpenCommand:
      OpenInEditor();
      break;
    case kOpenFolderCommand:
      OpenContainingFolder();
      break;
    case kCopyPathCommand:
      CopySelectedPath();
      break;
    case kUndoRunCommand:
      UndoRun();
      break;
    case kReviewCommand:
      ShowReview();
      break;
    default:
      break;
  }
}

// The file manager shows the file itself, selected in its folder. Its answer comes
// later, from the event loop: the dialog may be gone by then.
void TDiag::OpenContainingFolder() {
  const std::string path = SelectedPath(*ResultList);
  if (path.empty()) return;
  const std::weak_ptr<bool> alive = alive_;
  ShowInFileManager(path, [this, alive, folder = DirectoryOf(path)](bool shown) {
    if (!shown && !alive.expired()) OpenFolderWithoutFileManager(folder);
  });
}

namespace {
// Our own desktop entry declares folders (so that file managers offer "Open With
// Quillfen"): on a desktop without a file manager nothing outranks it, and the opener
// would start a second Quillfen. No program for folders at all is no better. Unknown
// (no xdg-mime, or it failed) lets the opener try.
bool FolderHandlerIsUsOrNone(const std::string& query) {
  const std::optional<std::string> handler =
      ReadProgramOutput({query, "query", "default", "inode/directory"}, 5000);
  if (!handler) return false;
  std::string name = *handler;
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ' || name.back() == '\t')) {
    name.pop_back();
  }
  return name.empty() || name == "quillfen.desktop";
}
}  // namespace

// The folder as the listing gave it, with no final '/': one argument, no shell.
void TDiag::OpenFolderWithoutFileManager(const std::string& folder) {
  std::string warning;
  if (!IsExecutableFile(FolderOpener)) {
    warning = NoFileManagerNorOpenerText(folder, FolderOpener);
  } else if (FolderHandlerIsUsOrNone(FolderHandlerQuery)) {
    warning = NoFileManagerText(folder);
  } else {
    (void)LaunchProgram(FolderOpener, folder);
    return;
  }
  if (Handle() == nullptr || ClosePending()) return;
  MessageBox(warning, Tr("Warning"), MB_OK | MB_ICONWARNING);
}

void TDiag::CopySelectedPath() {
  const std::string path = SelectedPath(*ResultList);
  if (!path.empty()) (void)CopyText(path);
}

// The texts as the Start command reads them (the buffer sizes of main_dialog.cpp).
void TDiag::ShowReview() {
  if (Running || starting_ || undoing_) return;
  ReviewInputs inputs;
  inputs.FindText = FindEdit->GetText(2047);
  inputs.ReplaceText = ReplaceEdit->GetText(2047);
  inputs.StartDirectory = DirEdit->GetText(2047);
  inputs.FileFilter = FilterCombo->GetText(255);
  inputs.NoRecurse = NoRecurseCheck->GetCheck() == 1;
  inputs.OnlyFinding = OnlyFindCheck->GetCheck() == 1;
  inputs.Jobs = Jobs;
  inputs.EditorPath = EditorPath;
  inputs.MayStartEditor = [this] { return MayStartEditor(); };
  // The review's last replace is the one Ctrl+Z takes back, as after a run of this window.
  inputs.Replaced = [this](const UndoableRun& run) {
    undoRunId_ = run.Id;
    undoFiles_ = run.FilesChanged;
    SetStatusText(Fill(TrPlural("Review: %s file changed", "Review: %s files changed",
                                run.FilesChanged),
                       {FormatCount(run.FilesChanged)}) +
                  Tr(kUndoHint));
  };
  TReview review(this, std::move(inputs));
  review.Execute();
}

// Runs on a thread of its own, as a run's walk does, while this one keeps the status line
// and answers the window: keys are off and Start waits, so nothing starts inside the
// undo. A close clears Running, and the undo ends after the file in progress (a later
// undo goes on). Without a thread to be had, it runs on this one and pumps the window
// between files.
void TDiag::UndoRun() {
  if (!CanUndoRun() || Running) return;
  if (MessageBox(RestoreQuestionText(undoFiles_), Tr("Undo"), MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
    return;
  }
  const std::string id = undoRunId_;
  // Never held by a removal in progress: it ends after the unlinks in hand, and the undo
  // does not wait for those.
  journalCleaner_.Pause();
  undoing_ = true;
  Running = true;
  SetKeyboardHandling(false);
  SetWindowCursor(*this, CursorShape::AppStarting);
  auto nextStatus = std::chrono::steady_clock::now();
  const auto showProgress = [&](std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextStatus) return;
    nextStatus = now + std::chrono::milliseconds(100);
    SetStatusText(Fill(Tr("Restoring %s of %s files"), {FormatCount(done), FormatCount(total)}));
    Repaint();
  };
  UndoResult result;
  // What the undo's thread has done: nothing is shown before its first file.
  std::atomic<bool> progressed{false};
  std::atomic<std::size_t> filesDone{0};
  std::atomic<std::size_t> filesTotal{0};
  WorkerThread undo;
  const bool beside = undo.Start([&] {
    UndoOptions options;
    options.Running = &Running;
    options.Progress = [&](const std::string&, std::size_t done, std::size_t total) {
      filesTotal = total;
      filesDone = done;
      progressed = true;
    };
    result = Undo(DefaultJournalRoot(), id, options);
  });
  if (!beside) {
    UndoOptions options;
    options.Running = &Running;
    options.Progress = [&](const std::string&, std::size_t done, std::size_t total) {
      showProgress(done, total);
      PumpMessages();
    };
    result = Undo(DefaultJournalRoot(), id, options);
  }
  undo.TakeTurns([&](bool) {
    if (progressed) showProgress(filesDone, filesTotal);
    DispatchPending();
    return false;
  });
  SetWindowCursor(*this, CursorShape::Arrow);
  SetKeyboardHandling(true);
  Running = false;
  undoing_ = false;
  ResumeJournalCleaner();

  // An undo that was stopped (the window closing), refused for a later run or failed may
  // be tried again; one that ended, or finds the run gone or undone, is over.
  if (result.Status == UndoStatus::Done || result.Status == UndoStatus::NothingToUndo ||
      result.Status == UndoStatus::AlreadyUndone || result.Status == UndoStatus::UnknownRun) {
    undoRunId_.clear();
  }
  SetStatusText(UndoSummaryText(result));
  if (Handle() == nullptr || ClosePending()) return;
  if (result.Status == UndoStatus::LaterRunsConflict) {
    MessageBox(LaterRunConflictText(result.Conflicts), Tr("Warning"), MB_OK | MB_ICONWARNING);
  } else if (!result.LeftAlone.empty()) {
    MessageBox(LeftAloneText(result.LeftAlone), Tr("Warning"), MB_OK | MB_ICONWARNING);
  }
}

}  // namespace quillfen
