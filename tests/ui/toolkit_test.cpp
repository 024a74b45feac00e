// The toolkit's dialogs and controls on their own: a small dialog of the test's own.
#include <chrono>
#include <map>
#include <set>

#include "base/display_text.h"
#include "tests/ui/ui_fixture.h"
#include "toolkit/controls.h"

namespace quillfen::testing {
namespace {

#define FFFD "\xEF\xBF\xBD"

enum : int {
  kEdit = 10,
  kSortedList = 11,
  kPlainList = 12,
  kCombo = 13,
  kCheck = 14,
  kButton = 15
};

constexpr ControlResource kControls[] = {
    {kEdit, ControlKind::Edit, "", 4, 4, 100, 12, kAutoHScroll},
    {kSortedList, ControlKind::ListBox, "", 4, 20, 100, 40, kSorted},
    {kPlainList, ControlKind::ListBox, "", 110, 20, 100, 40, kNotifyDoubleClick},
    {kCombo, ControlKind::ComboBox, "", 4, 64, 100, 60, kLowerCase},
    {kCheck, ControlKind::CheckBox, "&Check", 110, 64, 60, 12, kStyleNone},
    {kButton, ControlKind::PushButton, "&Press", 110, 80, 50, 14, kStyleNone},
    {kIdOk, ControlKind::PushButton, "&Ok", 4, 100, 50, 14, kDefaultButton},
    {kIdCancel, ControlKind::PushButton, "&Cancel", 60, 100, 50, 14, kStyleNone},
};
const DialogResource kResource = {900, "Test", 220, 120, kDialogCaption, kControls};

class TestDialog : public TDialog {
 public:
  explicit TestDialog(TWindow* parent = nullptr)
      : TDialog(parent, kResource),
        Edit(this, kEdit, 6),
        Sorted(this, kSortedList),
        Plain(this, kPlainList),
        Combo(this, kCombo, 6),
        Check(this, kCheck) {}

  void SetupWindow() override {
    TDialog::SetupWindow();
    setUpWithControls = Sorted.Handle() != nullptr && Combo.Handle() != nullptr;
  }
  bool CanClose() override {
    ++canCloseAsked;
    return allowClose;
  }
  bool Find(Notification code, int id) override;
  void Pressed() { log.push_back("pressed"); }
  void Checked() { log.push_back(Check.GetCheck() == 1 ? "checked" : "unchecked"); }
  void DoubleClicked() { log.push_back("double " + std::to_string(Plain.GetSelIndex())); }

  TEdit Edit;
  TListBox Sorted, Plain;
  TComboBox Combo;
  TCheckBox Check;
  bool setUpWithControls = false;
  bool allowClose = true;
  int canCloseAsked = 0;
  std::vector<std::string> log;

