// The review window: how it opens from the main dialog, its tree and boxes, the replace
// of only the checked occurrences, a file changed after the review, the editor at the
// hit's line, and its boxes kept in [Review] of Quillfen.ini.
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/dataview.h>
#include <wx/renderer.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "toolkit/tree_list.h"
#include "ui/resources.h"
#include "ui/review_window.h"

namespace quillfen::testing {
namespace {

namespace fs = std::filesystem;

class ReviewWindowTest : public MainWindowTest {
 protected:
  // Opens the review from `main` with `open` and plays it with `play` once its first
  // search has ended. True when the window was closed by the time `play` returned.
  bool PlayReview(TDiag& main, const std::function<void(TDiag&)>& open,
                  const std::function<void(TReview&)>& play) {
    bool played = false, closed = false;
    SetDialogExecuteHandler([&](TDialog& shown) {
      auto* review = dynamic_cast<TReview*>(&shown);
      if (review == nullptr) {
        ADD_FAILURE() << "another dialog opened";
        return;
      }
      played = true;
      EXPECT_TRUE(WaitForSearch(*review, 1));
      play(*review);
      closed = shown.ClosePending() || shown.Handle() == nullptr;
    });
    open(main);
    SetDialogExecuteHandler(nullptr);
    EXPECT_TRUE(played) << "no review window opened";
    return closed;
  }

  static bool WaitForSearch(TReview& review, unsigned searches) {
    return PumpUntil([&] { return review.SearchesEnded() >= searches && !review.Searching(); },
                     20000);
  }

  // The main dialog's inputs for a run over root_.
  TDiag& OpenOver(const std::string& find, const std::string& replace, bool onlyFinding = false) {
    TDiag& main = Open();
    main.FindEdit->SetText(find);
    main.ReplaceEdit->SetText(replace);
    main.DirEdit->SetText(root_.string() + "/");
    main.FilterCombo->SetText("*");
    if (onlyFinding) main.ClickControl(kOnlyFindCheckId);
    return main;
  }

  static bool TreeHasFocus(const TReview& review) {
    for (wxWindow* w = wxWindow::FindFocus(); w != nullptr; w = w->GetParent()) {
      if (w == review.Tree->Handle()) return true;
    }
    return false;
  }

  static void CtrlR(TDiag& main) { EXPECT_TRUE(main.HandleKey(TDialog::Key::ControlR)); }

  // The file rows of the tree, by the path they name (their tag's order is the tree's).
  static std::vector<TTreeList::Item> FileRows(const TReview& review) {
    std::vector<TTreeList::Item> rows;
    for (auto row = review.Tree->FirstChild(TTreeList::kNone); row != TTreeList::kNone;
         row = review.Tree->NextSibling(row)) {
      rows.push_back(row);
    }
    return rows;
  }
  static std::vector<TTreeList::Item> Children(const TReview& review, TTreeList::Item row) {
    std::vector<TTreeList::Item> rows;
    for (auto child = review.Tree->FirstChild(row); child != TTreeList::kNone;
         child = review.Tree->NextSibling(child)) {
      rows.push_back(child);
    }
    return rows;
  }
  // The file row whose second column names `path`.
  static TTreeList::Item FileRow(const TReview& review, const fs::path& path) {
    for (TTreeList::Item row : FileRows(review)) {
      if (review.Tree->Markup(row, 1).rfind(path.string(), 0) == 0) return row;
    }
    ADD_FAILURE() << "no row for " << path;
    return TTreeList::kNone;
  }
};

constexpr char kMarkOpen[] = "<span background=\"#fce94f\" foreground=\"#000000\">";

TEST_F(ReviewWindowTest, CtrlRShowsEveryHitWithItsLineAllCheckedAndTheBoxesFollow) {
  WriteFile(root_ / "a.txt", "one foo\nno\nfoo and foo\n<&>foo");
  WriteFile(root_ / "sub/b.txt", "foo");
  WriteFile(root_ / "c.txt", "nothing here");
  TDiag& main = OpenOver("foo", "bar");
  const bool closed = PlayReview(main, CtrlR, [&](TReview& review) {
    EXPECT_EQ(Caption(review), "Review hits");
    EXPECT_EQ(review.Parent(), &main);
    const std::vector<TTreeList::Item> files = FileRows(review);
    ASSERT_EQ(files.size(), 2u);
    const TTreeList::Item a = FileRow(review, root_ / "a.txt");
    const TTreeList::Item b = FileRow(review, root_ / "sub/b.txt");
    ASSERT_NE(a, TTreeList::kNone);
    ASSERT_NE(b, TTreeList::kNone);
    EXPECT_EQ(review.Tree->Markup(a, 0), "a.txt (4)");
    EXPECT_EQ(review.Tree->Markup(b, 0), "b.txt (1)");
    EXPECT_TRUE(review.Tree->IsExpanded(a));

    // Each hit: its line number, the line as it is and as it will be, the hit marked.
    struct Row {
      const char* line;
      std::string asItIs;
      std::string asItWillBe;
    };
    const std::string close = "</span>";
    const Row rows[] = {
        {"1", "one " + std::string(kMarkOpen) + "foo" + close,
         "one " + std::string(kMarkOpen) + "bar" + close},
        {"3", std::string(kMarkOpen) + "foo" + close + " and foo",
         std::string(kMarkOpen) + "bar" + close + " and foo"},
        {"3", "foo and " + std::string(kMarkOpen) + "foo" + close,
         "foo and " + std::string(kMarkOpen) + "bar" + close},
        {"4", "&lt;&amp;&gt;" + std::string(kMarkOpen) + "foo" + close,
         "&lt;&amp;&gt;" + std::string(kMarkOpen) + "bar" + close},
    };
    const std::vector<TTreeList::Item> hits = Children(review, a);
    ASSERT_EQ(hits.size(), std::size(rows));
    for (std::size_t i = 0; i < hits.size(); ++i) {
      SCOPED_TRACE("hit " + std::to_string(i));
      EXPECT_EQ(review.Tree->Markup(hits[i], 0), rows[i].line);
      EXPECT_EQ(review.Tree->Markup(hits[i], 1), rows[i].asItIs);
      EXPECT_EQ(review.Tree->Markup(hits[i], 2), rows[i].asItWillBe);
      EXPECT_EQ(review.Tree->GetCheck(hits[i]), CheckState::Checked);
    }
    EXPECT_EQ(review.Tree->GetCheck(a), CheckState::Checked);
    EXPECT_TRUE(review.ReplaceButton->IsEnabled());
    EXPECT_FALSE(review.StopButton->IsEnabled());

    // A hit's box makes its file's mixed; the last one unchecked makes it unchecked;
    // the file's box sets all its hits.
    review.Tree->Toggle(hits[1]);
    EXPECT_EQ(review.Tree->GetCheck(a), CheckState::Mixed);
    EXPECT_EQ(review.Checked().at((root_ / "a.txt").string()).Occurrences,
              (std::vector<std::uint64_t>{0, 2, 3}));
    review.Tree->Toggle(a);  // mixed -> checked
    EXPECT_EQ(review.Tree->GetCheck(hits[1]), CheckState::Checked);
    review.Tree->Toggle(a);
    for (TTreeList::Item hit : hits) EXPECT_EQ(review.Tree->GetCheck(hit), CheckState::Unchecked);
    EXPECT_EQ(review.Checked().count((root_ / "a.txt").string()), 0u);
    review.Tree->Toggle(b);
    EXPECT_TRUE(review.Checked().empty());
    EXPECT_FALSE(review.ReplaceButton->IsEnabled()) << "nothing checked, nothing to replace";
    review.Tree->Toggle(hits[3]);
    EXPECT_EQ(review.Tree->GetCheck(a), CheckState::Mixed);
    EXPECT_TRUE(review.ReplaceButton->IsEnabled());

    // Space on the focused tree toggles the selected row.
    review.Handle()->Raise();
    review.Tree->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return TreeHasFocus(review); }, 2000));
    review.Tree->Select(hits[0]);
    EXPECT_TRUE(review.HandleKey(TDialog::Key::Space));
    EXPECT_EQ(review.Tree->GetCheck(hits[0]), CheckState::Checked);
    EXPECT_TRUE(review.HandleKey(TDialog::Key::Space));
    EXPECT_EQ(review.Tree->GetCheck(hits[0]), CheckState::Unchecked);
    ExpectLabelsFit(review, kReviewDialogResource);
    review.ClickControl(kReviewCloseButtonId);
  });
  EXPECT_TRUE(closed);
  // Nothing was written.
  EXPECT_EQ(ReadFile(root_ / "a.txt"), "one foo\nno\nfoo and foo\n<&>foo");
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(ReviewWindowTest, TheResultListsMenuOpensItWithTheMainDialogsInputsAsTheyStand) {
  WriteFile(root_ / "x/in.txt", "find me");
  WriteFile(root_ / "top.txt", "find me");
  WriteFile(root_ / "x/in.dat", "find me");
  TDiag& main = OpenOver("find", "", true);
  main.FilterCombo->SetText("*.txt");
  main.ClickControl(kNoRecurseCheckId);
  main.ResultList->AddString("/somewhere/listed.txt");
  main.ResultList->SetSelIndex(0);
  MenuRecorder menus;
  menus.answers.push_back("Review hits...");
  const bool closed = PlayReview(
      main, [](TDiag& m) { m.ShowResultMenu(); },
      [&](TReview& review) {
        const RunRequest request = review.Request(true);
        EXPECT_EQ(request.FindText, "find");
        EXPECT_EQ(request.FileFilter, "*.txt");
        EXPECT_TRUE(request.NoRecurse);
        EXPECT_TRUE(request.OnlyFinding);
        EXPECT_TRUE(request.WithLines);
        // Not recursing, only *.txt: the one file at the top.
        const std::vector<TTreeList::Item> files = FileRows(review);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(review.Tree->Markup(files[0], 0), "top.txt (1)");
        // Only finding: nothing to replace, and no column for it.
        EXPECT_FALSE(review.ReplaceButton->IsEnabled());
        EXPECT_EQ(review.Tree->Markup(Children(review, files[0])[0], 2), "");
        EXPECT_TRUE(review.HandleKey(TDialog::Key::Escape));
      });
  EXPECT_TRUE(closed);
  ASSERT_EQ(menus.shown.size(), 1u);
  EXPECT_EQ(Texts(menus.shown[0].entries).back(), "Review hits...");
}

