// The result list's menu (Open, Open containing folder, Copy path, Undo this run) and its keys:
// Enter presses Start only, Ctrl+Enter opens the row, the Menu key asks for the menu. A fake editor
// stands for the editor and the desktop's opener, and records how it was started.
#include <wx/listbox.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <deque>

#include "tests/dialogs/dialogs_fixture.h"
#include "toolkit/services.h"
#include "ui/resources.h"

namespace quillfen::testing {
namespace {

using ResultMenuTest = MainWindowTest;

const std::vector<std::string> kMenuTexts = {"Open", "Open containing folder", "Copy path",
                                             "Undo this run", "Review hits..."};

// The fake programs wait a little for their records: long enough that one that was
// started has written, so that "nothing started" is seen.
void ExpectNothingStarted(const std::filesystem::path& log, const char* what) {
  PumpUntil([] { return false; }, 300);  // a start from the event loop has its chance too
  EXPECT_FALSE(std::filesystem::exists(log)) << what;
}

TEST_F(ResultMenuTest, EachEntryDoesWhatItSaysOnTheSelectedRow) {
  const std::string fake = QUILLFEN_FAKE_EDITOR;
  const std::string row = "/tmp/My Docs/it's a \"b\" $(x); c.txt";
  const std::string other = "/srv/another.txt";
  struct Case {
    const char* name;
    std::string editor;         // EditorPath
    const std::string* select;  // the row selected, or none
    std::string choice;         // the menu entry chosen ("" none)
    bool menuShown;
    std::vector<std::string> started;  // argv of the fake program, empty: none
    std::string clipboard;             // on both selections afterwards
    bool openEnabled;
  };
  const std::vector<Case> cases = {
      {"open", fake, &row, "Open", true, {fake, row}, "before", true},
      {"open, no editor", "", &row, "Open", true, {}, "before", false},
      {"open containing folder",
       "",
       &row,
       "Open containing folder",
       true,
       {fake, "/tmp/My Docs"},
       "before",
       false},
      {"copy path", fake, &row, "Copy path", true, {}, row, true},
      {"copy the other path", fake, &other, "Copy path", true, {}, other, true},
      {"left without a choice", fake, &row, "", true, {}, "before", true},
      {"nothing selected", fake, nullptr, "Open", false, {}, "before", true},
  };
  TDiag& main = Open();
  main.FolderOpener = fake;
  main.ResultList->AddString(other);
  main.ResultList->AddString(row);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(CopyText("before"));
    const std::filesystem::path log = root_ / ("record-" + std::to_string(n++));
    setenv("QUILLFEN_FAKE_EDITOR_LOG", log.c_str(), 1);
    main.EditorPath = c.editor;
    int index = -1;
    for (int i = 0; c.select != nullptr && i < main.ResultList->GetCount(); ++i) {
      if (main.ResultList->GetString(i) == *c.select) index = i;
    }
    main.ResultList->SetSelIndex(index);
    MenuRecorder menus;
    if (c.menuShown) menus.answers = {c.choice};
    main.Dispatch(LBN_CONTEXTMENU, kResultListId);
    ASSERT_EQ(menus.shown.size(), c.menuShown ? 1u : 0u);
    if (c.menuShown) {
      EXPECT_EQ(menus.shown[0].owner, &main);
      EXPECT_EQ(menus.shown[0].anchor, kResultListId);
      EXPECT_EQ(Texts(menus.shown[0].entries), kMenuTexts);
      EXPECT_EQ(menus.shown[0].entries[0].Enabled, c.openEnabled);
      EXPECT_TRUE(menus.shown[0].entries[1].Enabled);
      EXPECT_TRUE(menus.shown[0].entries[2].Enabled);
      EXPECT_FALSE(menus.shown[0].entries[3].Enabled) << "rows of no run";
    }
    if (c.started.empty()) {
      ExpectNothingStarted(log, "a program started");
    } else {
      const EditorRecord record = ReadEditorRecord(log, true);
      ASSERT_TRUE(record.Exists) << "nothing started";
      EXPECT_EQ(record.Argv, c.started);
    }
    EXPECT_EQ(ClipboardText(false), c.clipboard);
    EXPECT_EQ(ClipboardText(true), c.clipboard);
    EXPECT_EQ(main.ResultList->GetSelIndex(), index) << "the selection stays";
  }
  EXPECT_TRUE(boxes_.boxes.empty());
  unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
}

// The keys on the list, as the dialog's keyboard handling gets them; and the real Enter
// key through the window system on the focused list, which once opened the row and then
// asked Start's question.
TEST_F(ResultMenuTest, OnTheListEnterIsStartsCtrlEnterOpensAndMenuAsksForTheMenu) {
  const std::string fake = QUILLFEN_FAKE_EDITOR;
  const std::string row = (root_ / "listed.txt").string();
  TDiag& main = Open([&](TDiag& d) { d.EditorPath = fake; });
  main.FindEdit->SetText("x");
  main.ResultList->AddString(row);
  struct Case {
    const char* name;
    int focus;  // the control with the focus
    bool selected;
    std::function<bool(TDiag&)> press;  // true when consumed
    bool consumed;
    bool asksStart;
    bool opens;
    bool menu;
  };
  using Key = TDialog::Key;
  const auto key = [](Key k) { return [k](TDiag& d) { return d.HandleKey(k); }; };
  const auto realEnter = [this](TDiag&) {
    wxYield();
    wxUIActionSimulator().Char(WXK_RETURN);
    PumpUntil([this] { return !boxes_.boxes.empty(); }, 1000);
    PumpUntil([] { return false; }, 100);
    return true;
  };
  const std::vector<Case> cases = {
      {"Enter on the list", kResultListId, true, key(Key::Enter), true, true, false, false},
      {"real Enter on the list", kResultListId, true, realEnter, true, true, false, false},
      {"Ctrl+Enter on the list", kResultListId, true, key(Key::ControlEnter), true, false, true,
       false},
      {"Ctrl+Enter, nothing selected", kResultListId, false, key(Key::ControlEnter), true, false,
       false, false},
      {"Menu on the list", kResultListId, true, key(Key::Menu), true, false, false, true},
      {"Menu, nothing selected", kResultListId, false, key(Key::Menu), true, false, false, false},
      {"Menu in the find text", kFindEditId, true, key(Key::Menu), false, false, false, false},
      {"Ctrl+Enter in the find text", kFindEditId, true, key(Key::ControlEnter), true, true, false,
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path log = root_ / ("record-" + std::to_string(n++));
    setenv("QUILLFEN_FAKE_EDITOR_LOG", log.c_str(), 1);
    main.ResultList->SetSelIndex(c.selected ? 0 : -1);
    wxWindow* focus = main.Handle()->FindWindow(c.focus);
    ASSERT_NE(focus, nullptr);
    frame_->Handle()->Raise();
    focus->SetFocus();
    PumpUntil([&] { return wxWindow::FindFocus() == focus; }, 2000);
    ASSERT_EQ(wxWindow::FindFocus(), focus);
    boxes_.boxes.clear();
    if (c.asksStart) boxes_.answers = {IDCANCEL};
    MenuRecorder menus;
    if (c.menu) menus.answers = {""};
    EXPECT_EQ(c.press(main), c.consumed);
    ASSERT_EQ(boxes_.boxes.size(), c.asksStart ? 1u : 0u);
    if (c.asksStart) {
      EXPECT_EQ(boxes_.boxes[0].Caption, "Start !!!");
    }
    EXPECT_EQ(menus.shown.size(), c.menu ? 1u : 0u);
    if (c.opens) {
      const EditorRecord record = ReadEditorRecord(log, true);
      ASSERT_TRUE(record.Exists) << "the row did not open";
      EXPECT_EQ(record.Argv, (std::vector<std::string>{fake, row}));
    } else {
      ExpectNothingStarted(log, "the row opened");
    }
  }
  // During a run the keys do nothing, on the list too.
  boxes_.boxes.clear();
  main.SetKeyboardHandling(false);
  MenuRecorder menus;
  for (const Key k : {Key::Enter, Key::ControlEnter, Key::Menu}) EXPECT_TRUE(main.HandleKey(k));
  main.SetKeyboardHandling(true);
  EXPECT_TRUE(menus.shown.empty());
  EXPECT_TRUE(boxes_.boxes.empty());
  unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
}

// A real right-click, through the window system: on a row it selects that row and asks
// for the menu; below the last row it asks for nothing.
TEST_F(ResultMenuTest, ARightClickOnARowSelectsItAndOpensTheMenu) {
  TDiag& main = Open();
  main.ResultList->AddString("/d/first.txt");
  main.ResultList->AddString("/d/second.txt");
  wxWindow* list = main.ResultList->Handle();
  ASSERT_NE(list, nullptr);
  frame_->Handle()->Raise();
  PumpUntil([] { return false; }, 200);
  const int perPage = std::max(1, static_cast<wxListBox*>(list)->GetCountPerPage());
  const int rowHeight = list->GetClientSize().y / perPage;
  struct Case {
    const char* name;
    int y;  // in the list
    bool menu;
    int selected;
  } const cases[] = {
      {"second row", rowHeight + rowHeight / 2, true, 1},
      {"first row", rowHeight / 2, true, 0},
      {"below the rows", rowHeight * 4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuRecorder menus;
    if (c.menu) menus.answers = {""};
    wxUIActionSimulator mouse;
    mouse.MouseMove(list->ClientToScreen(wxPoint(40, c.y)));
    PumpUntil([] { return false; }, 50);
    mouse.MouseClick(wxMOUSE_BTN_RIGHT);
    PumpUntil([&] { return !menus.shown.empty(); }, c.menu ? 2000 : 300);
    EXPECT_EQ(menus.shown.size(), c.menu ? 1u : 0u);
    EXPECT_EQ(main.ResultList->GetSelIndex(), c.selected);
  }
}

// The real menu as a screen reader finds it: every entry has its text as its accessible
// name; choosing one in the real menu does what it says.
TEST_F(ResultMenuTest, TheRealMenuNamesItsEntriesForScreenReaders) {
  TDiag& main = Open([](TDiag& d) { d.EditorPath = QUILLFEN_FAKE_EDITOR; });
  const std::string row = "/data/r\xC3\xA9sum\xC3\xA9.txt";
  main.ResultList->AddString(row);
  main.ResultList->SetSelIndex(0);
  ASSERT_TRUE(CopyText("before"));
  main.SetStatusText("3 files searched, 1 with hits, 0.1 s");
  std::vector<MenuItemState> seen;
  std::string statusWhileOpen;
  int tries = 0;
  int looksOpen = 0;
  const Repeating user(10, [&] {
    seen = DescribeOpenMenu();
    // Open from the keyboard, the menu puts its highlight on its first entry: looked at
    // a few times while it stays up.
    if (!seen.empty() && ++looksOpen < 10) {
      statusWhileOpen = frame_->StatusText();
      return false;
    }
    if (!seen.empty()) {
      ChooseInOpenMenu(2);  // Copy path
      return true;
    }
    return ++tries >= 200;
  });
  // Asked for from the keyboard, on the focused list.
  frame_->Handle()->Raise();
  main.ResultList->SetFocus();
  PumpUntil([&] { return wxWindow::FindFocus() == main.ResultList->Handle(); }, 2000);
  EXPECT_TRUE(main.HandleKey(TDialog::Key::Menu));
  ASSERT_EQ(seen.size(), kMenuTexts.size()) << "no menu was seen";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Label, kMenuTexts[i]);
    EXPECT_EQ(seen[i].AccessibleName, kMenuTexts[i]);
    EXPECT_EQ(seen[i].Role, "menu item");
    // The rows of no run: nothing to undo.
    EXPECT_EQ(seen[i].Sensitive, kMenuTexts[i] != "Undo this run") << kMenuTexts[i];
  }
  EXPECT_EQ(ClipboardText(false), row);
  EXPECT_EQ(ClipboardText(true), row);
  // The run's summary stays in the status bar while the menu is open.
  EXPECT_EQ(statusWhileOpen, "3 files searched, 1 with hits, 0.1 s");
}

}  // namespace
}  // namespace quillfen::testing