 private:
  static const EventEntry<TestDialog> kTable[];
};

const EventEntry<TestDialog> TestDialog::kTable[] = {
    {BN_CLICKED, kButton, &TestDialog::Pressed},
    {BN_CLICKED, kCheck, &TestDialog::Checked},
    {LBN_DBLCLK, kPlainList, &TestDialog::DoubleClicked},
};

bool TestDialog::Find(Notification code, int id) {
  return FindIn(kTable, code, id) || TDialog::Find(code, id);
}

class ToolkitTest : public MainWindowTest {
 protected:
  void TearDown() override {
    SetDialogExecuteHandler(nullptr);
    MainWindowTest::TearDown();
  }
  // Runs a TestDialog "modally" with `play` as the user; returns its result.
  int Execute(TestDialog& dialog, std::function<void(TestDialog&)> play) {
    SetDialogExecuteHandler([&](TDialog&) { play(dialog); });
    return dialog.Execute();
  }
};

TEST_F(ToolkitTest, ListBoxesFollowTheirMessages) {
  TestDialog dialog;
  Execute(dialog, [](TestDialog& d) {
    EXPECT_TRUE(d.setUpWithControls);
    for (const char* text : {"banana", "Apricot", "cherry", "apple"}) d.Sorted.AddString(text);
    ASSERT_EQ(d.Sorted.GetCount(), 4);
    // A sorted list inserts in order, without regard to case.
    const char* const sorted[] = {"apple", "Apricot", "banana", "cherry"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.Sorted.GetString(i), sorted[i]) << i;
    // An unsorted one appends, and keeps duplicates.
    for (const char* text : {"b", "a", "b"}) d.Plain.AddString(text);
    EXPECT_EQ(d.Plain.GetString(0), "b");
    EXPECT_EQ(d.Plain.GetString(2), "b");
    EXPECT_EQ(d.Plain.GetSelIndex(), -1);
    d.Plain.SetSelIndex(1);
    EXPECT_EQ(d.Plain.GetSelIndex(), 1);
    EXPECT_TRUE(d.Plain.DeleteString(1));
    EXPECT_EQ(d.Plain.GetSelIndex(), -1);
    EXPECT_FALSE(d.Plain.DeleteString(7));
    EXPECT_EQ(d.Plain.GetString(7), "");
    EXPECT_EQ(d.Plain.GetString(0, 1), "");  // a buffer of 1 holds only the terminator
    d.Plain.ResetContent();
    EXPECT_EQ(d.Plain.GetCount(), 0);
  });
}

// The sorted list keeps its order itself; it must be the order the window library's own
// sorted list gives, however the entries came: one at a time, queued, or mixed.
TEST_F(ToolkitTest, ASortedListShowsTheLibrarysOrderHoweverItsEntriesCame) {
  const std::vector<std::string> texts = {"/d/banana",
                                          "/d/Apricot",
                                          "/d/apple",
                                          "/d/Zebra",
                                          "/d/caf\xC3\xA9",
                                          "/d/cafe",
                                          "/d/CAFF",
                                          "/d/10.txt",
                                          "/d/9.txt",
                                          "/d/_under",
                                          "/d/-dash",
                                          "/d/.hidden",
                                          "/d/\xC3\x89t\xC3\xA9",
                                          "/d/etre",
                                          "/d/e/deeper",
                                          "/d/e",
                                          "/d/\xE2\x82\xAC",
                                          "/d/a b",
                                          "/d/ab",
                                          "/d/A_B",
                                          "/d/\xD0\x96",
                                          "/d/z",
                                          "/d/y",
                                          "/e/apple"};
  const std::vector<std::string> expected = LibrarySortedOrder(texts);
  ASSERT_EQ(expected.size(), texts.size());
  struct Way {
    const char* name;
    int queuedEvery;  // 0: AddString for each; 1: all queued; n: every n-th added at once
    std::size_t handedOver = 0;  // > 0: queued this many at a time with QueueStrings
  } const ways[] = {{"one at a time", 0},
                    {"all queued", 1},
                    {"mixed", 3},
                    {"handed over at once", 1, texts.size()},
                    {"handed over in fives, between added ones", 4, 5}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    TestDialog dialog;
    Execute(dialog, [&](TestDialog& d) {
      std::vector<std::string> handed;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (way.handedOver > 0) {
          // A few added one at a time among them: the list may hold rows already.
          if (i % static_cast<std::size_t>(way.queuedEvery) == 1) {
            EXPECT_GE(d.Sorted.AddString(texts[i]), 0);
            continue;
          }
          handed.push_back(texts[i]);
          if (handed.size() == way.handedOver || i + 1 == texts.size()) {
            d.Sorted.QueueStrings(std::move(handed));
            handed.clear();
          }
          continue;
        }
        const bool queued =
            way.queuedEvery == 1 ||
            (way.queuedEvery > 1 && i % static_cast<std::size_t>(way.queuedEvery) != 0);
        if (queued) {
          d.Sorted.QueueString(texts[i]);
        } else {
          const int index = d.Sorted.AddString(texts[i]);
          ASSERT_GE(index, 0);
          // The index AddString gives is where the entry stands now.
          EXPECT_EQ(d.Sorted.GetString(index), texts[i]);
        }
      }
      d.Sorted.FlushPending();
      EXPECT_EQ(DescribeControl(d, kSortedList).Items, expected);
      ASSERT_EQ(d.Sorted.GetCount(), static_cast<int>(expected.size()));
      for (int i = 0; i < d.Sorted.GetCount(); ++i) {
        EXPECT_EQ(d.Sorted.GetString(i), expected[static_cast<std::size_t>(i)]) << i;
      }
    });
  }
}

// Queued entries are part of the list for every message: a query puts them in first.
// The list shows them only then, and a selection stays on its entry.
TEST_F(ToolkitTest, QueuedEntriesAnswerAsAddedOnesAndKeepTheSelection) {
  TestDialog dialog;
  Execute(dialog, [](TestDialog& d) {
    d.Sorted.AddString("m");
    d.Sorted.SetSelIndex(0);
    struct Step {
      const char* name;
      std::function<void(TestDialog&)> query;
      std::vector<std::string> after;
    } const steps[] = {
        {"count", [](TestDialog& t) { EXPECT_EQ(t.Sorted.GetCount(), 2); }, {"a", "m"}},
        {"selection", [](TestDialog& t) { EXPECT_EQ(t.Sorted.GetSelIndex(), 2); }, {"a", "b", "m"}},
        {"text",
         [](TestDialog& t) { EXPECT_EQ(t.Sorted.GetString(3), "m"); },
         {"a", "b", "c", "m"}},
        {"delete",
         [](TestDialog& t) { EXPECT_TRUE(t.Sorted.DeleteString(0)); },
         {"b", "c", "d", "m"}},
        {"add",
         [](TestDialog& t) { EXPECT_EQ(t.Sorted.AddString("n"), 5); },
         {"b", "c", "d", "e", "m", "n"}},
    };
    const char* queued[] = {"a", "b", "c", "d", "e"};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(steps[i].name);
      const std::vector<std::string> before = DescribeControl(d, kSortedList).Items;
      d.Sorted.QueueString(queued[i]);
      EXPECT_TRUE(d.Sorted.HasPending());
      EXPECT_EQ(DescribeControl(d, kSortedList).Items, before) << "shown before it was put in";
      steps[i].query(d);
      EXPECT_FALSE(d.Sorted.HasPending());
      EXPECT_EQ(DescribeControl(d, kSortedList).Items, steps[i].after);
      if (std::string(steps[i].name) == "delete") {
        d.Sorted.SetSelIndex(3);  // a deletion may take the selection along (GTK's way)
        continue;
      }
      const int selected = d.Sorted.GetSelIndex();
      ASSERT_GE(selected, 0);
      EXPECT_EQ(d.Sorted.GetString(selected), "m");
    }
    // Emptied, nothing queued comes back; an unsorted list queues in arrival order.
    d.Sorted.QueueString("gone");
    d.Sorted.ResetContent();
    EXPECT_EQ(d.Sorted.GetCount(), 0);
    for (const char* text : {"z", "a", "z"}) d.Plain.QueueString(text);
    d.Plain.QueueStrings({"b", "z"});
    d.Plain.QueueString("a");
    d.Plain.FlushPending();
    EXPECT_EQ(DescribeControl(d, kPlainList).Items,
              (std::vector<std::string>{"z", "a", "z", "b", "z", "a"}));
  });
}

