// The options dialog: what it opens with, editing the pattern list, the editor chooser,
// and what Ok, Cancel and Escape leave in the main dialog.
#include <wx/uiaction.h>

#include <optional>

#include "tests/dialogs/dialogs_fixture.h"
#include "toolkit/message_box.h"

namespace quillfen::testing {
namespace {

using OptionsDialogTest = MainWindowTest;

// The style every refusal box in these tests must carry, whether a pattern or the whole list was
// refused.
constexpr unsigned kErrorStyle = MB_OK | MB_ICONWARNING;
// The patterns a freshly opened main window hands to the options dialog. The list tests rely on
// this order: index 0 is "*", 1 is "*.txt", 2 is "*.htm*".
const std::vector<std::string> kDefaultList = {"*", "*.txt", "*.htm*"};

TEST_F(OptionsDialogTest, OpensWithCopiesOfTheDefaultsAndTheTemplateLayout) {
  TDiag& main = Open();
  const bool closed = PlayOptions(main, [&](TPerso& options) {
    EXPECT_EQ(options.Options().EditorPath, "/usr/bin/xdg-open");
    EXPECT_EQ(options.Options().Patterns, kDefaultList);
    EXPECT_EQ(options.Parent(), &main);
    EXPECT_EQ(Caption(options), "Options");
    EXPECT_FALSE(HasCloseBox(options));
    EXPECT_EQ(ListEntries(*options.FilterList), kDefaultList);
    EXPECT_EQ(options.FilterList->GetSelIndex(), -1);
    EXPECT_EQ(options.EditorEdit->GetText(4096), "/usr/bin/xdg-open");
    EXPECT_EQ(options.FilterEdit->GetText(4096), "");
    EXPECT_EQ(options.EditorEdit->TextLimit(), 2047u);
    EXPECT_EQ(options.FilterEdit->TextLimit(), 255u);

    // Keyboard order, with Ok first and Cancel last; the labels take no tab stop. Adding or moving
    // a control in the template changes this list too.
    const std::vector<int> tabOrder = {kOptionsOkButtonId, kEditorEditId,   kEditorBrowseButtonId,
                                       kFilterEditId,      kFilterListId,   kAddButtonId,
                                       kModifyButtonId,    kDeleteButtonId, kOptionsCancelButtonId};
    EXPECT_EQ(TabStops(options), tabOrder);
    for (const ControlResource& c : kOptionsDialogResource.Controls) {
      // Controls that share kNoId cannot be looked up by id, so the loop checks only those with an
      // id of their own.
      if (c.Id == kNoId) continue;
      SCOPED_TRACE("control " + std::to_string(c.Id));
      const ControlState state = DescribeControl(options, c.Id);
      // A failing ASSERT leaves only the lambda, not the test. The dialog then misses its Cancel
      // click, so the check of `closed` after Play fails as well.
      ASSERT_TRUE(state.Exists);
      EXPECT_FALSE(state.IsDefault) << "no button is the default: Enter is ignored";
      EXPECT_FALSE(state.Sorted);
      if (c.Kind == ControlKind::PushButton) {
        EXPECT_EQ(state.Text, c.Text);
      }
    }
    // The label's shortcut leads to the editor path.
    const auto children = DescribeChildren(options);
    // The label is found by its text, shortcut mark included. A label's shortcut moves the focus
    // to the control that follows it, so the order of the children is what is tested here.
    auto label = std::find_if(children.begin(), children.end(),
                              [](const auto& child) { return child.second == "Editor &location"; });
    ASSERT_NE(label, children.end());
    // Guards the next line, which reads the child after the label: were the label the last child,
    // label + 1 would be the end iterator.
    ASSERT_NE(label + 1, children.end());
    EXPECT_EQ((label + 1)->first, kEditorEditId);
    ExpectLabelsFit(options, kOptionsDialogResource);
    options.ClickControl(kOptionsCancelButtonId);
  });
  EXPECT_TRUE(closed);
}

// ---- Editing the list: each row starts from the defaults and ends with Cancel ----

enum class Act { Type, Select, Click, DoubleClick, Enter };
// One user action. Text matters only for Type; Value is a list index for Select and a control id
// for Click. DoubleClick and Enter use neither.
struct Step {
  Act What;
  std::string Text = {};
  int Value = 0;
};
Step Type(std::string text) {
  return {Act::Type, std::move(text)};
}
// The empty braces fill Text, so that the index lands in Value; Click does the same with its id.
Step Select(int index) {
  return {Act::Select, {}, index};
}
Step Click(int id) {
  return {Act::Click, {}, id};
}
Step DoubleClick() {
  return {Act::DoubleClick};
}
Step Enter() {
  return {Act::Enter};
}

// One row of the editing table: the steps to play, then what the dialog must hold while it is
// still open, just before Cancel. A Selected of -1 means that no entry is selected.
struct EditCase {
  const char* Name;
  std::vector<Step> Steps;
  std::vector<std::string> List;
  int Selected;
  std::string FilterText;
  std::vector<std::string> Refusals;  // message boxes, in order
};

// Inside the options dialog too, every input and "..." has a name for screen readers.
TEST_F(OptionsDialogTest, ScreenReadersGetANameForEveryInput) {
  TDiag& main = Open();
  const bool closed = PlayOptions(main, [&](TPerso& options) {
    // Pairs of control id and expected accessible name. The id is also printed on failure, since
    // the loop has no trace of its own.
    const std::pair<int, std::string> rows[] = {
        {kEditorEditId, "Editor location"},
        {kEditorBrowseButtonId, "Choose editor"},
        {kFilterEditId, "Filter pattern"},
        {kFilterListId, "Filter patterns"},
        {kAddButtonId, "Add"},
    };
    for (const auto& [id, name] : rows) {
      EXPECT_EQ(DescribeControlAccessible(options, id).Name, name) << id;
    }
    EXPECT_EQ(DescribeControlAccessible(options, kFilterListId).FocusName, "Filter patterns");
    EXPECT_EQ(DescribeControlAccessible(options, kFilterListId).ColumnNames,
              std::vector<std::string>{"Filter patterns"});
    // The accessible name does not replace the visible text: the button is announced as "Choose
    // editor" but still shows "...".
    EXPECT_EQ(DescribeControl(options, kEditorBrowseButtonId).Text, "...");
    options.ClickControl(kOptionsCancelButtonId);
  });
  EXPECT_TRUE(closed);
}

TEST_F(OptionsDialogTest, EditingTheListAddsModifiesDeletesAndCopiesAsTheUserAsks) {
  const std::string notAPattern = "The filter string is not a good pattern.";
  // Modify and Delete both clear the selection, and many rows depend on it. In "Delete twice" the
  // first click removes index 1, "*.txt", and the second finds nothing selected. In the empty list
  // row Select(0) therefore comes before each Delete. Modify removes the selected entry and
  // appends the new one: with "*" selected and "*.exe" typed, the list becomes "*.txt", "*.htm*",
  // "*.exe".
  const EditCase cases[] = {
      {"Add with an empty text does nothing", {Click(kAddButtonId)}, kDefaultList, -1, "", {}},
      {"Add of work.tmp is refused",
       {Type("work.tmp"), Click(kAddButtonId)},
       kDefaultList,
       -1,
       "work.tmp",
       {notAPattern}},
      {"Add of a malformed pattern is refused",
       {Type("[a-"), Click(kAddButtonId)},
       kDefaultList,
       -1,
       "[a-",
       {"The pattern filter have no end range in a '-' pair."}},
      {"Add of a listed pattern lists it twice",
       {Type("*.txt"), Click(kAddButtonId)},
       {"*", "*.txt", "*.htm*", "*.txt"},
       -1,
       "*.txt",
       {}},
      {"Add keeps the selection and the typed text",
       {Select(1), Type("*.c"), Click(kAddButtonId)},
       {"*", "*.txt", "*.htm*", "*.c"},
       1,
       "*.c",
       {}},
      {"Add takes the text as typed, capitals too",
       {Type("*.MD"), Click(kAddButtonId)},
       {"*", "*.txt", "*.htm*", "*.MD"},
       -1,
       "*.MD",
       {}},
      {"Modify with nothing selected does nothing",
       {Type("*.exe"), Click(kModifyButtonId)},
       kDefaultList,
       -1,
       "*.exe",
       {}},
      {"Modify with nothing selected checks nothing",
       {Type("[a"), Click(kModifyButtonId)},
       kDefaultList,
       -1,
       "[a",
       {}},
      {"Modify moves the entry to the end",
       {Select(0), Type("*.exe"), Click(kModifyButtonId)},
       {"*.txt", "*.htm*", "*.exe"},
       -1,
       "*.exe",
       {}},
      {"Modify with an empty text does nothing",
       {Select(0), Click(kModifyButtonId)},
       kDefaultList,
       0,
       "",
       {}},
      {"Modify refused keeps the list and the selection",
       {Select(2), Type("a\\"), Click(kModifyButtonId)},
       kDefaultList,
       2,
       "a\\",
       {"The pattern filter have invalid literal escape."}},
      {"Delete twice removes one entry",
       {Select(1), Click(kDeleteButtonId), Click(kDeleteButtonId)},
       {"*", "*.htm*"},
       -1,
       "",
       {}},
      {"Delete with nothing selected does nothing",
       {Click(kDeleteButtonId)},
       kDefaultList,
       -1,
       "",
       {}},
      {"Double-click copies the entry over the typed text",
       {Type("typed"), Select(2), DoubleClick()},
       kDefaultList,
       2,
       "*.htm*",
       {}},
      {"Double-click with nothing selected does nothing",
       {Type("typed"), DoubleClick()},
       kDefaultList,
       -1,
       "typed",
       {}},
      {"Double-click on an empty list does nothing",
       {Select(0), Click(kDeleteButtonId), Select(0), Click(kDeleteButtonId), Select(0),
        Click(kDeleteButtonId), DoubleClick()},
       {},
       -1,
       "",
       {}},
      {"Enter neither adds nor closes", {Type("*.md"), Enter()}, kDefaultList, -1, "*.md", {}},
  };

  // One main window serves all rows. This works because each row ends with Cancel, which applies
  // nothing, so the next dialog opens with the defaults again. The single snapshot below is
  // compared after every row for the same reason.
  TDiag& main = Open();
  const MainState before = ReadMain(main);
  for (const EditCase& row : cases) {
    SCOPED_TRACE(row.Name);
    // The box recorder outlives a row, so it is emptied here; otherwise the count after the steps
    // would include the refusals of earlier rows.
    boxes_.boxes.clear();
    // Plans one Ok answer for each refusal the row expects, and none for a row without refusals.
    boxes_.answers.assign(row.Refusals.size(), IDOK);
    // Keeps the dialog's address beyond the lambda. It is only compared with the owner of the
    // boxes and must not be dereferenced once Play has returned.
    TPerso* shown = nullptr;
    bool openAfterSteps = false;
    const bool closed = PlayOptions(main, [&](TPerso& options) {
      shown = &options;
      for (const Step& step : row.Steps) {
        switch (step.What) {
          case Act::Type:
            options.FilterEdit->SetText(step.Text);
            break;
          case Act::Select:
            options.FilterList->SetSelIndex(step.Value);
            break;
          case Act::Click:
            options.ClickControl(step.Value);
            break;
          case Act::DoubleClick:
            // Sends the list's double-click notification straight to the dialog, so no mouse
            // position or entry rectangle is involved.
            options.Dispatch(LBN_DBLCLK, kFilterListId);
            break;
          case Act::Enter:
            // True means that the dialog consumed the key; the checks after the steps show that it
            // did nothing else with it.
            EXPECT_TRUE(options.HandleKey(TDialog::Key::Enter));
            break;
        }
      }
      // Read before the Cancel click below, which would itself make a close pending and hide a
      // step that closed the dialog.
      openAfterSteps = !options.ClosePending();
      EXPECT_EQ(ListEntries(*options.FilterList), row.List);
      EXPECT_EQ(options.FilterList->GetSelIndex(), row.Selected);
      EXPECT_EQ(options.FilterEdit->GetText(4096), row.FilterText);
      options.ClickControl(kOptionsCancelButtonId);
    });
    EXPECT_TRUE(openAfterSteps);
    EXPECT_TRUE(closed);
    // Must be an ASSERT: the loop indexes the recorded boxes by the expected ones, and a missing
    // box would be read out of range. A failure here ends the whole test, not just the row.
    ASSERT_EQ(boxes_.boxes.size(), row.Refusals.size());
    for (std::size_t i = 0; i < row.Refusals.size(); ++i) {
      EXPECT_EQ(boxes_.boxes[i].Text, row.Refusals[i]);
      EXPECT_EQ(boxes_.boxes[i].Caption, "Error");
      EXPECT_EQ(boxes_.boxes[i].Style, kErrorStyle);
      EXPECT_EQ(boxes_.boxes[i].Owner, shown) << "the box belongs to the options dialog";
    }
    EXPECT_EQ(ReadMain(main), before) << "Cancel applied something";
  }
}

// Unlike the Enter row of the table, which calls HandleKey directly, this sends a real key press
// through the window system, so the edit control's own handling of Return is covered too.
TEST_F(OptionsDialogTest, EnterTypedIntoThePatternFieldNeitherAddsNorCloses) {
  TDiag& main = Open();
  const bool closed = PlayOptions(main, [&](TPerso& options) {
    TypeInto(*options.FilterEdit, "*.md");
    wxUIActionSimulator keyboard;
    keyboard.Char(WXK_RETURN);
    // The simulated key arrives as an event; yielding lets it be handled before the checks read
    // the dialog.
    wxYield();
    EXPECT_EQ(options.FilterEdit->GetText(4096), "*.md");
    EXPECT_EQ(ListEntries(*options.FilterList), kDefaultList);
    EXPECT_FALSE(options.ClosePending());
  });
  // The lambda closes nothing, so Play finds neither a pending close nor a missing window and
  // returns false.
  EXPECT_FALSE(closed);
}

// ---- Closing ----

// Changes everything the dialog can change, without applying it.
void ChangeEverything(TPerso& options) {
  // From "*", "*.txt", "*.htm*": Add appends "*.md"; Modify on index 0 drops "*" and appends
  // "*.c"; Delete on index 0 then drops "*.txt". That leaves "*.htm*", "*.md", "*.c".
  options.FilterEdit->SetText("*.md");
  options.ClickControl(kAddButtonId);
  options.FilterList->SetSelIndex(0);
  options.FilterEdit->SetText("*.c");
  options.ClickControl(kModifyButtonId);
  // Needed again because Modify cleared the selection, and Delete without a selection does
  // nothing.
  options.FilterList->SetSelIndex(0);
  options.ClickControl(kDeleteButtonId);
  options.EditorEdit->SetText("/opt/editor");
  // On failure this returns to the calling lambda, which carries on and still closes the dialog.
  ASSERT_EQ(ListEntries(*options.FilterList), (std::vector<std::string>{"*.htm*", "*.md", "*.c"}));
}

TEST_F(OptionsDialogTest, CancelAndEscapeAfterChangesLeaveTheMainDialogExactlyAsItWas) {
  const std::vector<std::pair<const char*, std::function<void(TPerso&)>>> ways = {
      {"Cancel", [](TPerso& o) { o.ClickControl(kOptionsCancelButtonId); }},
      {"Escape", [](TPerso& o) { EXPECT_TRUE(o.HandleKey(TDialog::Key::Escape)); }},
  };
  TDiag& main = Open();
  // Ok leaves the combo box with no selection and no text. Starting with "*.txt" selected makes a
  // refill visible even if the patterns came back the same.
  main.FilterCombo->SetSelIndex(1);
  const MainState before = ReadMain(main);
  ASSERT_EQ(before.Text, "*.txt");
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    // `close` is a structured binding, which not every compiler lets a lambda capture directly;
    // the init-capture gives the lambda an ordinary reference to it.
    const bool closed = PlayOptions(main, [&, &close = close](TPerso& options) {
      ChangeEverything(options);
      close(options);
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(ReadMain(main), before);
  }
}

TEST_F(OptionsDialogTest, OkWithoutChangesRefillsTheComboBoxWithNothingSelected) {
  TDiag& main = Open();
  const bool closed = PlayOptions(main, [](TPerso& o) { o.ClickControl(kOptionsOkButtonId); });
  EXPECT_TRUE(closed);
  const MainState after = ReadMain(main);
  EXPECT_EQ(after.Combo, kDefaultList);
  EXPECT_EQ(after.Selected, -1);
  EXPECT_EQ(after.Text, "");
  // Each pattern is followed by a semicolon, the last one included. The length limit tested
  // further down counts these too.
  EXPECT_EQ(after.Filters, "*;*.txt;*.htm*;");
  EXPECT_EQ(after.EditorPath, "/usr/bin/xdg-open");
}

TEST_F(OptionsDialogTest, OkAppliesTheEditorPathAndTheListInItsOrder) {
  TDiag& main = Open();
  const MainState before = ReadMain(main);
  PlayOptions(main, [&](TPerso& o) {
    ChangeEverything(o);
    // Differs from the listed "*.md" only in case, so the result shows both that duplicates
    // survive and where the case is kept or lost.
    o.FilterEdit->SetText("*.MD");
    o.ClickControl(kAddButtonId);
    o.ClickControl(kOptionsOkButtonId);
    // The dialog edits a copy: Ok hands it back, and only the main dialog applies it,
    // once the dialog has closed.
    EXPECT_TRUE(o.ClosePending());
    EXPECT_EQ(o.Options().EditorPath, "/opt/editor");
    EXPECT_EQ(o.Options().Patterns, (std::vector<std::string>{"*.htm*", "*.md", "*.c", "*.MD"}));
    EXPECT_EQ(ReadMain(main), before) << "the main dialog changed while the options were open";
  });
  // Read again after Play has returned, because the main dialog takes over the options only after
  // the dialog has closed.
  const MainState after = ReadMain(main);
  EXPECT_EQ(after.EditorPath, "/opt/editor");
  // The combo box shows every pattern in lower case; the list string keeps them as listed.
  EXPECT_EQ(after.Combo, (std::vector<std::string>{"*.htm*", "*.md", "*.c", "*.md"}));
  EXPECT_EQ(after.Filters, "*.htm*;*.md;*.c;*.MD;");
  EXPECT_EQ(after.Selected, -1);
  EXPECT_EQ(after.Text, "");
}

TEST_F(OptionsDialogTest, OkWithAnEmptyListEmptiesTheComboBoxAndTheListString) {
  TDiag& main = Open();
  PlayOptions(main, [](TPerso& o) {
    // Deleting clears the selection, so index 0 is selected anew on every pass. Each pass removes
    // one entry, which ends the loop.
    while (o.FilterList->GetCount() > 0) {
      o.FilterList->SetSelIndex(0);
      o.ClickControl(kDeleteButtonId);
    }
    o.ClickControl(kOptionsOkButtonId);
  });
  const MainState after = ReadMain(main);
  EXPECT_TRUE(after.Combo.empty());
  EXPECT_EQ(after.Text, "");
  EXPECT_EQ(after.Filters, "");
}

// ---- Limits ----

TEST_F(OptionsDialogTest, AListLongerThanTheSettingsKeepIsRefusedOnOkAndNothingIsApplied) {
  // Sixteen typed patterns of 254 characters join to 16 * 255 = 4080 characters.
  const std::string longPattern = "*" + std::string(253, 'a');
  struct Case {
    const char* Name;
    std::string Last;  // the seventeenth pattern
    bool Refused;
  };
  // With its semicolon, the last pattern adds 14 + 1 to 4080 and gives 4095, which is accepted; 15
  // + 1 gives 4096, which is refused; 254 + 1 gives 4335.
  const Case cases[] = {
      {"joined to exactly 4095 characters", "*" + std::string(13, 'b'), false},
      {"joined to 4096 characters", "*" + std::string(14, 'b'), true},
      {"joined to far more", longPattern, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.Name);
    // Opened for each row, because the accepted row changes the main dialog and the next row needs
    // the defaults back.
    TDiag& main = Open();
    const MainState before = ReadMain(main);
    boxes_.boxes.clear();
    boxes_.answers.assign(row.Refused ? 1 : 0, IDOK);
    TPerso* shown = nullptr;
    bool openAfterOk = false;
    PlayOptions(main, [&](TPerso& options) {
      shown = &options;
      // Empties the list directly, so that only the seventeen patterns added below count towards
      // the length.
      options.FilterList->ResetContent();
      for (int i = 0; i < 16; ++i) {
        // At 254 characters the pattern stays within the field's limit of 255. Adding the same one
        // sixteen times works because duplicates are allowed.
        options.FilterEdit->SetText(longPattern);
        options.ClickControl(kAddButtonId);
      }
      options.FilterEdit->SetText(row.Last);
      options.ClickControl(kAddButtonId);
      ASSERT_EQ(options.FilterList->GetCount(), 17);
      options.EditorEdit->SetText("/opt/editor");
      options.ClickControl(kOptionsOkButtonId);
      // A refused Ok leaves the dialog open. It is then cancelled, so that every row ends with a
      // closed dialog and the main state can be compared.
      openAfterOk = !options.ClosePending();
      if (openAfterOk) options.ClickControl(kOptionsCancelButtonId);
    });
    EXPECT_EQ(openAfterOk, row.Refused);
    if (row.Refused) {
      ASSERT_EQ(boxes_.boxes.size(), 1u);
      EXPECT_EQ(boxes_.boxes[0].Text,
                "The filter list is too long: it must stay within 4095 characters.");
      EXPECT_EQ(boxes_.boxes[0].Caption, "Error");
      EXPECT_EQ(boxes_.boxes[0].Style, kErrorStyle);
      EXPECT_EQ(boxes_.boxes[0].Owner, shown);
      EXPECT_EQ(ReadMain(main), before) << "a refused Ok applied something";
    } else {
      EXPECT_TRUE(boxes_.boxes.empty());
      EXPECT_EQ(main.Filters.size(), 4095u);
      EXPECT_EQ(main.FilterCombo->GetCount(), 17);
      EXPECT_EQ(main.EditorPath, "/opt/editor");
    }
  }
}

TEST_F(OptionsDialogTest, APatternLongerThan255CharactersIsCutTo255OnItsWayThrough) {
  const std::string hand = "*" + std::string(299, 'a');
  TDiag& main = Open([&](TDiag& d) { d.Filters = hand + ";*.txt;"; });
  // The main window itself does not shorten the pattern: the combo box shows all 300 characters,
  // "*" and 299 times "a". The cut appears only in the options dialog's list.
  ASSERT_EQ(main.FilterCombo->GetString(0).size(), 300u);
  PlayOptions(main, [&](TPerso& options) {
    EXPECT_EQ(options.FilterList->GetString(0), hand.substr(0, 255));
    // Ok without any edit is enough to write the shortened pattern back, so the main dialog loses
    // the last 45 characters.
    options.ClickControl(kOptionsOkButtonId);
  });
  EXPECT_EQ(main.Filters, hand.substr(0, 255) + ";*.txt;");
  EXPECT_EQ(main.FilterCombo->GetString(0), hand.substr(0, 255));
}

// ---- The editor chooser ----

class FileChooserAnswer {
 public:
  // Replaces the file chooser for the lifetime of this object; an empty optional plays a user who
  // cancels. The installed function captures `this`, so the object must stay where it was built,
  // and must not be copied, while it is installed.
  explicit FileChooserAnswer(std::optional<std::string> answer) {
    previous_ =
        SetFileChooserFunction([this, answer](TWindow* owner, const FileChooserRequest& request) {
          owners.push_back(owner);
          requests.push_back(request);
          return answer;
        });
  }
  // Puts the earlier chooser back, so instances must be destroyed in the reverse order of their
  // creation.
  ~FileChooserAnswer() { SetFileChooserFunction(std::move(previous_)); }
  // Filled together with `requests`, one entry in each per call, so equal indexes belong to the
  // same call.
  std::vector<TWindow*> owners;
  std::vector<FileChooserRequest> requests;

 private:
  FileChooserFunction previous_;
};

TEST_F(OptionsDialogTest, TheEditorChooserShowsEveryFileAndFillsTheFieldOnlyWhenConfirmed) {
  const std::string chosen = "/opt/My Tools/editor";
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "cancelled");
    // A fresh main window per pass, since each pass ends with Ok and the confirmed one changes the
    // editor path.
    TDiag& main = Open();
    FileChooserAnswer chooser(confirmed ? std::optional<std::string>(chosen) : std::nullopt);
    TPerso* shown = nullptr;
    PlayOptions(main, [&](TPerso& options) {
      shown = &options;
      options.ClickControl(kEditorBrowseButtonId);
      // The field changes as soon as the chooser returns; a cancelled chooser leaves the old path
      // in it.
      EXPECT_EQ(options.EditorEdit->GetText(4096), confirmed ? chosen : "/usr/bin/xdg-open");
      EXPECT_EQ(main.EditorPath, "/usr/bin/xdg-open") << "applied before Ok";
      options.ClickControl(kOptionsOkButtonId);
    });
    // Guards the reads of index 0 below and proves that one click asks exactly once.
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.owners[0], shown);
    EXPECT_EQ(chooser.requests[0].FilterName, "Executables");
    EXPECT_EQ(chooser.requests[0].FilterPattern, "*");
    EXPECT_TRUE(chooser.requests[0].MustExist);
    EXPECT_EQ(chooser.requests[0].Title, "");
    EXPECT_EQ(main.EditorPath, confirmed ? chosen : "/usr/bin/xdg-open");
  }
}

TEST_F(OptionsDialogTest, AChosenEditorPathLongerThan254CharactersKeepsItsFirst254) {
  // 305 characters: the five of "/opt/" and 300 times "e".
  const std::string chosen = "/opt/" + std::string(300, 'e');
  TDiag& main = Open();
  FileChooserAnswer chooser(chosen);
  PlayOptions(main, [&](TPerso& options) {
    options.ClickControl(kEditorBrowseButtonId);
    // The field still holds the full path, as its own limit is 2047; the shortening shows only
    // after Ok.
    EXPECT_EQ(options.EditorEdit->GetText(4096), chosen);
    options.ClickControl(kOptionsOkButtonId);
  });
  // What remains is "/opt/" and 249 times "e". No message box is planned, because the path is
  // shortened silently, unlike a filter list that is too long.
  EXPECT_EQ(main.EditorPath, chosen.substr(0, 254));
}

}  // namespace
}  // namespace quillfen::testing