TEST_F(ReviewWindowTest, ReplaceCheckedWritesOnlyTheCheckedOccurrencesAndCanBeUndone) {
  WriteFile(root_ / "a.txt", "foo 1 foo 2 foo 3\nfoo");
  WriteFile(root_ / "b.txt", "foo foo");
  WriteFile(root_ / "c.txt", "foo");
  TDiag& main = OpenOver("foo", "BAR");
  PlayReview(main, CtrlR, [&](TReview& review) {
    const TTreeList::Item a = FileRow(review, root_ / "a.txt");
    const TTreeList::Item b = FileRow(review, root_ / "b.txt");
    const std::vector<TTreeList::Item> aHits = Children(review, a);
    ASSERT_EQ(aHits.size(), 4u);
    review.Tree->Toggle(aHits[1]);  // the second and the last of a.txt stay
    review.Tree->Toggle(aHits[3]);
    review.Tree->Toggle(Children(review, b)[0]);  // b.txt: only its second
    review.Tree->Toggle(FileRow(review, root_ / "c.txt"));  // c.txt: none
    boxes_.answers.push_back(IDOK);
    review.ClickControl(kReplaceCheckedButtonId);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].Text, "Replace 3 occurrences in 2 files ?");
    EXPECT_EQ(boxes_.boxes[0].Caption, "Start !!!");
    EXPECT_TRUE(WaitForSearch(review, 2)) << "the tree is searched again after a replace";
    // What is left: the occurrences that were not checked.
    EXPECT_EQ(review.Tree->Markup(FileRow(review, root_ / "a.txt"), 0), "a.txt (2)");
    review.ClickControl(kReviewCloseButtonId);
  });
  EXPECT_EQ(ReadFile(root_ / "a.txt"), "BAR 1 foo 2 BAR 3\nfoo");
  EXPECT_EQ(ReadFile(root_ / "b.txt"), "foo BAR");
  EXPECT_EQ(ReadFile(root_ / "c.txt"), "foo");
  EXPECT_EQ(boxes_.boxes.size(), 1u) << "no warning: every chosen file was written";

  // The main dialog's Ctrl+Z takes the review's replace back.
  ASSERT_TRUE(main.CanUndoRun());
  boxes_.answers.push_back(IDOK);
  EXPECT_TRUE(main.HandleKey(TDialog::Key::ControlZ));
  PumpUntil([&] { return ReadFile(root_ / "a.txt") == "foo 1 foo 2 foo 3\nfoo"; }, 10000);
  EXPECT_EQ(ReadFile(root_ / "a.txt"), "foo 1 foo 2 foo 3\nfoo");
  EXPECT_EQ(ReadFile(root_ / "b.txt"), "foo foo");
}