// The sort keys of queued entries are made while the program goes on: a clear must drop
// those still being made, so that none of them is given to an entry queued after it.
TEST_F(ToolkitTest, AClearedListRefillsInOrderWithNothingOfWhatItHeldOrQueued) {
  // Enough entries that their keys are still being made when the clear comes.
  std::vector<std::string> old;
  for (int i = 0; i < 3000; ++i) old.push_back("/old/" + std::to_string(i * 7919 % 3000));
  const std::vector<std::string> refill = {"/new/pear", "/new/Apple", "/new/fig", "/new/apricot"};
  const std::vector<std::string> expected = LibrarySortedOrder(refill);
  struct Case {
    const char* name;
    bool flushBeforeClear;  // the old entries shown (and one selected) before the clear
    int clears;
  } const cases[] = {{"queued, then cleared", false, 1},
                     {"shown and selected, then cleared", true, 1},
                     {"queued, then cleared twice", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDialog dialog;
    Execute(dialog, [&](TestDialog& d) {
      for (int round = 0; round < 3; ++round) {
        for (const std::string& text : old) d.Sorted.QueueString(text);
        if (c.flushBeforeClear) {
          d.Sorted.FlushPending();
          d.Sorted.SetSelIndex(10);
          ASSERT_EQ(d.Sorted.GetSelIndex(), 10);
        }
        for (int i = 0; i < c.clears; ++i) d.Sorted.ResetContent();
        EXPECT_FALSE(d.Sorted.HasPending());
        EXPECT_EQ(d.Sorted.GetSelIndex(), -1);
        for (const std::string& text : refill) d.Sorted.QueueString(text);
        d.Sorted.FlushPending();
        ASSERT_EQ(DescribeControl(d, kSortedList).Items, expected) << "round " << round;
        // The refill orders further entries as a list that never held the old ones.
        EXPECT_EQ(d.Sorted.AddString("/new/banana"), 2);  // after Apple, apricot
        d.Sorted.ResetContent();
      }
    });
  }
}

// A list filled a turn at a time (as a run fills it, answering the user between turns)
// shows after each turn the entries queued first, in the order they take among all, and
// at the end what one flush shows: entries equal but for case in the order they came,
// names that are not UTF-8 shown with U+FFFD and read back as their bytes.
TEST_F(ToolkitTest, AListFilledInTurnsPutsInTheOldestFirstAndEndsAsOneFlush) {
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i * 37 % 400);
    texts.push_back("/d/" + n);
    if (i % 50 == 0) texts.push_back("/D/" + std::to_string((i * 37 + 200) % 400));
    if (i % 97 == 0) texts.push_back("/bytes/\xFF" + n);
  }
  std::map<std::string, std::string> bytesOf;  // what a row shows -> the bytes it was given
  for (const std::string& text : texts) {
    if (!IsUtf8(text)) bytesOf[DisplayText(text)] = text;
  }
  // Budget 0: the smallest turn, 64 entries.
  constexpr std::size_t kTurn = 64;
  TestDialog dialog;
  Execute(dialog, [&](TestDialog& d) {
    for (const std::string& text : texts) d.Sorted.QueueString(text);
    d.Sorted.FlushPending();
    const std::vector<std::string> atOnce = DescribeControl(d, kSortedList).Items;
    ASSERT_EQ(atOnce.size(), texts.size());
    for (const bool handedOver : {false, true}) {
      SCOPED_TRACE(handedOver ? "handed over in batches" : "queued one at a time");
      d.Sorted.ResetContent();
      if (handedOver) {
        // As a walk on another thread hands them over: batches of any size, in order.
        for (std::size_t i = 0; i < texts.size(); i += 97) {
          d.Sorted.QueueStrings(std::vector<std::string>(
              texts.begin() + static_cast<std::ptrdiff_t>(i),
              texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), i + 97))));
        }
      } else {
        for (const std::string& text : texts) d.Sorted.QueueString(text);
      }
      std::size_t turns = 0;
      bool more = true;
      while (more && turns <= texts.size() / kTurn) {
        more = d.Sorted.FlushPending(std::chrono::microseconds(0));
        ++turns;
        const std::size_t in = std::min(texts.size(), turns * kTurn);
        EXPECT_EQ(more, in < texts.size()) << "turn " << turns;
        std::set<std::string> oldest;
        for (std::size_t i = 0; i < in; ++i) oldest.insert(DisplayText(texts[i]));
        std::vector<std::string> expected;
        for (const std::string& row : atOnce) {
          if (oldest.count(row) > 0) expected.push_back(row);
        }
        ASSERT_EQ(DescribeControl(d, kSortedList).Items, expected) << "turn " << turns;
      }
      EXPECT_FALSE(more);
      EXPECT_FALSE(d.Sorted.HasPending());
      ASSERT_EQ(d.Sorted.GetCount(), static_cast<int>(texts.size()));
      for (int i = 0; i < d.Sorted.GetCount(); ++i) {
        const std::string& row = atOnce[static_cast<std::size_t>(i)];
        const auto kept = bytesOf.find(row);
        EXPECT_EQ(d.Sorted.GetString(i), kept != bytesOf.end() ? kept->second : row) << i;
      }
    }
    // A query between turns answers for every entry queued.
    for (const char* text : {"/z/1", "/a/1", "/m/1"}) d.Sorted.QueueString(text);
    d.Sorted.FlushPending(std::chrono::microseconds(0));
    EXPECT_EQ(d.Sorted.GetString(0), "/a/1");
    EXPECT_FALSE(d.Sorted.HasPending());
  });
}

