// The main dialog: the inputs of a run, the Start/Stop command and the list of files
// with hits. It is the client of the main frame for the program's whole life.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "frontend/journal_cleaner.h"
#include "toolkit/controls.h"
#include "toolkit/window.h"

namespace quillfen {

struct EditedOptions;

class TDiag : public TDialog {
 public:
  // Builds the dialog object and its control objects and loads the settings; no window
  // exists yet.
  TDiag();
  ~TDiag() override;

  void SetupWindow() override;
  bool Find(Notification code, int id) override;
  // Saves the settings (which also asks a run in progress to stop) and allows the close.
  bool CanClose() override;

  // Handlers of the event table.
  void StartStop();
  void OnlyFindToggled();
  void ShowAbout();        // main_dialog_commands.cpp
  void ChooseDirectory();  // main_dialog_commands.cpp
  void ShowOptions();      // main_dialog_commands.cpp
  void OpenInEditor();     // main_dialog_commands.cpp
  // The result list's menu for the selected row: Open, Open containing folder, Copy
  // path (main_dialog_commands.cpp).
  void ShowResultMenu();
  // Ctrl+Z and the menu's "Undo this run": after a confirmation, takes back the replace
  // run the list shows (main_dialog_commands.cpp).
  void UndoRun();
  // Ctrl+R and the menu's "Review hits...": the review window over the inputs as they
  // stand (main_dialog_commands.cpp).
  void ShowReview();
  // The list shows a replace run that changed files and is not undone yet.
  bool CanUndoRun() const { return !undoRunId_.empty() && !undoing_ && !starting_; }
  // True while the kept files of dropped runs are being removed beside the window.
  bool CleaningJournal() const { return journalCleaner_.Working(); }
  void OpenContainingFolder();
  void CopySelectedPath();

  // Takes what the options dialog's Ok handed back: the editor path, and the patterns
  // into the combo box and the filter list.
  void ApplyOptions(const EditedOptions& options);

  // Clears Running, then writes EditorPath and Filters to the settings file.
  void SaveSettings();

  std::unique_ptr<TEdit> FindEdit;
  std::unique_ptr<TEdit> ReplaceEdit;
  std::unique_ptr<TEdit> DirEdit;
  std::unique_ptr<TListBox> ResultList;
  std::unique_ptr<TButton> StartButton;
  std::unique_ptr<TButton> AboutButton;
  std::unique_ptr<TButton> BrowseButton;
  std::unique_ptr<TButton> OptionsButton;
  std::unique_ptr<TCheckBox> NoRecurseCheck;
  std::unique_ptr<TCheckBox> OnlyFindCheck;
  std::atomic<bool> Running{false};  // a run is in progress; clearing it asks it to stop
  // Files a run processes at once: 0 for quillfen-cli's default (DefaultJobs).
  unsigned Jobs = 0;
  std::unique_ptr<TComboBox> FilterCombo;
  std::string Filters;     // the filter list string, each pattern followed by ';'
  std::string EditorPath;  // the editor program
  // "Open containing folder" asks the desktop's file manager first; when none answers,
  // the desktop's opener is started with the file's folder, unless the desktop's program
  // for folders, as FolderHandlerQuery tells it, is Quillfen itself (or none).
  std::string FolderOpener = "/usr/bin/xdg-open";
  std::string FolderHandlerQuery = "/usr/bin/xdg-mime";
  // Our own default editor (xdg-utils' opener): the one editor whose absence is told.
  std::string DefaultEditor;
  // Shown as the starting directory when the window opens, if not empty (the program's
  // DIR argument); else the current directory is.
  std::string StartDirectory;

 private:
  class WindowRun;  // the window's side of a run session (main_dialog.cpp)
  void LockInputs();
  void UnlockInputs();
  // False when the editor comes from a settings file of another place and the user
  // does not allow it (asked once for each file and program).
  bool MayStartEditor();
  void OpenFolderWithoutFileManager(const std::string& folder);
  std::string settingsFile_;          // where the settings were read
  bool settingsFromOutside_ = false;  // ... a place the user did not choose
  std::string allowedEditor_;         // the editor the user allowed or chose, this session
  // Gone with the dialog: an answer of the file manager that comes later does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool starting_ = false;      // between a Start click and the run's end
  bool undoing_ = false;       // while UndoRun restores files
  std::string undoRunId_;      // the journal's id of the run the list shows, while undoable
  std::size_t undoFiles_ = 0;  // the files that run changed
  // Removes the kept files of the runs the journal dropped while the window idles:
  // paused for each run and undo, started again at its end (and at the window's close
  // what is left waits for the next run).
  JournalCleaner journalCleaner_;
  // Starts it again when dropped runs wait (after each run and undo, whatever its end).
  void ResumeJournalCleaner();
};

}  // namespace quillfen