TEST_F(ReviewWindowTest, CancellingTheQuestionWritesNothing) {
  WriteFile(root_ / "a.txt", "foo");
  TDiag& main = OpenOver("foo", "bar");
  PlayReview(main, CtrlR, [&](TReview& review) {
    boxes_.answers.push_back(IDCANCEL);
    review.ClickControl(kReplaceCheckedButtonId);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].Text, "Replace 1 occurrence in 1 file ?");
    EXPECT_EQ(review.SearchesEnded(), 1u);
    review.ClickControl(kReviewCloseButtonId);
  });
  EXPECT_EQ(ReadFile(root_ / "a.txt"), "foo");
  EXPECT_FALSE(main.CanUndoRun());
}

TEST_F(ReviewWindowTest, AFileEditedAfterTheReviewIsLeftAloneAndReported) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> edit;
  };
  const Case cases[] = {
      {"content and size", [](const fs::path& p) { WriteFile(p, "foo foo and more foo"); }},
      {"same size, new time",
       [](const fs::path& p) {
         WriteFile(p, "foo-foo");
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"replaced by another file",
       [](const fs::path& p) {
         WriteFile(p.string() + ".new", "foo foo");
         fs::rename(p.string() + ".new", p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path edited = root_ / "edited.txt";
    const fs::path kept = root_ / "kept.txt";
    WriteFile(edited, "foo foo");
    WriteFile(kept, "foo foo");
    boxes_.boxes.clear();
    TDiag& main = OpenOver("foo", "bar");
    std::string afterEdit;
    PlayReview(main, CtrlR, [&](TReview& review) {
      c.edit(edited);
      afterEdit = ReadFile(edited);
      boxes_.answers = {IDOK, IDOK};
      review.ClickControl(kReplaceCheckedButtonId);
      ASSERT_EQ(boxes_.boxes.size(), 2u);
      EXPECT_EQ(boxes_.boxes[0].Text, "Replace 4 occurrences in 2 files ?");
      EXPECT_EQ(boxes_.boxes[1].Caption, "Warning");
      EXPECT_EQ(boxes_.boxes[1].Text,
                "1 file could not be changed:\n\n" + edited.string() +
                    ": changed since it was reviewed; left as it is");
      WaitForSearch(review, 2);
      review.ClickControl(kReviewCloseButtonId);
    });
    EXPECT_EQ(ReadFile(edited), afterEdit);
    EXPECT_EQ(ReadFile(kept), "bar bar");
    frame_.reset();
  }
}

TEST_F(ReviewWindowTest, EnterOrADoubleClickOnAHitStartsTheEditorAtItsLine) {
  // The editor is known by its name: the fake one stands in for vim and for code.
  WriteFile(root_ / "doc.txt", "a\nb\nc foo\n");
  struct Case {
    const char* name;
    const char* editorName;
    bool fileRow;
    std::vector<std::string> arguments;  // after the program
  };
  const std::string file = (root_ / "doc.txt").string();
  const Case cases[] = {
      {"vim, a hit", "vim", false, {"+3", file}},
      {"code, a hit", "code", false, {"--goto", file + ":3"}},
      {"another editor, a hit", "my-editor", false, {file}},
      {"vim, the file's row", "vim", true, {file}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bin = root_ / ("bin" + std::to_string(n));
    fs::create_directories(bin);
    const fs::path editor = bin / c.editorName;
    fs::create_symlink(QUILLFEN_FAKE_EDITOR, editor);
    const fs::path log = root_ / ("record-" + std::to_string(n++));
    setenv("QUILLFEN_FAKE_EDITOR_LOG", log.c_str(), 1);
    TDiag& main = OpenOver("foo", "bar");
    main.EditorPath = editor.string();
    PlayReview(main, CtrlR, [&](TReview& review) {
      const TTreeList::Item row = FileRow(review, root_ / "doc.txt");
      review.Tree->Select(c.fileRow ? row : Children(review, row)[0]);
      review.Handle()->Raise();
      review.Tree->SetFocus();
      ASSERT_TRUE(PumpUntil([&] { return TreeHasFocus(review); }, 2000));
      EXPECT_TRUE(review.HandleKey(TDialog::Key::Enter));
      const EditorRecord record = ReadEditorRecord(log, true);
      ASSERT_TRUE(record.Exists);
      std::vector<std::string> expected{editor.string()};
      expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
      EXPECT_EQ(record.Argv, expected);
      // A double-click reaches the same handler.
      fs::remove(log);
      review.Dispatch(TLN_ACTIVATE, kReviewTreeId);
      EXPECT_EQ(ReadEditorRecord(log, true).Argv, expected);
      review.ClickControl(kReviewCloseButtonId);
    });
    EXPECT_TRUE(boxes_.boxes.empty());
    frame_.reset();
  }
}

TEST_F(ReviewWindowTest, TheMatchingBoxesSetTheRunAndAreKeptInTheReviewSection) {
  WriteFile(root_ / "a.txt", "foo");
  // Each box, alone against the defaults: what it sets in the run and in the file.
  struct Case {
    int box;
    const char* key;
    std::function<bool(const RunRequest&)> sets;
  };
  const Case cases[] = {
      {kMatchCaseCheckId, "MatchCase", [](const RunRequest& r) { return !r.Match.IgnoreCase; }},
      {kWholeWordsCheckId, "WholeWords", [](const RunRequest& r) { return r.Match.WholeWords; }},
      {kPreserveCaseCheckId, "PreserveCase",
       [](const RunRequest& r) { return r.Match.PreserveCase && r.Match.IgnoreCase; }},
      {kRegexCheckId, "RegularExpression", [](const RunRequest& r) { return r.Match.Regex; }},
      {kGitignoreCheckId, "RespectGitignore", [](const RunRequest& r) { return r.RespectGitignore; }},
      {kSkipBinaryCheckId, "SkipBinary", [](const RunRequest& r) { return r.SkipBinary; }},
  };
  TDiag& main = OpenOver("foo", "bar");
  PlayReview(main, CtrlR, [&](TReview& review) {
    // The defaults: match case only.
    const RunRequest defaults = review.Request(true);
    EXPECT_TRUE(defaults.Match.Exact());
    EXPECT_FALSE(defaults.RespectGitignore);
    EXPECT_FALSE(defaults.SkipBinary);
    EXPECT_EQ(review.MatchCaseCheck->GetCheck(), 1);
    unsigned searches = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      review.ClickControl(c.box);  // on (off for Match case)
      EXPECT_TRUE(WaitForSearch(review, ++searches)) << "a box searches again";
      const RunRequest request = review.Request(true);
      EXPECT_TRUE(c.sets(request) != (c.box == kMatchCaseCheckId)) << "the run follows the box";
      const std::string ini = ReadFile(SettingsFile());
      const std::string expectedValue = c.box == kMatchCaseCheckId ? "=0" : "=1";
      EXPECT_NE(ini.find(std::string(c.key) + expectedValue + "\n"), std::string::npos) << ini;
      review.ClickControl(c.box);  // back
      EXPECT_TRUE(WaitForSearch(review, ++searches));
      EXPECT_TRUE(review.Request(true).Match.Exact());
    }
    review.ClickControl(kWholeWordsCheckId);
    EXPECT_TRUE(WaitForSearch(review, ++searches));
    review.ClickControl(kSkipBinaryCheckId);
    EXPECT_TRUE(WaitForSearch(review, ++searches));
    review.ClickControl(kReviewCloseButtonId);
  });
  ReviewSettings saved;
  saved.WholeWords = true;
  saved.SkipBinary = true;
  SearchPlaces places;
  places.ConfigDirectory = SettingsFile().parent_path().string();
  EXPECT_EQ(LoadReviewSettings(places), saved);

  // The next window opens with them.
  PlayReview(main, CtrlR, [&](TReview& review) {
    EXPECT_EQ(review.MatchCaseCheck->GetCheck(), 1);
    EXPECT_EQ(review.WholeWordsCheck->GetCheck(), 1);
    EXPECT_EQ(review.PreserveCaseCheck->GetCheck(), 0);
    EXPECT_EQ(review.RegexCheck->GetCheck(), 0);
    EXPECT_EQ(review.GitignoreCheck->GetCheck(), 0);
    EXPECT_EQ(review.SkipBinaryCheck->GetCheck(), 1);
    EXPECT_TRUE(review.Request(true).Match.WholeWords);
    EXPECT_TRUE(review.Request(true).SkipBinary);
    review.ClickControl(kReviewCloseButtonId);
  });
}

// A regular expression that does not compile is refused once, before anything is read,
// instead of failing every file with it.
TEST_F(ReviewWindowTest, ARegularExpressionThatDoesNotCompileIsRefusedBeforeTheSearch) {
  WriteFile(root_ / "a.txt", "foo(bar");
  WriteFile(root_ / "b.txt", "foo(");
  TDiag& main = OpenOver("foo(", "x");
  PlayReview(main, CtrlR, [&](TReview& review) {
    EXPECT_EQ(FileRows(review).size(), 2u) << "as exact bytes, both files hold it";
    ASSERT_TRUE(boxes_.boxes.empty());
    boxes_.answers.push_back(IDOK);
    review.ClickControl(kRegexCheckId);
    EXPECT_TRUE(WaitForSearch(review, 2));
    ASSERT_EQ(boxes_.boxes.size(), 1u) << "one refusal, not a failure for each file";
    EXPECT_EQ(boxes_.boxes[0].Text.rfind("invalid regular expression 'foo(': ", 0), 0u)
        << boxes_.boxes[0].Text;
    EXPECT_NE(boxes_.boxes[0].Text.find(" at offset 4"), std::string::npos)
        << boxes_.boxes[0].Text;
    EXPECT_TRUE(FileRows(review).empty());
    review.ClickControl(kRegexCheckId);  // back to exact bytes
    EXPECT_TRUE(WaitForSearch(review, 3));
    EXPECT_EQ(FileRows(review).size(), 2u);
    EXPECT_EQ(boxes_.boxes.size(), 1u);
    review.ClickControl(kReviewCloseButtonId);
  });
  EXPECT_EQ(ReadFile(root_ / "a.txt"), "foo(bar");
}

TEST_F(ReviewWindowTest, StopEndsASearchInProgressAndTheWindowAnswersMeanwhile) {
  // Enough files that the search lasts until Stop.
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 100; ++f) {
      WriteFile(root_ / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"),
                std::string(20000, 'x') + "\nfoo foo foo\n");
    }
  }
  TDiag& main = OpenOver("foo", "bar");
  main.Jobs = 1;
  bool stoppedWhileSearching = false;
  std::size_t filesAtStop = 0;
  TReview* seen = nullptr;
  SetDialogExecuteHandler([&](TDialog& shown) {
    auto& review = dynamic_cast<TReview&>(shown);
    seen = &review;
    // Stop is clicked from the event loop, which the search keeps running, once the
    // tree shows its first files.
    std::function<void()> poll = [&] {
      if (review.SearchesEnded() > 0) return;
      if (!review.Searching() || FileRows(review).empty()) {
        RunLater(2, poll);
        return;
      }
      EXPECT_TRUE(review.StopButton->IsEnabled());
      EXPECT_FALSE(review.RefreshButton->IsEnabled());
      EXPECT_FALSE(review.ReplaceButton->IsEnabled());
      EXPECT_FALSE(review.WholeWordsCheck->IsEnabled());
      filesAtStop = FileRows(review).size();
      stoppedWhileSearching = true;
      review.ClickControl(kReviewStopButtonId);
    };
    RunLater(2, poll);
    ASSERT_TRUE(PumpUntil([&] { return review.SearchesEnded() == 1; }, 60000));
    EXPECT_TRUE(review.RefreshButton->IsEnabled());
    EXPECT_FALSE(review.StopButton->IsEnabled());
    // The walk ended early; what it had found by then is all shown.
    EXPECT_LT(review.LastSearchTotals().FilesSearched, 4000u) << "stopped before the end";
    EXPECT_GE(FileRows(review).size(), filesAtStop);
    EXPECT_EQ(FileRows(review).size(), review.LastSearchTotals().FilesListed);
    EXPECT_EQ(review.StatusText->GetText(256).rfind("Stopped: ", 0), 0u)
        << review.StatusText->GetText(256);
    review.ClickControl(kReviewCloseButtonId);
  });
  CtrlR(main);
  SetDialogExecuteHandler(nullptr);
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(stoppedWhileSearching);
}

// The rows the view shows, read back from GTK's own view, in order: one flat list, each
// row's first column as it is drawn (o: an open file, c: a closed one, f: one without
// rows under it, h: a row under a file; then its box: 1 checked, 0 unchecked, 2 mixed;
// then its text), with the view's item for it.
struct ShownRow {
  std::string Drawn;
  wxDataViewItem Item;
};

std::vector<ShownRow> ViewRows(const TReview& review) {
  auto* view = dynamic_cast<wxDataViewCtrl*>(review.Tree->Handle());
  if (view == nullptr) return {};
  GtkWidget* inner = gtk_bin_get_child(GTK_BIN(static_cast<GtkWidget*>(view->GetHandle())));
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(inner));
  std::vector<ShownRow> rows;
  const int count = gtk_tree_model_iter_n_children(model, nullptr);
  for (int i = 0; i < count; ++i) {
    GtkTreeIter row;
    if (!gtk_tree_model_iter_nth_child(model, &row, nullptr, i)) {
      ADD_FAILURE() << "no row " << i << " of " << count;
      break;
    }
    EXPECT_FALSE(gtk_tree_model_iter_has_child(model, &row)) << "the view holds a flat list";
    wxVariant value;
    view->GetModel()->GetValue(value, wxDataViewItem(row.user_data), 0);
    rows.push_back({value.GetString().utf8_string(), wxDataViewItem(row.user_data)});
  }
  return rows;
}