// A reset hands the old rows to a thread of their own to be freed: the list must take
// at once a name that needs its bytes kept, be emptied again, and go, while they may
// still be freed.
TEST_F(ToolkitTest, AListEmptiedOfManyRowsTakesNewOnesAndGoesAtOnce) {
  std::vector<std::string> many;
  for (int i = 0; i < 20000; ++i) many.push_back("/many/" + std::to_string(i));
  const std::string stray = "/stray/\xFE\xFFname";
  for (const bool closeAtOnce : {false, true}) {
    SCOPED_TRACE(closeAtOnce ? "closed right after the reset" : "used after the reset");
    TestDialog dialog;
    Execute(dialog, [&](TestDialog& d) {
      for (const std::string& text : many) d.Sorted.QueueString(text);
      d.Sorted.FlushPending();
      ASSERT_EQ(d.Sorted.GetCount(), 20000);
      d.Sorted.ResetContent();
      EXPECT_EQ(d.Sorted.GetCount(), 0);
      if (closeAtOnce) return;
      EXPECT_EQ(d.Sorted.AddString(stray), 0);
      EXPECT_EQ(d.Sorted.AddString("/a"), 0);
      EXPECT_EQ(d.Sorted.GetString(1), stray);
      EXPECT_EQ(DescribeControl(d, kSortedList).Items,
                (std::vector<std::string>{"/a", DisplayText(stray)}));
      // Rows with their bytes kept go through the library; new ones, then a reset again.
      d.Sorted.ResetContent();
      EXPECT_EQ(d.Sorted.GetCount(), 0);
      for (const std::string& text : many) d.Sorted.QueueString(text);
      EXPECT_EQ(d.Sorted.GetCount(), 20000);
      d.Sorted.ResetContent();
      EXPECT_EQ(d.Sorted.GetString(0), "");
    });
  }
}

