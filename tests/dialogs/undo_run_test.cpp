// Taking a replace run back from the window: Ctrl+Z outside the text fields and the
// result list's "Undo this run", the question before, the status line and the warning
// after, and what keeps the entry disabled.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/window.h>

#include <map>

#include "engine/journal/run_journal.h"
#include "engine/journal/undo.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "ui/resources.h"

namespace quillfen::testing {
namespace {

using UndoRunTest = MainWindowTest;

constexpr std::size_t kUndoEntry = 3;  // "Undo this run" in the result list's menu

// Each file below `root` with its bytes and permission bits.
std::map<std::string, std::pair<std::string, mode_t>> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::pair<std::string, mode_t>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat info {};
    EXPECT_EQ(stat(entry.path().c_str(), &info), 0);
    files[entry.path().string()] = {ReadFile(entry.path()), info.st_mode & 07777};
  }
  return files;
}

// A replace of "needle" by "pin" over `directory`, confirmed.
void RunReplace(TDiag& dialog, BoxRecorder& boxes, const std::filesystem::path& directory,
                bool onlyFinding = false) {
  dialog.FindEdit->SetText("needle");
  dialog.ReplaceEdit->SetText("pin");
  dialog.DirEdit->SetText(directory.string());
  dialog.FilterCombo->SetText("*");
  if ((dialog.OnlyFindCheck->GetCheck() == 1) != onlyFinding) {
    dialog.ClickControl(kOnlyFindCheckId);
  }
  boxes.answers.push_back(IDOK);
  const std::size_t before = boxes.boxes.size();
  dialog.ClickControl(kStartButtonId);
  ASSERT_GE(boxes.boxes.size(), before + 1) << "the run's confirmation";
  boxes.boxes.clear();
}

// Whether the menu of the first row offers "Undo this run"; the menu is left unchosen.
bool UndoEntryEnabled(TDiag& dialog) {
  if (dialog.ResultList->GetCount() == 0) return false;
  dialog.ResultList->SetSelIndex(0);
  MenuRecorder menus;
  menus.answers = {""};
  dialog.Dispatch(LBN_CONTEXTMENU, kResultListId);
  EXPECT_EQ(menus.shown.size(), 1u);
  if (menus.shown.size() != 1 || menus.shown[0].entries.size() <= kUndoEntry) return false;
  EXPECT_EQ(menus.shown[0].entries[kUndoEntry].Text, "Undo this run");
  return menus.shown[0].entries[kUndoEntry].Enabled;
}

// Chooses "Undo this run" in the menu of the first row.
void ChooseUndoEntry(TDiag& dialog) {
  dialog.ResultList->SetSelIndex(0);
  MenuRecorder menus;
  menus.answers = {"Undo this run"};
  dialog.Dispatch(LBN_CONTEXTMENU, kResultListId);
  ASSERT_EQ(menus.shown.size(), 1u);
  ASSERT_TRUE(menus.shown[0].entries[kUndoEntry].Enabled);
}

// Gives `control` the keyboard focus; false when the window system did not.
bool FocusOn(TDiag& dialog, TControl& control) {
  wxWindow* window = control.Handle();
  dialog.Handle()->GetParent()->Raise();
  window->SetFocus();
  return PumpUntil([&] { return wxWindow::FindFocus() == window; }, 2000);
}

void MakeFiles(const std::filesystem::path& tree) {
  WriteFile(tree / "a.txt", "a needle\n");
  WriteFile(tree / "sub" / "b.txt", "needle, needle\r\nand more");
  WriteFile(tree / "c.bin", std::string("\0needle\xff\0", 10));
  WriteFile(tree / "plain.txt", "hay only\n");
  std::filesystem::permissions(tree / "a.txt", std::filesystem::perms(0600));
}