std::vector<std::string> RowsInView(const TReview& review) {
  std::vector<std::string> drawn;
  for (const ShownRow& row : ViewRows(review)) drawn.push_back(row.Drawn);
  return drawn;
}

TEST_F(ReviewWindowTest, TheTreeShowsRowsToldInBatchesOnceEachInOrderAndItsBoxesFollowClicks) {
  WriteFile(root_ / "a.txt", "foo");
  TDiag& main = OpenOver("foo", "bar");
  PlayReview(main, CtrlR, [&](TReview& review) {
    TTreeList& tree = *review.Tree;
    // The window's own row stays (the window reads its boxes at each click), the test's
    // come after it.
    ASSERT_EQ(FileRows(review).size(), 1u);
    const TTreeList::Item own = FileRows(review)[0];
    const std::vector<TTreeList::Item> ownHits = Children(review, own);
    const auto cells = [](const std::string& text) {
      return std::vector<TreeCell>{TreeCell{text, {}}, TreeCell{text, {}}};
    };
    using enum CheckState;
    // A file the view knows before any of its hits, then its hits in two batches; one
    // that comes whole; one without hits (a binary file); one whose hits come after a
    // later file's.
    const TTreeList::Item early = tree.Append(TTreeList::kNone, cells("early"), Checked, 1);
    tree.Flush();
    const TTreeList::Item e1 = tree.Append(early, cells("e1"), Checked, 2);
    tree.Flush();
    const TTreeList::Item e2 = tree.Append(early, cells("e2"), Checked, 3);
    const TTreeList::Item e3 = tree.Append(early, cells("e3"), Checked, 4);
    const TTreeList::Item whole = tree.Append(TTreeList::kNone, cells("whole"), Checked, 5);
    const TTreeList::Item w1 = tree.Append(whole, cells("w1"), Checked, 6);
    const TTreeList::Item none = tree.Append(TTreeList::kNone, cells("none"), Checked, 7);
    tree.Flush();
    const TTreeList::Item w2 = tree.Append(whole, cells("w2"), Checked, 8);
    const TTreeList::Item last = tree.Append(TTreeList::kNone, cells("last"), Checked, 9);
    const TTreeList::Item l1 = tree.Append(last, cells("l1"), Checked, 10);
    for (TTreeList::Item row : {early, whole, none, last}) tree.Expand(row);
    std::vector<std::string> expected{"o1" + tree.Markup(own, 0)};
    for (TTreeList::Item hit : ownHits) expected.push_back("h1" + tree.Markup(hit, 0));
    const std::vector<std::string> ours{"o1early", "h1e1", "h1e2",  "h1e3", "o1whole",
                                        "h1w1",    "h1w2", "f1none", "o1last", "h1l1"};
    expected.insert(expected.end(), ours.begin(), ours.end());
    EXPECT_EQ(RowsInView(review), expected);
    EXPECT_TRUE(tree.IsExpanded(early));
    EXPECT_FALSE(tree.IsExpanded(none)) << "a row without children has nothing to open";
    EXPECT_EQ(tree.NextSibling(e3), TTreeList::kNone);
    EXPECT_EQ(tree.NextSibling(whole), none);
    EXPECT_EQ(tree.Parent(w2), whole);
    EXPECT_EQ(tree.Tag(w2), 8u);

    // A click in the first column, as the view hands it to the column's renderer: on the
    // expander it closes or opens the file, on the box it toggles it (and the rows above
    // follow the tree's own rule, not the renderer's cycle through mixed).
    auto* view = dynamic_cast<wxDataViewCtrl*>(tree.Handle());
    wxDataViewModel* model = view->GetModel();
    auto* first = dynamic_cast<wxDataViewCustomRenderer*>(view->GetColumn(0)->GetRenderer());
    ASSERT_NE(first, nullptr);
    const auto click = [&](const std::string& text, int x) {
      for (const ShownRow& row : ViewRows(review)) {
        if (row.Drawn.substr(2) != text) continue;
        wxVariant value;
        model->GetValue(value, row.Item, 0);
        first->SetValue(value);
        wxMouseEvent mouse(wxEVT_LEFT_DOWN);
        mouse.m_x = x;
        mouse.m_y = 4;
        return first->ActivateCell(wxRect(0, 0, 200, 20), model, row.Item, 0, &mouse);
      }
      ADD_FAILURE() << "no row " << text << " in the view";
      return false;
    };
    const int onBox = 16 + wxRendererNative::Get().GetCheckBoxSize(view).x / 2;
    const int onHitsBox = 16 + 28 + 2;  // the expander's room, a step in
    EXPECT_TRUE(click("early", 4));
    EXPECT_FALSE(tree.IsExpanded(early));
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(ownHits.size()) + 2,
                   expected.begin() + static_cast<std::ptrdiff_t>(ownHits.size()) + 5);
    expected[ownHits.size() + 1] = "c1early";
    EXPECT_EQ(RowsInView(review), expected) << "closed, its hits leave the list";
    EXPECT_TRUE(click("early", 4));
    EXPECT_TRUE(tree.IsExpanded(early));
    EXPECT_TRUE(click("e2", onHitsBox));
    EXPECT_EQ(tree.GetCheck(e2), Unchecked);
    EXPECT_EQ(tree.GetCheck(early), Mixed);
    EXPECT_FALSE(click("e1", 2)) << "left of a hit's box: nothing";
    EXPECT_EQ(tree.GetCheck(e1), Checked);
    const std::vector<std::string> mixed{"o2early", "h1e1", "h0e2", "h1e3"};
    const std::vector<std::string> shown = RowsInView(review);
    EXPECT_EQ(std::vector<std::string>(shown.begin() + static_cast<std::ptrdiff_t>(ownHits.size()) + 1,
                                       shown.begin() + static_cast<std::ptrdiff_t>(ownHits.size()) + 5),
              mixed);
    EXPECT_TRUE(click("early", onBox));  // mixed -> checked, and every hit under it
    for (TTreeList::Item row : {e1, e2, e3}) EXPECT_EQ(tree.GetCheck(row), Checked);
    EXPECT_TRUE(click("l1", onHitsBox));
    EXPECT_EQ(tree.GetCheck(last), Unchecked) << "its only hit unchecked";
    tree.SetCheck(whole, Unchecked);
    EXPECT_EQ(tree.GetCheck(w2), Unchecked);
    EXPECT_EQ(tree.GetCheck(early), Checked);

    // The keyboard: Left closes a file (from one of its hits, it goes up to the file
    // first), Right opens it.
    const auto key = [&](int code) {
      wxKeyEvent event(wxEVT_KEY_DOWN);
      event.m_keyCode = code;
      event.SetEventObject(view);
      view->GetEventHandler()->ProcessEvent(event);
    };
    tree.Select(w1);
    key(WXK_LEFT);
    EXPECT_EQ(tree.Selection(), whole);
    EXPECT_TRUE(tree.IsExpanded(whole));
    key(WXK_LEFT);
    EXPECT_FALSE(tree.IsExpanded(whole));
    EXPECT_EQ(tree.Selection(), whole);
    key('+');
    EXPECT_TRUE(tree.IsExpanded(whole));
    key('-');
    EXPECT_FALSE(tree.IsExpanded(whole));
    key(WXK_RIGHT);
    EXPECT_TRUE(tree.IsExpanded(whole));
    tree.Collapse(last);
    tree.Select(l1);
    EXPECT_TRUE(tree.IsExpanded(last)) << "a row selected under a closed file opens it";
    EXPECT_EQ(tree.Selection(), l1);

    // Emptied, the view holds nothing of the old rows; new ones come as before. (Nothing
    // here has the window read its rows until its Refresh puts its own in again.)
    tree.DeleteAll();
    EXPECT_EQ(RowsInView(review), std::vector<std::string>{});
    const TTreeList::Item again = tree.Append(TTreeList::kNone, cells("again"), Checked, 11);
    tree.Flush();
    EXPECT_EQ(RowsInView(review), (std::vector<std::string>{"f1again"}));
    EXPECT_NE(again, TTreeList::kNone);
    // Its own rows again, for the window to close over.
    review.ClickControl(kRefreshButtonId);
    EXPECT_TRUE(WaitForSearch(review, 2));
    EXPECT_EQ(FileRows(review).size(), 1u);
    review.ClickControl(kReviewCloseButtonId);
  });
}