// Rows put in at once, before and after the selected one, leave the selection on its
// entry, however many there are.
TEST_F(ToolkitTest, TheSelectionStaysOnItsEntryWhileBatchesGoInAroundIt) {
  const int batches[] = {1, 10, 500, 5000};
  for (const int batch : batches) {
    SCOPED_TRACE(batch);
    TestDialog dialog;
    Execute(dialog, [&](TestDialog& d) {
      d.Sorted.AddString("/m/middle");
      d.Sorted.SetSelIndex(0);
      int added = 1;
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < batch; ++i) {
          const std::string n = std::to_string(round * batch + i);
          d.Sorted.QueueString("/a/" + n);  // before the selected entry
          d.Sorted.QueueString("/z/" + n);  // after it
        }
        d.Sorted.FlushPending();
        added += 2 * batch;
        ASSERT_EQ(d.Sorted.GetCount(), added);
        const int selected = d.Sorted.GetSelIndex();
        ASSERT_EQ(selected, (added - 1) / 2) << "round " << round;
        EXPECT_EQ(d.Sorted.GetString(selected), "/m/middle");
      }
    });
  }
}

TEST_F(ToolkitTest, ComboBoxesSelectIntoTheirTextAndLowerWhatTheyHold) {
  TestDialog dialog;
  Execute(dialog, [](TestDialog& d) {
    EXPECT_EQ(d.Combo.AddString("*.TXT"), 0);
    d.Combo.AddString("*.Htm*");
    EXPECT_EQ(d.Combo.GetString(0), "*.txt");
    EXPECT_EQ(d.Combo.GetText(255), "");
    d.Combo.SetSelIndex(1);
    EXPECT_EQ(d.Combo.GetText(255), "*.htm*");
    d.Combo.SetText("ABC");
    EXPECT_EQ(d.Combo.GetText(255), "abc");
    d.Combo.ResetContent();
    EXPECT_EQ(d.Combo.GetCount(), 0);
    EXPECT_EQ(d.Combo.GetText(255), "");
  });
}

TEST_F(ToolkitTest, TextsAreCutToTheirBufferAtACharacterBoundary) {
  TestDialog dialog;
  Execute(dialog, [](TestDialog& d) {
    d.Edit.SetText("abcdef");
    EXPECT_EQ(d.Edit.GetText(7), "abcdef");
    EXPECT_EQ(d.Edit.GetText(4), "abc");
    d.Edit.SetText("a\xC3\xA9z");  // "aéz": é takes two bytes
    EXPECT_EQ(d.Edit.GetText(3), "a");
    EXPECT_EQ(d.Edit.GetText(4), "a\xC3\xA9");
    d.Edit.SetReadOnly(true);
    EXPECT_TRUE(d.Edit.IsReadOnly());
    EXPECT_FALSE(DescribeControl(d, kEdit).Editable);
    EXPECT_EQ(d.Edit.GetText(64), "a\xC3\xA9z");
    d.Edit.Enable(false);
    EXPECT_FALSE(d.Edit.IsEnabled());
  });
  // Once the window is gone, the control answers as an empty one and changes nothing.
  EXPECT_EQ(dialog.Edit.Handle(), nullptr);
  EXPECT_EQ(dialog.Edit.GetText(64), "");
  dialog.Edit.SetText("ignored");
  EXPECT_EQ(dialog.Sorted.GetSelIndex(), -1);
}