TEST_F(UndoRunTest, CtrlZAfterAReplaceAsksThenPutsEveryFileBackAndTheRunIsOver) {
  const std::filesystem::path tree = root_ / "tree";
  MakeFiles(tree);
  const auto before = Snapshot(tree);
  struct stat plain {};
  ASSERT_EQ(stat((tree / "plain.txt").c_str(), &plain), 0);
  TDiag& dialog = Open();
  RunReplace(dialog, boxes_, tree);
  ASSERT_EQ(ReadFile(tree / "a.txt"), "a pin\n");
  const std::string summary = frame_->StatusText();
  EXPECT_TRUE(summary.starts_with("4 files searched, 3 with hits, ")) << summary;
  EXPECT_TRUE(summary.ends_with(" s. Ctrl+Z undoes this run.")) << summary;
  EXPECT_TRUE(UndoEntryEnabled(dialog));

  // In a text field Ctrl+Z is the field's own: no question, nothing restored.
  for (TControl* field :
       std::initializer_list<TControl*>{dialog.FindEdit.get(), dialog.ReplaceEdit.get(),
                                        dialog.DirEdit.get(), dialog.FilterCombo.get()}) {
    SCOPED_TRACE(field->Id());
    ASSERT_TRUE(FocusOn(dialog, *field));
    EXPECT_FALSE(dialog.HandleKey(TDialog::Key::ControlZ));
  }
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(ReadFile(tree / "a.txt"), "a pin\n");

  ASSERT_TRUE(FocusOn(dialog, *dialog.ResultList));
  boxes_.answers.push_back(IDOK);
  EXPECT_TRUE(dialog.HandleKey(TDialog::Key::ControlZ));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Text, "Restore the 3 files changed by this run ?");
  EXPECT_EQ(boxes_.boxes[0].Caption, "Undo");
  EXPECT_EQ(boxes_.boxes[0].Style, static_cast<unsigned>(MB_OKCANCEL | MB_ICONQUESTION));
  EXPECT_EQ(boxes_.boxes[0].Owner, &dialog);
  EXPECT_EQ(Snapshot(tree), before);
  struct stat after {};
  ASSERT_EQ(stat((tree / "plain.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, plain.st_ino) << "a file without hits is never touched";
  EXPECT_EQ(after.st_mtim.tv_nsec, plain.st_mtim.tv_nsec);
  EXPECT_EQ(frame_->StatusText(), "Undo: 3 files restored.");
  EXPECT_FALSE(dialog.Running);
  EXPECT_EQ(CurrentCursor(), CursorShape::Arrow);
  const std::vector<RunInfo> runs = ListRuns(DefaultJournalRoot());
  ASSERT_FALSE(runs.empty());
  EXPECT_TRUE(runs[0].Undone);

  // Undone, the run is over: the entry is disabled and Ctrl+Z asks nothing.
  EXPECT_FALSE(UndoEntryEnabled(dialog));
  EXPECT_TRUE(dialog.HandleKey(TDialog::Key::ControlZ));
  EXPECT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(Snapshot(tree), before);
  // The controls are as they were: a run's Start can follow at once.
  EXPECT_EQ(DescribeControl(dialog, kStartButtonId).Text, "&Start");
  EXPECT_TRUE(DescribeControl(dialog, kFindEditId).Editable);
}

// An undo of the newest run while the window removes the kept files of a run the limits
// dropped: the removal gives way at once (between two files), the undo is not held by
// it, and the removal goes on once the undo has ended.
TEST_F(UndoRunTest, UndoOfTheNewestRunIsNotHeldByARemovalInProgress) {
  WriteFile(SettingsFile(), "[Undo]\nKeepRuns=1\n");
  const std::filesystem::path older = root_ / "older";
  const std::filesystem::path newest = root_ / "newest";
  MakeFiles(older);
  MakeFiles(newest);
  const auto before = Snapshot(newest);
  TDiag& dialog = Open();
  RunReplace(dialog, boxes_, older);
  const std::vector<RunInfo> first = ListRuns(DefaultJournalRoot());
  ASSERT_EQ(first.size(), 1u);
  const std::filesystem::path dropped =
      std::filesystem::path(DefaultJournalRoot()) / (".drop-" + first[0].Id);
  // Held as a cleaner of another process holds it: the window's is at work, waiting for
  // its turn, for as long as the test likes.
  const int rootFd = open(DefaultJournalRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  ASSERT_EQ(flock(rootFd, LOCK_EX), 0);
  RunReplace(dialog, boxes_, newest);
  ASSERT_TRUE(std::filesystem::exists(dropped));
  ASSERT_TRUE(dialog.CleaningJournal());

  ASSERT_TRUE(FocusOn(dialog, *dialog.ResultList));
  boxes_.answers.push_back(IDOK);
  EXPECT_TRUE(dialog.HandleKey(TDialog::Key::ControlZ));
  EXPECT_EQ(frame_->StatusText(), "Undo: 3 files restored.");
  EXPECT_EQ(Snapshot(newest), before);
  EXPECT_TRUE(dialog.CleaningJournal()) << "the removal did not go on after the undo";

  close(rootFd);
  ASSERT_TRUE(PumpUntil([&] { return !dialog.CleaningJournal(); }, 60000));
  EXPECT_FALSE(std::filesystem::exists(dropped)) << "left behind";
  const std::vector<RunInfo> runs = ListRuns(DefaultJournalRoot());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].Undone);
}

TEST_F(UndoRunTest, CancelChangesNothingAndTheMenuEntryStillUndoes) {
  const std::filesystem::path tree = root_ / "tree";
  MakeFiles(tree);
  const auto before = Snapshot(tree);
  TDiag& dialog = Open();
  RunReplace(dialog, boxes_, tree);
  const auto replaced = Snapshot(tree);
  ASSERT_NE(replaced, before);
  const std::string summary = frame_->StatusText();

  boxes_.answers.push_back(IDCANCEL);
  ChooseUndoEntry(dialog);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Text, "Restore the 3 files changed by this run ?");
  EXPECT_EQ(Snapshot(tree), replaced);
  EXPECT_EQ(frame_->StatusText(), summary);
  EXPECT_FALSE(ListRuns(DefaultJournalRoot()).at(0).Undone);
  EXPECT_TRUE(UndoEntryEnabled(dialog));

  boxes_.answers.push_back(IDOK);
  ChooseUndoEntry(dialog);
  EXPECT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(Snapshot(tree), before);
  EXPECT_EQ(frame_->StatusText(), "Undo: 3 files restored.");
  EXPECT_FALSE(UndoEntryEnabled(dialog));
}