// The first row a tree's view shows, as its text (kind and box in front), or "".
std::string FirstRowShown(const TReview& review) {
  auto* view = dynamic_cast<wxDataViewCtrl*>(review.Tree->Handle());
  GtkWidget* inner = gtk_bin_get_child(GTK_BIN(static_cast<GtkWidget*>(view->GetHandle())));
  GtkTreePath* first = nullptr;
  GtkTreePath* last = nullptr;
  if (!gtk_tree_view_get_visible_range(GTK_TREE_VIEW(inner), &first, &last)) return {};
  const int index = gtk_tree_path_get_indices(first)[0];
  gtk_tree_path_free(first);
  gtk_tree_path_free(last);
  const std::vector<ShownRow> rows = ViewRows(review);
  return index < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(index)].Drawn : "";
}

// The first row shown once the view has stopped gliding (a scroll may be animated).
std::string SettledFirstRow(const TReview& review) {
  std::string row = FirstRowShown(review);
  for (int i = 0; i < 50; ++i) {
    PumpUntil([] { return false; }, 60);
    std::string now = FirstRowShown(review);
    if (now == row) break;
    row = std::move(now);
  }
  return row;
}

// Many rows at once reach the view as a new list, a few one by one: either way what the
// user has stays (the selection, the focused row, the first row on screen, the files
// closed), new rows under an open file come under it, and rows given no cells show what
// the tree's cell source makes of them, asked only for the rows on screen.
TEST_F(ReviewWindowTest, RowsComingAtOnceOrOneByOneKeepWhatTheUserHas) {
  WriteFile(root_ / "a.txt", "foo");
  TDiag& main = OpenOver("foo", "bar");
  PlayReview(main, CtrlR, [&](TReview& review) {
    TTreeList& tree = *review.Tree;
    auto* view = dynamic_cast<wxDataViewCtrl*>(tree.Handle());
    GtkWidget* inner = gtk_bin_get_child(GTK_BIN(static_cast<GtkWidget*>(view->GetHandle())));
    std::set<std::uint64_t> asked;
    tree.SetCellSource([&](std::uint64_t tag, unsigned column) {
      asked.insert(tag);
      return TreeCell{"t" + std::to_string(tag) + (column == 0 ? "" : "c"), {}};
    });
    struct Case {
      const char* name;
      int newFiles;  // of 2 hits each, after 100 files of 3
    };
    const Case kCases[] = {{"a few rows, one by one", 10}, {"many, the list taken anew", 400}};
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      tree.DeleteAll();
      using enum CheckState;
      std::uint64_t tag = 1;
      std::vector<TTreeList::Item> files;
      const auto addFile = [&](int hits) {
        files.push_back(tree.Append(TTreeList::kNone, Checked, tag++));
        for (int h = 0; h < hits; ++h) tree.Append(files.back(), Checked, tag++);
        tree.Expand(files.back());
      };
      for (int f = 0; f < 100; ++f) addFile(3);
      tree.Flush();
      tree.Collapse(files[7]);
      const TTreeList::Item chosen = tree.FirstChild(files[60]);
      tree.Select(chosen);
      GtkTreePath* at = gtk_tree_path_new_from_indices(200, -1);
      gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(inner), at, nullptr, TRUE, 0.0F, 0.0F);
      gtk_tree_path_free(at);
      const std::string first = SettledFirstRow(review);
      ASSERT_NE(first, "");
      ASSERT_NE(first, ViewRows(review).front().Drawn) << "the view is scrolled";
      ASSERT_NE(first, ViewRows(review).front().Drawn) << "the view is scrolled";

      asked.clear();
      tree.Append(files[10], Checked, tag++);  // under an open file, before the rows after it
      for (int f = 0; f < c.newFiles; ++f) addFile(2);
      tree.Flush();
      PumpUntil([] { return false; }, 50);
      EXPECT_LT(asked.size(), 200u) << "cells made for rows off screen";
      EXPECT_EQ(tree.Selection(), chosen);
      wxVariant current;
      view->GetModel()->GetValue(current, view->GetCurrentItem(), 0);
      EXPECT_EQ(current.GetString().utf8_string(), "h1" + tree.Markup(chosen, 0));
      EXPECT_EQ(SettledFirstRow(review), first);
      EXPECT_FALSE(tree.IsExpanded(files[7]));

      std::vector<std::string> expected;
      for (TTreeList::Item file : files) {
        const bool open = tree.IsExpanded(file);
        expected.push_back((open ? "o1" : "c1") + tree.Markup(file, 0));
        if (!open) continue;
        for (TTreeList::Item hit = tree.FirstChild(file); hit != TTreeList::kNone;
             hit = tree.NextSibling(hit)) {
          expected.push_back("h1" + tree.Markup(hit, 0));
        }
      }
      EXPECT_EQ(RowsInView(review), expected);
      // Ten files before it, one of them closed; then its row and its first three hits.
      const std::size_t late = 9 * 4 + 1 + 1 + 3;
      ASSERT_GT(expected.size(), late);
      EXPECT_EQ(expected[late], "h1t" + std::to_string(tag - 1 - 3 * c.newFiles))
          << "the late hit last under its file";
      EXPECT_EQ(tree.Markup(chosen, 1), "t" + std::to_string(tree.Tag(chosen)) + "c");
    }
    review.ClickControl(kReviewCloseButtonId);
  });
}