// File names are bytes: one that is not UTF-8 shows with U+FFFD and reads back as the
// bytes it was given, wherever the sorted list puts it.
TEST_F(ToolkitTest, BytesThatAreNotUtf8ShowReplacedAndReadBackAsGiven) {
  TestDialog dialog;
  Execute(dialog, [](TestDialog& d) {
    const std::vector<std::string> first = {"/d/caf\xE9.txt", "/d/banana", "/d/\xFF", "/d/cherry",
                                            "/d/bad\xC3"};
    const std::vector<std::string> more = {"/d/apple", "/d/caf\xE8.txt", "/d/zz\xE9"};
    std::multiset<std::string> added;
    // Each entry read back is one that was added, and shows as its bytes would.
    auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      const std::vector<std::string> shown = DescribeControl(d, kSortedList).Items;
      ASSERT_EQ(shown.size(), added.size());
      std::multiset<std::string> read;
      for (int i = 0; i < d.Sorted.GetCount(); ++i) {
        const std::string bytes = d.Sorted.GetString(i);
        read.insert(bytes);
        EXPECT_EQ(shown[static_cast<std::size_t>(i)], DisplayText(bytes)) << i;
      }
      EXPECT_EQ(read, added);
    };
    for (const std::string& text : first) {
      d.Sorted.AddString(text);
      added.insert(text);
    }
    check("added");
    for (const std::string& text : more) {
      d.Sorted.AddString(text);
      added.insert(text);
    }
    check("inserted between");
    for (const int index : {0, 3, 5}) {
      added.erase(added.find(d.Sorted.GetString(index)));
      ASSERT_TRUE(d.Sorted.DeleteString(index));
    }
    check("deleted");
    // Cut as any text: never inside a character, and never more than asked.
    int latin = -1;
    for (int i = 0; i < d.Sorted.GetCount(); ++i) {
      if (d.Sorted.GetString(i).find("zz") != std::string::npos) latin = i;
    }
    ASSERT_GE(latin, 0);
    EXPECT_EQ(d.Sorted.GetString(latin, 7), "/d/zz\xE9");
    EXPECT_EQ(d.Sorted.GetString(latin, 6), "/d/zz");
    d.Sorted.ResetContent();
    d.Sorted.AddString("/d/plain");
    EXPECT_EQ(d.Sorted.GetString(0), "/d/plain");

    // An edit gives back the bytes it was set with while the user leaves it alone.
    d.Edit.SetText("/d\xE9p/");
    EXPECT_EQ(DescribeControl(d, kEdit).Text, "/d" FFFD "p/");
    EXPECT_EQ(d.Edit.GetText(4096), "/d\xE9p/");
    EXPECT_EQ(d.Edit.GetText(4), "/d\xE9");
    d.Edit.SetText("/d\xC3\xA9p/");
    EXPECT_EQ(d.Edit.GetText(4096), "/d\xC3\xA9p/");
    d.Edit.SetText("\xE9");
    TypeInto(d.Edit, "ab");
    const std::string typed = DescribeControl(d, kEdit).Text;
    EXPECT_NE(typed.find("ab"), std::string::npos) << typed;
    EXPECT_EQ(d.Edit.GetText(4096), typed) << "what the user typed is what counts";
  });
}

TEST_F(ToolkitTest, TheEditTakesAtMostItsLimitLessOneFromTheKeyboard) {
  TestDialog dialog;
  Execute(dialog, [](TestDialog& d) {
    TypeInto(d.Edit, "1234567890");
    EXPECT_EQ(d.Edit.GetText(64), "12345");
  });
}

TEST_F(ToolkitTest, TheDialogsOwnTableComesBeforeTheBase) {
  TestDialog dialog;
  const int result = Execute(dialog, [](TestDialog& d) {
    d.ClickControl(kButton);
    d.ClickControl(kCheck);  // an automatic check box changes before its click is reported
    d.ClickControl(kCheck);
    d.Plain.AddString("x");
    d.Plain.SetSelIndex(0);
    d.Dispatch(LBN_DBLCLK, kPlainList);
    d.Dispatch(LBN_DBLCLK, kSortedList);  // not in the table: nothing
    d.Check.Enable(false);
    d.ClickControl(kCheck);  // disabled: nothing
  });
  EXPECT_EQ(result, IDCANCEL);  // left open: the handler's end counts as Cancel
  const std::vector<std::string> expected = {"pressed", "checked", "unchecked", "double 0"};
  EXPECT_EQ(dialog.log, expected);
}