TEST_F(UndoRunTest, FilesChangedOrRemovedSinceTheRunAreLeftAloneAndNamedInOneWarning) {
  const std::filesystem::path tree = root_ / "tree";
  MakeFiles(tree);
  const std::string original = ReadFile(tree / "a.txt");
  TDiag& dialog = Open();
  RunReplace(dialog, boxes_, tree);
  WriteFile(tree / "sub" / "b.txt", "edited by hand");
  std::filesystem::remove(tree / "c.bin");

  boxes_.answers = {IDOK, IDOK};
  ASSERT_TRUE(FocusOn(dialog, *dialog.ResultList));
  EXPECT_TRUE(dialog.HandleKey(TDialog::Key::ControlZ));
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[1].Caption, "Warning");
  EXPECT_EQ(boxes_.boxes[1].Style, static_cast<unsigned>(MB_OK | MB_ICONWARNING));
  const std::string b = (tree / "sub" / "b.txt").string();
  const std::string c = (tree / "c.bin").string();
  const std::string& text = boxes_.boxes[1].Text;
  EXPECT_TRUE(text.starts_with("2 files were not restored:\n\n")) << text;
  EXPECT_NE(text.find("\n" + b + ": changed since the run; left as it is"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n" + c + ": removed since the run; not restored"), std::string::npos)
      << text;
  EXPECT_EQ(ReadFile(tree / "a.txt"), original);
  EXPECT_EQ(ReadFile(tree / "sub" / "b.txt"), "edited by hand");
  EXPECT_FALSE(std::filesystem::exists(tree / "c.bin"));
  EXPECT_EQ(frame_->StatusText(), "Undo: 1 file restored, 2 left alone.");
  EXPECT_FALSE(UndoEntryEnabled(dialog));
}

// Only a replace run that changed files can be taken back, and only while the list
// shows it: a later run that only finds, or changes nothing, ends that.
TEST_F(UndoRunTest, NoUndoForARunThatOnlyFoundOrChangedNothing) {
  const std::filesystem::path tree = root_ / "tree";
  MakeFiles(tree);
  TDiag& dialog = Open();
  RunReplace(dialog, boxes_, tree);
  ASSERT_TRUE(UndoEntryEnabled(dialog));
  WriteFile(tree / "again.txt", "one more needle");
  const auto replaced = Snapshot(tree);

  RunReplace(dialog, boxes_, tree, /*onlyFinding=*/true);
  EXPECT_EQ(Snapshot(tree), replaced);
  ASSERT_EQ(dialog.ResultList->GetCount(), 1);
  EXPECT_FALSE(UndoEntryEnabled(dialog));
  EXPECT_EQ(frame_->StatusText().find("Ctrl+Z"), std::string::npos) << frame_->StatusText();
  ASSERT_TRUE(FocusOn(dialog, *dialog.ResultList));
  EXPECT_TRUE(dialog.HandleKey(TDialog::Key::ControlZ));
  EXPECT_TRUE(boxes_.boxes.empty()) << "no question after only finding";

  // A replace whose only file with hits cannot be written changes nothing.
  std::filesystem::remove(tree / "again.txt");
  auto replacedBefore = replaced;
  replacedBefore.erase((tree / "again.txt").string());
  const std::filesystem::path locked = root_ / "locked";
  WriteFile(locked / "x.txt", "needle");
  std::filesystem::permissions(locked, std::filesystem::perms(0500));
  if (access(locked.c_str(), W_OK) != 0) {  // root writes anyway
    boxes_.answers.push_back(IDOK);         // the warning of the file not changed
    RunReplace(dialog, boxes_, locked);
    EXPECT_EQ(ReadFile(locked / "x.txt"), "needle");
    EXPECT_FALSE(UndoEntryEnabled(dialog));
    EXPECT_EQ(frame_->StatusText().find("Ctrl+Z"), std::string::npos) << frame_->StatusText();
  }
  std::filesystem::permissions(locked, std::filesystem::perms(0700));
  EXPECT_EQ(Snapshot(tree), replacedBefore);
}

// Closed while it restores, the undo ends after the file in progress: every file is
// whole, and the next undo puts back the rest. Enough files that the undo, which puts
// back thousands a second, is still under way when the close comes.
TEST_F(UndoRunTest, ClosedDuringAnUndoTheUndoStopsAfterItsFileAndCanGoOn) {
  const std::filesystem::path tree = root_ / "tree";
  for (int i = 0; i < 2000; ++i) {
    WriteFile(tree / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i) + ".txt"),
              "a needle in " + std::to_string(i) + "\n");
  }
  const auto before = Snapshot(tree);
  TDiag& dialog = Open();
  RunReplace(dialog, boxes_, tree);
  bool closed = false;
  const Repeating user(1, [&] {
    if (!frame_->StatusText().starts_with("Restoring ")) return false;
    closed = frame_->CloseRequest();
    return true;
  });
  boxes_.answers.push_back(IDOK);
  ChooseUndoEntry(dialog);
  ASSERT_TRUE(closed) << "the undo was not seen under way";
  EXPECT_FALSE(dialog.Running);
  EXPECT_TRUE(PumpUntil([&] { return frame_->Handle() == nullptr; }, 5000)) << "the window ends";
  EXPECT_EQ(boxes_.boxes.size(), 1u) << "no warning once the window closes";
  std::size_t back = 0;
  for (const auto& [path, state] : Snapshot(tree)) {
    const std::string& was = before.at(path).first;
    std::string replaced = was;
    replaced.replace(replaced.find("needle"), 6, "pin");
    EXPECT_TRUE(state.first == was || state.first == replaced) << path << ": " << state.first;
    if (state.first == was) ++back;
  }
  EXPECT_LT(back, before.size()) << "the undo did not stop";

  const UndoResult rest = UndoLatest(DefaultJournalRoot());
  EXPECT_EQ(rest.Status, UndoStatus::Done);
  EXPECT_TRUE(rest.LeftAlone.empty());
  EXPECT_EQ(Snapshot(tree), before);
}

}  // namespace
}  // namespace quillfen::testing