// However the walk's files come, in the first batch (a screenful), between batches or after
// the walk's end, once a search has ended the view holds every file and hit: here the
// files with hits have all come long before the walk ends, in a large file without any.
// Searched three times, since where the walk stands at each batch varies.
TEST_F(ReviewWindowTest, OnceASearchHasEndedTheViewHoldsEveryRow) {
  std::string lines;
  for (int line = 0; line < 50; ++line) lines += "foo " + std::to_string(line) + "\n";
  for (int file = 0; file < 1000; ++file) {
    WriteFile(root_ / ("d" + std::to_string(file % 7)) / ("f" + std::to_string(file)), lines);
  }
  WriteFile(root_ / "large", "");
  fs::resize_file(root_ / "large", std::uintmax_t{256} << 20);  // a hole: nothing on disk
  TDiag& main = OpenOver("foo", "bar");
  PlayReview(main, CtrlR, [&](TReview& review) {
    for (unsigned search = 1; search <= 3; ++search) {
      if (search > 1) {
        review.ClickControl(kRefreshButtonId);
        ASSERT_TRUE(WaitForSearch(review, search));
      }
      EXPECT_EQ(FileRows(review).size(), 1000u) << "search " << search;
      EXPECT_EQ(review.Tree->RowsInView(), 1000u * 51) << "search " << search;
    }
    review.ClickControl(kReviewCloseButtonId);
  });
}