TEST_F(ToolkitTest, OkAsksCanCloseAndCancelClosesUnasked) {
  struct Case {
    const char* name;
    bool allow;
    std::function<void(TestDialog&)> play;
    int result;
    int asked;
  } const cases[] = {
      {"Ok allowed", true, [](TestDialog& d) { d.ClickControl(kIdOk); }, IDOK, 1},
      {"Ok refused", false, [](TestDialog& d) { d.ClickControl(kIdOk); }, IDCANCEL, 1},
      {"Enter is the default button", true, [](TestDialog& d) { d.HandleKey(TDialog::Key::Enter); },
       IDOK, 1},
      {"Cancel button", true, [](TestDialog& d) { d.ClickControl(kIdCancel); }, IDCANCEL, 0},
      {"Escape", true, [](TestDialog& d) { d.HandleKey(TDialog::Key::Escape); }, IDCANCEL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDialog dialog;
    dialog.allowClose = c.allow;
    EXPECT_EQ(Execute(dialog, c.play), c.result);
    EXPECT_EQ(dialog.canCloseAsked, c.asked);
    EXPECT_EQ(dialog.Handle(), nullptr);
  }
}

TEST_F(ToolkitTest, MessageBoxesGoThroughTheReplaceableFunction) {
  TestDialog dialog;
  Execute(dialog, [this](TestDialog& d) {
    boxes_.answers = {IDCANCEL, IDOK};
    EXPECT_EQ(d.MessageBox("Sure ?", "Ask", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
    EXPECT_EQ(ShowMessageBox(nullptr, "Done.", "Note", MB_OK), IDOK);
  });
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[0].Owner, &dialog);
  EXPECT_EQ(boxes_.boxes[0].Text, "Sure ?");
  EXPECT_EQ(boxes_.boxes[0].Caption, "Ask");
  EXPECT_EQ(boxes_.boxes[0].Style, MB_OKCANCEL | MB_ICONQUESTION);
  EXPECT_EQ(boxes_.boxes[1].Owner, nullptr);
}

TEST_F(ToolkitTest, ChoosersGoThroughTheirReplaceableFunctions) {
  std::string askedStart;
  auto oldDir = SetDirectoryChooserFunction([&](TWindow*, const std::string& start) {
    askedStart = start;
    return std::optional<std::string>("/chosen");
  });
  auto oldFile = SetFileChooserFunction(
      [](TWindow*, const FileChooserRequest& request) -> std::optional<std::string> {
        if (request.FilterName != "Executables") return std::nullopt;
        return "/usr/bin/true";
      });
  EXPECT_EQ(ChooseDirectoryBox(nullptr, "/start"), "/chosen");
  EXPECT_EQ(askedStart, "/start");
  EXPECT_EQ(ChooseFileBox(nullptr, {"", "Executables", "*", "", true}), "/usr/bin/true");
  EXPECT_EQ(ChooseFileBox(nullptr, {"", "Other", "*", "", true}), std::nullopt);
  SetDirectoryChooserFunction(std::move(oldDir));
  SetFileChooserFunction(std::move(oldFile));
}

TEST_F(ToolkitTest, ThePumpNeverWaitsAndRunsPostedTasks) {
  bool ran = false;
  PostTask([&] { ran = true; });
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 100000 && !ran; ++i) PumpMessages();
  EXPECT_TRUE(ran);
  // With nothing pending, many calls return at once (no call may wait for an event).
  for (int i = 0; i < 100000; ++i) PumpMessages();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

TEST_F(ToolkitTest, TheCurrentDirectoryHasNoFinalSlashButAtTheRoot) {
  EXPECT_EQ(GetCurrentDirectory(), root_.string());
  ASSERT_TRUE(SetCurrentDirectory("/"));
  EXPECT_EQ(GetCurrentDirectory(), "/");
  EXPECT_FALSE(SetCurrentDirectory((root_ / "missing").string()));
}

}  // namespace
}  // namespace quillfen::testing
