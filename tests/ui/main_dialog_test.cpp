// The main window as it opens, and the Start command's checks before a run.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/ui/ui_fixture.h"
#include "ui/check_filter_text.h"

namespace quillfen::testing {
namespace {

using MainDialogTest = MainWindowTest;

// Opens the main window through the fixture and compares what its controls report with the dialog
// resource, fixed texts and expected message boxes. The tests that press Start share one path:
// fill the fields, queue in boxes_.answers the button each box is to return, click, then read the
// recorded boxes and the controls again. The queue must be ready before the click, since the boxes
// are answered while the click is still being handled. Table tests call Open() for each row, so a
// row begins with a fresh dialog, while boxes_ is shared and has to be cleared. The last test
// builds its own TCopyApp instead, to cover the start from stored settings.
constexpr unsigned kErrorStyle = MB_OK | MB_ICONWARNING;
constexpr unsigned kAskStyle = MB_OKCANCEL | MB_ICONQUESTION;

TEST_F(MainDialogTest, FrameIsTitledSizedToTheDialogAndNotResizable) {
  Open();
  const FrameState frame = DescribeFrame(*frame_);
  ASSERT_TRUE(frame.Exists);
  EXPECT_EQ(frame.Title, "Quillfen v1.4d");
  EXPECT_TRUE(frame.Shown);
  EXPECT_FALSE(frame.Resizable);
  EXPECT_FALSE(frame.Maximizable);
  EXPECT_TRUE(frame.Minimizable);
  EXPECT_TRUE(frame.HasCloseBox);
  // The status bar lies outside the client area, which is exactly the dialog.
  EXPECT_EQ(frame.ClientWidth, frame.DialogWidth);
  EXPECT_EQ(frame.ClientHeight, frame.DialogHeight);
  // These are strict lower bounds, not the expected size: a width of 313 fails, and a larger
  // layout passes.
  EXPECT_GT(frame.DialogWidth, 313);
  EXPECT_GT(frame.DialogHeight, 185);
}

TEST_F(MainDialogTest, EveryControlHasItsTextAndTheTemplateGivesTheTabOrder) {
  Open();
  TDiag& dialog = Dialog();
  for (const ControlResource& c : kMainDialogResource.Controls) {
    // kNoId cannot single out one control, so these entries are left out here; the labels are
    // looked up by their text further down.
    if (c.Id == kNoId) continue;
    SCOPED_TRACE("control " + std::to_string(c.Id));
    const ControlState state = DescribeControl(dialog, c.Id);
    ASSERT_TRUE(state.Exists);
    EXPECT_TRUE(state.Enabled);
    // Only these two kinds must still show the text of the resource. Edits and the combo box hold
    // content instead, such as the "*" that the filter box opens with.
    if (c.Kind == ControlKind::PushButton || c.Kind == ControlKind::CheckBox) {
      EXPECT_EQ(state.Text, c.Text);
    }
  }
  // The order of this vector is part of the check: a tab stop that is swapped, missing or added
  // makes the comparison below fail.
  const std::vector<int> expected = {kStartButtonId, kFindEditId,       kReplaceEditId,
                                     kDirEditId,     kBrowseButtonId,   kFilterComboId,
                                     kExitButtonId,  kOptionsButtonId,  kAboutButtonId,
                                     kResultListId,  kNoRecurseCheckId, kOnlyFindCheckId};
  EXPECT_EQ(TabStops(dialog), expected);
  // Each label stands just before the control its mnemonic leads to.
  const auto children = DescribeAllControls(dialog);
  const std::vector<std::pair<std::string, int>> labels = {{"&Find text", kFindEditId},
                                                           {"&Replace text", kReplaceEditId},
                                                           {"Starting &directory", kDirEditId},
                                                           {"F&ilter", kFilterComboId}};
  for (const auto& [label, target] : labels) {
    // The init-capture gives the lambda a reference to label, because a structured binding cannot
    // be captured by its plain name before C++20.
    auto it =
        std::find_if(children.begin(), children.end(),
                     [&label = label](const ControlState& child) { return child.Text == label; });
    ASSERT_NE(it, children.end()) << label;
    // The control after the label is read next, so a label that is the last child has to end the
    // test here; otherwise it + 1 would be dereferenced at the end of the vector.
    ASSERT_NE(it + 1, children.end()) << label;
    EXPECT_EQ((it + 1)->Id, target) << label;
  }
  EXPECT_TRUE(DescribeControl(dialog, kStartButtonId).IsDefault);
  EXPECT_TRUE(DescribeControl(dialog, kResultListId).Sorted);
}

// A screen reader names each input by its label and "..." by what it does; the list is
// named, and so is its one column (whose header nobody sees). What shows stays as it was.
TEST_F(MainDialogTest, ScreenReadersGetANameForEveryInputWithoutAVisibleChange) {
  Open();
  TDiag& dialog = Dialog();
  struct Row {
    int id;
    const char* role;
    const char* name;
    const char* focusName;  // the entry of the combo box, the list's view
  };
  // Names are expected without the mnemonic mark: the label "&Find text" gives "Find text". An
  // empty focusName is compared like any other value, so the plain edits and buttons must report
  // none.
  const Row rows[] = {
      {kFindEditId, "text", "Find text", ""},
      {kReplaceEditId, "text", "Replace text", ""},
      {kDirEditId, "text", "Starting directory", ""},
      {kBrowseButtonId, "push button", "Choose directory", ""},
      {kFilterComboId, "combo box", "Filter", "Filter"},
      {kResultListId, "scroll pane", "Files with hits", "Files with hits"},
      {kStartButtonId, "push button", "Start", ""},
  };
  for (const Row& row : rows) {
    const ControlAccessible accessible = DescribeControlAccessible(dialog, row.id);
    EXPECT_EQ(accessible.Role, row.role) << row.name;
    EXPECT_EQ(accessible.Name, row.name) << row.name;
    EXPECT_EQ(accessible.FocusName, row.focusName) << row.name;
  }
  EXPECT_EQ(DescribeControlAccessible(dialog, kResultListId).ColumnNames,
            std::vector<std::string>{"Files with hits"});
  // On the screen the button still reads "..." and the filter box shows its pattern.
  EXPECT_EQ(DescribeControl(dialog, kBrowseButtonId).Text, "...");
  EXPECT_EQ(DescribeControl(dialog, kFilterComboId).Text, "*");
}

TEST_F(MainDialogTest, ControlsStayInsideTheDialogAndDoNotOverlap) {
  Open();
  TDiag& dialog = Dialog();
  const FrameState frame = DescribeFrame(*frame_);
  // The geometry is read once per control and kept, so the pairs below are compared on the same
  // snapshot.
  std::vector<std::pair<int, ControlState>> placed;
  for (const ControlResource& c : kMainDialogResource.Controls) {
    if (c.Id == kNoId) continue;
    placed.emplace_back(c.Id, DescribeControl(dialog, c.Id));
  }
  for (const auto& [id, a] : placed) {
    EXPECT_GE(a.X, 0) << id;
    EXPECT_GE(a.Y, 0) << id;
    EXPECT_LE(a.X + a.Width, frame.DialogWidth) << id;
    EXPECT_LE(a.Y + a.Height, frame.DialogHeight) << id;
    for (const auto& [other, b] : placed) {
      // Skips the control itself and takes each pair once: with ids 3 and 5, the pair is tested
      // when id is 3 and skipped when id is 5. This relies on the ids being distinct.
      if (other <= id) continue;
      // Two rectangles are apart when one ends before the other begins on either axis. Touching
      // edges count as apart: with a.X 10 and a.Width 20, b.X 30 passes, while b.X 29 needs a
      // vertical separation.
      const bool apart = a.X + a.Width <= b.X || b.X + b.Width <= a.X || a.Y + a.Height <= b.Y ||
                         b.Y + b.Height <= a.Y;
      EXPECT_TRUE(apart) << "controls " << id << " and " << other << " overlap";
    }
  }
}

TEST_F(MainDialogTest, EveryLabelFitsItsControl) {
  Open();
  for (const ControlState& control : DescribeAllControls(Dialog())) {
    if (control.Text.empty()) continue;  // lines, frames, edits and lists show no label
    // The text of these four is content, not a label. It may be longer than the box, as a long
    // current directory can be, so the size rule does not apply to it.
    const bool edit = control.Id == kFindEditId || control.Id == kReplaceEditId ||
                      control.Id == kDirEditId || control.Id == kFilterComboId;
    if (edit) continue;
    EXPECT_LE(control.BestWidth, control.Width) << control.Text;
    // Only the height has slack: in a control 22 high a best height of 30 passes and 31 fails. The
    // width above must fit exactly or with room to spare.
    EXPECT_LE(control.BestHeight, control.Height + 8) << control.Text;  // GTK's taller widgets
  }
}

TEST_F(MainDialogTest, OpensWithTheCurrentDirectoryAndTheDefaultFilters) {
  TDiag& dialog = Open();
  EXPECT_EQ(dialog.DirEdit->GetText(4096), root_.string() + "/");
  // Ends the test on a wrong count, so that the three indexes read below exist.
  ASSERT_EQ(dialog.FilterCombo->GetCount(), 3);
  EXPECT_EQ(dialog.FilterCombo->GetString(0), "*");
  EXPECT_EQ(dialog.FilterCombo->GetString(1), "*.txt");
  EXPECT_EQ(dialog.FilterCombo->GetString(2), "*.htm*");
  // The edit part of the combo box starts with the first entry of the list.
  EXPECT_EQ(dialog.FilterCombo->GetText(255), "*");
  EXPECT_EQ(dialog.ResultList->GetCount(), 0);
  EXPECT_FALSE(dialog.Running);
  EXPECT_EQ(dialog.StartButton->GetText(64), "&Start");
}

TEST_F(MainDialogTest, AtTheRootTheDirectoryGetsNoSecondSlash) {
  // Set before Open(), because the field takes the current directory as the window opens. "/"
  // already ends with the slash that other directories are given.
  std::filesystem::current_path("/");
  TDiag& dialog = Open();
  EXPECT_EQ(dialog.DirEdit->GetText(4096), "/");
}

TEST_F(MainDialogTest, AnEmptyFilterListLeavesTheComboBoxEmpty) {
  // The callback sets Filters before the combo box is filled. An empty list must give no entry at
  // all, not one entry with an empty text.
  TDiag& dialog = Open([](TDiag& d) { d.Filters = ""; });
  EXPECT_EQ(dialog.FilterCombo->GetCount(), 0);
  EXPECT_EQ(dialog.FilterCombo->GetText(255), "");
}

TEST_F(MainDialogTest, TheFilterComboShowsEverythingInLowerCase) {
  TDiag& dialog = Open([](TDiag& d) { d.Filters = "*.TXT;Read*.Me;"; });
  EXPECT_EQ(dialog.FilterCombo->GetString(0), "*.txt");
  EXPECT_EQ(dialog.FilterCombo->GetString(1), "read*.me");
  EXPECT_EQ(dialog.FilterCombo->GetText(255), "*.txt");
  // Emptied first, or the typed text would join the "*.txt" that is already there. Typing is a
  // second way in besides the stored list, and it must be put in lower case too.
  dialog.FilterCombo->SetText("");
  TypeInto(*dialog.FilterCombo, "*.HTM");
  EXPECT_EQ(dialog.FilterCombo->GetText(255), "*.htm");
}

// The refusal that CheckFilterText gives for `filter`, as the Start command must show it.
std::string FilterRefusal(const std::string& filter) {
  // Stands in for the dialog as the owner of the box: it keeps the text, ignores caption and
  // style, and answers OK at once.
  struct Owner : MessageBoxOwner {
    int MessageBox(std::string_view text, std::string_view, unsigned) override {
      // Copied, because a string_view does not own its characters and the text is read after the
      // call has returned.
      shown = std::string(text);
      return IDOK;
    }
    std::string shown;
  } owner;
  // Use this only with a filter that is refused. An accepted one fails the calling test here, and
  // the returned text is then empty unless a box was shown.
  EXPECT_FALSE(CheckFilterText(filter.c_str(), owner));
  return owner.shown;
}

TEST_F(MainDialogTest, StartChecksItsInputsInOrderAndChangesNothingWhenRefused) {
  // The test never creates this path, so opening it fails after the question has been answered
  // with OK.
  const std::string missing = (root_ / "missing").string();
  struct Case {
    const char* name;
    std::string find, filter, directory;
    // One entry per box, in the order shown. A row with several bad inputs lists only the first
    // refusal, which is how the order of the checks (find text, filter, directory) is tested.
    std::vector<std::pair<std::string, unsigned>> expected;  // text, style
    std::deque<int> answers;
    // A refusal before the question leaves the field as it was. Once the question is reached the
    // slash has been added, and it stays even if the run is cancelled or fails: "/missing" becomes
    // "/missing/".
    std::string directoryAfter;
  };
  const std::vector<Case> cases = {
      {"all empty", "", "", "", {{"You must precise a Find text.", kErrorStyle}}, {IDOK}, ""},
      {"find empty, the rest bad",
       "",
       "readme.txt",
       "",
       {{"You must precise a Find text.", kErrorStyle}},
       {IDOK},
       ""},
      {"filter without wildcard",
       "a",
       "readme.txt",
       "",
       {{FilterRefusal("readme.txt"), kErrorStyle}},
       {IDOK},
       ""},
      {"empty filter is *, then the directory",
       "a",
       "",
       "",
       {{"You must precise a valid directory.", kErrorStyle}},
       {IDOK},
       ""},
      {"directory that does not exist",
       "a",
       "*",
       missing,
       {{"Ready to replace a with <NULL> ?", kAskStyle}, {"An error has occured !!", kErrorStyle}},
       {IDOK, IDOK},
       missing + "/"},
      {"cancelled",
       "a",
       "*.txt",
       root_.string(),
       {{"Ready to replace a with <NULL> ?", kAskStyle}},
       {IDCANCEL},
       root_.string() + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDiag& dialog = Open();
    // A marker row: a run that really starts empties the list, so finding this row alone
    // afterwards shows that the old results were not touched.
    dialog.ResultList->AddString("kept from before");
    dialog.FindEdit->SetText(c.find);
    dialog.FilterCombo->SetText(c.filter);
    dialog.DirEdit->SetText(c.directory);
    // The recorder outlives the row, so boxes from the row before would otherwise be counted in
    // this one.
    boxes_.boxes.clear();
    boxes_.answers = c.answers;
    dialog.ClickControl(kStartButtonId);
    ASSERT_EQ(boxes_.boxes.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(boxes_.boxes[i].Text, c.expected[i].first);
      // The caption follows from the style, so the table does not carry it: the question is titled
      // "Start !!!" and each refusal "Error".
      EXPECT_EQ(boxes_.boxes[i].Caption, c.expected[i].second == kAskStyle ? "Start !!!" : "Error");
      EXPECT_EQ(boxes_.boxes[i].Style, c.expected[i].second);
      EXPECT_EQ(boxes_.boxes[i].Owner, &dialog);
    }
    EXPECT_EQ(dialog.DirEdit->GetText(4096), c.directoryAfter);
    ASSERT_EQ(dialog.ResultList->GetCount(), 1);
    EXPECT_EQ(dialog.ResultList->GetString(0), "kept from before");
    EXPECT_FALSE(dialog.Running);
    // A run locks the inputs, so this also catches a failed start that leaves them locked.
    EXPECT_TRUE(DescribeControl(dialog, kFindEditId).Editable);
  }
}

TEST_F(MainDialogTest, TheConfirmationNamesWhatWillHappen) {
  struct Case {
    const char* name;
    std::string find, replace;
    bool onlyFinding;
    std::string expected;
  } const cases[] = {
      {"replace", "old", "new", false, "Ready to replace old with new ?"},
      {"empty replace text", "old", "", false, "Ready to replace old with <NULL> ?"},
      {"only finding", "old", "new", true, "Ready to find old ?"},
      {"only finding, empty replace", "old", "", true, "Ready to find old ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDiag& dialog = Open();
    dialog.FindEdit->SetText(c.find);
    dialog.ReplaceEdit->SetText(c.replace);
    // SetCheck puts the mark without a click, so the question has to follow the state of the check
    // box when Start is pressed.
    dialog.OnlyFindCheck->SetCheck(c.onlyFinding ? 1 : 0);
    boxes_.boxes.clear();
    boxes_.answers = {IDCANCEL};
    dialog.ClickControl(kStartButtonId);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].Text, c.expected);
    EXPECT_EQ(boxes_.boxes[0].Caption, "Start !!!");
  }
}

TEST_F(MainDialogTest, AReplaceThatCannotBeUndoneSaysSoInItsConfirmation) {
  // The journal's folder would be under a plain file: it cannot be written.
  const std::string blocker = (root_ / "not-a-folder").string();
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the variable points to it.
  std::ofstream(blocker) << "x";
  const char* old = std::getenv("XDG_STATE_HOME");
  // Copied before setenv, which may invalidate the characters old points to. Afterwards old is
  // only compared with null.
  const std::string saved = old != nullptr ? old : "";
  // A path that leads through a plain file fails with ENOTDIR, whose text, "Not a directory", is
  // the reason the question must quote.
  setenv("XDG_STATE_HOME", blocker.c_str(), 1);
  struct Case {
    const char* name;
    bool onlyFinding;
    std::string expected;
  } const cases[] = {
      {"replace", false,
       "Ready to replace old with new ?\nThis run cannot be undone: its journal cannot be "
       "written (Not a directory)."},
      {"only finding keeps no journal", true, "Ready to find old ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDiag& dialog = Open();
    dialog.FindEdit->SetText("old");
    dialog.ReplaceEdit->SetText("new");
    dialog.OnlyFindCheck->SetCheck(c.onlyFinding ? 1 : 0);
    boxes_.boxes.clear();
    boxes_.answers = {IDCANCEL};
    dialog.ClickControl(kStartButtonId);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].Text, c.expected);
    EXPECT_EQ(boxes_.boxes[0].Caption, "Start !!!");
  }
  // Null means that the variable was not set, and it is then removed again; one that was set but
  // empty is put back as empty.
  if (old != nullptr) {
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

TEST_F(MainDialogTest, TheAddedSlashShowsBeforeTheConfirmationAndStaysAfterCancel) {
  TDiag& dialog = Open();
  const std::string directory = root_.string();
  dialog.FindEdit->SetText("x");
  dialog.DirEdit->SetText(directory);
  std::string shownWhileAsking;
  // Runs while the box is up, before its answer is returned. Reading the field only after the
  // click could not tell whether the slash came before the question or after it.
  boxes_.onShow = [&](const RecordedBox&) { shownWhileAsking = dialog.DirEdit->GetText(4096); };
  boxes_.answers = {IDCANCEL};
  dialog.ClickControl(kStartButtonId);
  EXPECT_EQ(shownWhileAsking, directory + "/");
  EXPECT_EQ(dialog.DirEdit->GetText(4096), directory + "/");

  // A directory that already ends with '/' gets no second one.
  boxes_.answers = {IDCANCEL};
  dialog.ClickControl(kStartButtonId);
  EXPECT_EQ(dialog.DirEdit->GetText(4096), directory + "/");
}

TEST_F(MainDialogTest, LongTextsAreReadThroughTheirBuffers) {
  TDiag& dialog = Open();
  // One character more than gets through, so the question must show the text one "f" short.
  const std::string find(2047, 'f');
  dialog.FindEdit->SetText(find);
  boxes_.answers = {IDCANCEL};
  dialog.ClickControl(kStartButtonId);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  // At most 2046 characters of the find text reach the command, and the whole
  // confirmation is shown.
  EXPECT_EQ(boxes_.boxes[0].Text, "Ready to replace " + std::string(2046, 'f') + " with <NULL> ?");
}

TEST_F(MainDialogTest, OnlyFindingLocksTheReplaceTextAndKeepsIt) {
  TDiag& dialog = Open();
  dialog.ReplaceEdit->SetText("keep me");
  // A real click is needed here, because the test is about what the click does to the replace
  // field and not only about the mark.
  dialog.ClickControl(kOnlyFindCheckId);
  EXPECT_EQ(dialog.OnlyFindCheck->GetCheck(), 1);
  ControlState replace = DescribeControl(dialog, kReplaceEditId);
  EXPECT_FALSE(replace.Editable);
  EXPECT_FALSE(replace.Enabled);
  EXPECT_EQ(replace.Text, "keep me");
  dialog.ClickControl(kOnlyFindCheckId);
  EXPECT_EQ(dialog.OnlyFindCheck->GetCheck(), 0);
  // A ControlState is a snapshot, so the field has to be described again after the second click.
  replace = DescribeControl(dialog, kReplaceEditId);
  EXPECT_TRUE(replace.Editable);
  EXPECT_TRUE(replace.Enabled);
  EXPECT_EQ(replace.Text, "keep me");
}

TEST_F(MainDialogTest, EnterPressesStart) {
  TDiag& dialog = Open();
  dialog.FindEdit->SetText("x");
  boxes_.answers = {IDCANCEL};
  EXPECT_TRUE(dialog.HandleKey(TDialog::Key::Enter));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  // The caption shows that Enter reached the Start command and its question, and did not just get
  // swallowed.
  EXPECT_EQ(boxes_.boxes[0].Caption, "Start !!!");
}

}  // namespace
}  // namespace quillfen::testing

namespace quillfen::testing {
namespace {

TEST_F(MainDialogTest, TheApplicationStartsWithTheStoredSettingsAndItsIcon) {
  // Written before Start(), which reads it. The capitals in "*.MD" are there to show that Filters
  // keeps the stored spelling while the combo box shows "*.md". The closing ";" adds no third
  // entry.
  WriteFile(root_ / "Quillfen.ini", "[Init]\nNotePad=/usr/bin/true\nFilters=*.MD;*.c;\n");
  TCopyApp app;
  app.Start();
  ASSERT_NE(app.MainWindow(), nullptr);
  const FrameState frame = DescribeFrame(*app.MainWindow());
  EXPECT_EQ(frame.Title, "Quillfen v1.4d");
  // Both sizes, 16 and 32, must be among the icons; further sizes are allowed.
  EXPECT_NE(std::find(frame.IconSizes.begin(), frame.IconSizes.end(), 16), frame.IconSizes.end());
  EXPECT_NE(std::find(frame.IconSizes.begin(), frame.IconSizes.end(), 32), frame.IconSizes.end());
  // The cast is unchecked: it relies on the application giving its main window a TDiag as client.
  auto& dialog = static_cast<TDiag&>(*app.MainWindow()->Client());
  EXPECT_EQ(dialog.EditorPath, "/usr/bin/true");
  EXPECT_EQ(dialog.Filters, "*.MD;*.c;");
  ASSERT_EQ(dialog.FilterCombo->GetCount(), 2);
  EXPECT_EQ(dialog.FilterCombo->GetText(255), "*.md");
}

}  // namespace
}  // namespace quillfen::testing