// The window grows by a border: its list with it, the buttons and the status along its
// bottom edge, Close in its corner; it never gets smaller than it opens, where every
// label is known to fit.
TEST_F(ReviewWindowTest, TheWindowGrowsWithItsListAndNeverShrinksBelowWhereItOpened) {
  WriteFile(root_ / "a.txt", "foo");
  TDiag& main = OpenOver("foo", "bar");
  PlayReview(main, CtrlR, [&](TReview& review) {
    wxWindow* window = review.Handle();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->HasFlag(wxRESIZE_BORDER));
    const wxSize opened = window->GetClientSize();
    struct Case {
      const char* name;
      int id;
      bool right, down, wider, taller;  // what follows the window's growth
    };
    const Case kCases[] = {
        {"the list", kReviewTreeId, false, false, true, true},
        {"a box at the top", kSkipBinaryCheckId, false, false, false, false},
        {"Replace checked", kReplaceCheckedButtonId, false, true, false, false},
        {"Stop", kReviewStopButtonId, false, true, false, false},
        {"the status", kReviewStatusId, false, true, true, false},
        {"Close", kReviewCloseButtonId, true, true, false, false},
    };
    const auto rects = [&] {
      std::vector<wxRect> all;
      for (const Case& c : kCases) all.push_back(window->FindWindow(c.id)->GetRect());
      return all;
    };
    const std::vector<wxRect> before = rects();
    const int dx = 300, dy = 200;
    window->SetClientSize(opened + wxSize(dx, dy));
    PumpUntil([&] { return window->GetClientSize() == opened + wxSize(dx, dy); }, 3000);
    ASSERT_EQ(window->GetClientSize(), opened + wxSize(dx, dy));
    PumpUntil([] { return false; }, 50);
    const std::vector<wxRect> after = rects();
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      const Case& c = kCases[i];
      const wxRect expected(before[i].x + (c.right ? dx : 0), before[i].y + (c.down ? dy : 0),
                            before[i].width + (c.wider ? dx : 0),
                            before[i].height + (c.taller ? dy : 0));
      EXPECT_EQ(after[i], expected) << c.name;
    }
    // The list's last column takes what the others leave of it.
    auto* view = dynamic_cast<wxDataViewCtrl*>(review.Tree->Handle());
    const unsigned last = view->GetColumnCount() - 1;
    int others = 0;
    for (unsigned i = 0; i < last; ++i) others += view->GetColumn(i)->GetWidth();
    EXPECT_GT(others + view->GetColumn(last)->GetWidth(), view->GetClientSize().x - 40);
    EXPECT_LE(others + view->GetColumn(last)->GetWidth(), view->GetClientSize().x);

    EXPECT_EQ(window->GetMinClientSize(), opened);
    window->SetClientSize(opened - wxSize(100, 100));
    PumpUntil([] { return false; }, 100);
    EXPECT_GE(window->GetClientSize().x, opened.x);
    EXPECT_GE(window->GetClientSize().y, opened.y);
    review.ClickControl(kReviewCloseButtonId);
  });
}

// A file's row shows its count whatever the length of its name: a name too long for the
// column is cut in the middle with "...", its count kept whole; a hit's text is cut at
// its end. And the first column draws its text across the column, not only its box.
TEST_F(ReviewWindowTest, ALongFileNameIsCutInTheMiddleAndItsCountStaysWhole) {
  WriteFile(root_ / "a.txt", "foo");
  TDiag& main = OpenOver("foo", "bar");
  PlayReview(main, CtrlR, [&](TReview& review) {
    TTreeList& tree = *review.Tree;
    const std::string longName(120, 'n');
    const TTreeList::Item file = tree.Append(
        TTreeList::kNone, {TreeCell{"start-" + longName + "-end.txt (1,234)", {}}},
        CheckState::Checked, 1);
    const TTreeList::Item noCount =
        tree.Append(TTreeList::kNone, {TreeCell{"start-" + longName + "-end", {}}},
                    CheckState::Checked, 2);
    const TTreeList::Item hit =
        tree.Append(file, {TreeCell{"12345-" + longName, {}}}, CheckState::Checked, 3);
    const TTreeList::Item shortName =
        tree.Append(TTreeList::kNone, {TreeCell{"a.txt (3)", {}}}, CheckState::Checked, 4);
    tree.Flush();
    const int countWidth = tree.Handle()->GetTextExtent("(1,234)").x;
    struct Case {
      const char* name;
      TTreeList::Item row;
      int width;
      std::string starts, ends;  // of what shows
      bool cut;
    };
    const Case kCases[] = {
        {"a short name", shortName, 200, "a.txt (3)", "a.txt (3)", false},
        {"a long name", file, 200, "start-", "-end.txt (1,234)", true},
        {"no room but for the count", file, countWidth + 2, "(1,234)", "(1,234)", true},
        {"a long name without a count", noCount, 200, "start-", "-end", true},
        {"a hit", hit, 200, "12345-", "...", true},
    };
    for (const Case& c : kCases) {
      const std::string shown = tree.FirstColumnText(c.row, c.width);
      EXPECT_EQ(shown.rfind(c.starts, 0), 0u) << c.name << ": " << shown;
      EXPECT_TRUE(shown.size() >= c.ends.size() &&
                  shown.compare(shown.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
          << c.name << ": " << shown;
      EXPECT_EQ(shown.find("...") != std::string::npos || (c.row == file && c.width < 100), c.cut)
          << c.name << ": " << shown;
      EXPECT_LE(tree.Handle()->GetTextExtent(wxString::FromUTF8(shown)).x, c.width) << c.name;
    }

    // Drawn by the view itself: dark pixels in the first column right of the expander and
    // the box, below the header, where the rows' texts go.
    auto* view = dynamic_cast<wxDataViewCtrl*>(tree.Handle());
    GtkWidget* inner = gtk_bin_get_child(GTK_BIN(static_cast<GtkWidget*>(view->GetHandle())));
    PumpUntil([] { return false; }, 100);
    const int width = gtk_widget_get_allocated_width(inner);
    const int height = gtk_widget_get_allocated_height(inner);
    ASSERT_GT(width, 0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    gtk_widget_draw(inner, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    int rowsTop = 0, ignored = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(inner), 0, 0, &ignored,
                                                      &rowsTop);
    const int textLeft = 16 + wxRendererNative::Get().GetCheckBoxSize(view).x + 8;
    const int columnEnd = view->GetColumn(0)->GetWidth();
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int dark = 0;
    for (int y = rowsTop; y < height; ++y) {
      for (int x = textLeft; x < std::min(columnEnd, width); ++x) {
        const unsigned char* pixel = pixels + y * stride + x * 4;  // B, G, R, unused
        dark += pixel[0] < 100 && pixel[1] < 100 && pixel[2] < 100 ? 1 : 0;
      }
    }
    cairo_surface_destroy(surface);
    EXPECT_GT(dark, 20) << "the text is not drawn";
    review.ClickControl(kReviewCloseButtonId);
  });
}

TEST_F(ReviewWindowTest, EveryControlHasANameForScreenReadersAndTheTreesViewItsColumns) {
  WriteFile(root_ / "a.txt", "foo");
  TDiag& main = OpenOver("foo", "bar");
  PlayReview(main, CtrlR, [&](TReview& review) {
    const std::pair<int, const char*> kNames[] = {
        {kMatchCaseCheckId, "Match case"},
        {kWholeWordsCheckId, "Whole words"},
        {kPreserveCaseCheckId, "Preserve case"},
        {kRegexCheckId, "Regular expression"},
        {kGitignoreCheckId, "Respect .gitignore"},
        {kSkipBinaryCheckId, "Skip binary files"},
        {kReplaceCheckedButtonId, "Replace checked"},
        {kRefreshButtonId, "Refresh"},
        {kReviewStopButtonId, "Stop"},
        {kReviewCloseButtonId, "Close"},
        {kReviewStatusId, "Review status"},
        {kReviewTreeId, "Files and hits"},
    };
    for (const auto& [id, name] : kNames) {
      EXPECT_EQ(DescribeControlAccessible(review, id).Name, name) << id;
    }
    // The part that takes the focus is the tree's view: named too, its columns by the
    // titles its header shows.
    auto* tree = dynamic_cast<wxDataViewCtrl*>(review.Tree->Handle());
    ASSERT_NE(tree, nullptr);
    auto* scrolled = static_cast<GtkWidget*>(tree->GetHandle());
    ASSERT_TRUE(GTK_IS_BIN(scrolled));
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(scrolled));
    ASSERT_TRUE(GTK_IS_TREE_VIEW(view));
    AtkObject* accessible = gtk_widget_get_accessible(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_STREQ(atk_object_get_name(accessible), "Files and hits");
    ASSERT_TRUE(ATK_IS_TABLE(accessible));
    std::vector<std::string> columns;
    for (int c = 0; c < atk_table_get_n_columns(ATK_TABLE(accessible)); ++c) {
      AtkObject* header = atk_table_get_column_header(ATK_TABLE(accessible), c);
      columns.push_back(header != nullptr && atk_object_get_name(header) != nullptr
                            ? atk_object_get_name(header)
                            : "");
    }
    EXPECT_EQ(columns, (std::vector<std::string>{"File, line", "As it is", "As it will be"}));
    review.ClickControl(kReviewCloseButtonId);
  });
}

}  // namespace
}  // namespace quillfen::testing
