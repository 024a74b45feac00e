// The main dialog's small commands: the About box, the directory chooser and opening a
// listed file in the editor (a fake editor records how it was started).
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "tests/dialogs/dialogs_fixture.h"
#include "ui/resources.h"

namespace quillfen::testing {
namespace {

using MainCommandsTest = MainWindowTest;

// ---- About ----

TEST_F(MainCommandsTest, TheAboutBoxShowsNameIconCreditAndContactAndEveryWayClosesIt) {
  // Each way acts on the open box; the two keys must also report that the dialog handled them.
  const std::vector<std::pair<const char*, std::function<void(TDialog&)>>> ways = {
      {"Ok", [](TDialog& d) { d.ClickControl(kIdOk); }},
      {"Enter", [](TDialog& d) { EXPECT_TRUE(d.HandleKey(TDialog::Key::Enter)); }},
      {"Escape", [](TDialog& d) { EXPECT_TRUE(d.HandleKey(TDialog::Key::Escape)); }},
  };
  // One main window serves all three rounds, so the box must also open again after each way of
  // closing it.
  TDiag& main = Open();
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    // The name close is a structured binding. The capture with an initializer gives the lambda an
    // ordinary reference, which also works with compilers that cannot capture bindings directly.
    const bool closed = Play<TDialog>(main, kAboutButtonId, [&, &close = close](TDialog& about) {
      EXPECT_EQ(&about.Resource(), &kAboutDialogResource);
      EXPECT_EQ(about.Resource().Id, 2001);
      EXPECT_EQ(about.Parent(), &main);
      EXPECT_EQ(Caption(about), "A propos...");
      EXPECT_FALSE(HasCloseBox(about));
      std::vector<std::string> texts;
      for (const auto& child : DescribeChildren(about)) texts.push_back(child.second);
      // Guards the indexes up to 4 below. A failure leaves only this lambda, before the box is
      // closed, so the check of closed after Play fails too.
      ASSERT_EQ(texts.size(), 5u);
      EXPECT_EQ(texts[0], "Quillfen v1.4d");
      // The raw label with the ampersand that marks the access key; it is not drawn as such.
      EXPECT_EQ(texts[1], "&Ok");
      EXPECT_FALSE(texts[2].empty()) << "credit line";
      EXPECT_NE(texts[4].find('@'), std::string::npos) << "contact line: " << texts[4];
      EXPECT_TRUE(DescribeControl(about, kIdOk).Exists);
      ExpectLabelsFit(about, kAboutDialogResource);
      // Still open after all the looking, so the closing that Play reports comes from the next
      // line.
      EXPECT_FALSE(about.ClosePending());
      close(about);
    });
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(boxes_.boxes.empty());
}

// ---- The directory chooser ----

class DirectoryChooserAnswers {
 public:
  // Puts itself in place of the real chooser and keeps the former function for the destructor. The
  // lambda holds this, so the object must stay where it was built for as long as it is installed.
  DirectoryChooserAnswers() {
    previous_ = SetDirectoryChooserFunction([this](TWindow* owner, const std::string& start) {
      owners.push_back(owner);
      starts.push_back(start);
      // Without a value the answer means cancelled. An opening that was not planned gets the same
      // answer after the failure is noted, so the test goes on instead of waiting for a user.
      std::optional<std::string> answer;
      if (!answers.empty()) {
        answer = answers.front();
        answers.erase(answers.begin());
      } else {
        ADD_FAILURE() << "unexpected directory chooser";
      }
      return answer;
    });
  }
  ~DirectoryChooserAnswers() { SetDirectoryChooserFunction(std::move(previous_)); }
  std::vector<std::optional<std::string>> answers;
  std::vector<TWindow*> owners;
  std::vector<std::string> starts;

 private:
  DirectoryChooserFunction previous_;
};

TEST_F(MainCommandsTest, TheChosenDirectoryGoesToTheFieldWithASlashAndBecomesCurrent) {
  // Spaces, quotes, a semicolon and $(x) would mean something to a shell; the name must reach the
  // field and the current directory unchanged.
  const std::string awkward = root_.string() + "/My Dir $(x); 'q'";
  const std::string second = root_.string() + "/second";
  // Both must exist, since choosing one makes the process change into it.
  std::filesystem::create_directories(awkward);
  std::filesystem::create_directories(second);
  struct Case {
    const char* Name;
    std::optional<std::string> Answer;
    // Ends in exactly one slash: one is added to a chosen /a/second, while the root stays "/" and
    // does not become "//".
    std::string Field;      // DirEdit afterwards
    std::string Directory;  // the current directory afterwards
  };
  // Each row goes on from where the one before it left the process.
  const Case cases[] = {
      {"a directory", awkward, awkward + "/", awkward},
      {"another one", second, second + "/", second},
      {"cancelled", std::nullopt, second + "/", second},
      {"the root", "/", "/", "/"},
      {"back", awkward, awkward + "/", awkward},
  };
  TDiag& main = Open();
  DirectoryChooserAnswers chooser;
  // Follows the current directory from row to row: after "the root" the chooser must open in "/",
  // and after "cancelled" still in second.
  std::string expectedStart = root_.string();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.Name);
    // Exactly one answer for each click, so a chooser that opened twice would be reported as
    // unexpected.
    chooser.answers = {row.Answer};
    main.ClickControl(kBrowseButtonId);
    ASSERT_EQ(chooser.starts.size(), chooser.owners.size());
    EXPECT_EQ(chooser.owners.back(), &main);
    EXPECT_EQ(chooser.starts.back(), expectedStart) << "it opens in the current directory";
    EXPECT_EQ(main.DirEdit->GetText(4096), row.Field);
    EXPECT_EQ(std::filesystem::current_path().string(), row.Directory);
    expectedStart = row.Directory;
  }
  EXPECT_TRUE(boxes_.boxes.empty());
}

// ---- The editor ----

TEST_F(MainCommandsTest, ADoubleClickOpensTheSelectedFileInTheEditorOrDoesNothing) {
  const std::string editor = QUILLFEN_FAKE_EDITOR;
  const std::string plainFile = (root_ / "plain-file").string();
  WriteFile(plainFile, "not a program");
  // Has to arrive as a single argument; if the command went through a shell, the spaces and quotes
  // would split or change it.
  const std::string entry = "/tmp/My Docs/it's a \"b\" $(x); c.txt";
  // Longer than any fixed buffer of the list: a cut path could name another file.
  const std::string longEntry = "/tmp/" + std::string(3000, 'l') + ".txt";
  // Has a name so that the table can point to it: a pointer to an empty text is a selected empty
  // entry, a null pointer is no selection.
  const std::string emptyEntry;
  struct Case {
    const char* Name;
    std::string EditorPath;
    const std::string* Entry;  // the entry to select, or none
    bool Starts;
  };
  const Case cases[] = {
      {"no editor path", "", &entry, false},
      {"nothing selected", editor, nullptr, false},
      {"no such program", (root_ / "missing").string(), &entry, false},
      {"not a program", plainFile, &entry, false},
      {"a directory", root_.string(), &entry, false},
      {"an empty entry", editor, &emptyEntry, false},
      {"the editor", editor, &entry, true},
      {"a very long path", editor, &longEntry, true},
  };
  TDiag& main = Open();
  main.ResultList->AddString("/tmp/another.txt");
  main.ResultList->AddString(entry);
  main.ResultList->AddString(longEntry);
  main.ResultList->AddString("-n");
  main.ResultList->AddString(emptyEntry);
  std::vector<std::filesystem::path> logs;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.Name);
    // One log for each row, record-0 to record-7, so a late start shows under the row that caused
    // it and cannot pass for the next one.
    logs.push_back(root_ / ("record-" + std::to_string(logs.size())));
    // Set before the double click, because the editor inherits the environment of the moment it is
    // started.
    setenv("QUILLFEN_FAKE_EDITOR_LOG", logs.back().c_str(), 1);
    main.EditorPath = row.EditorPath;
    // Stays -1 when the row has no entry, as the loop then never begins; setting that index clears
    // what the row before had selected.
    int index = -1;
    for (int i = 0; row.Entry != nullptr && i < main.ResultList->GetCount(); ++i) {
      if (main.ResultList->GetString(i) == *row.Entry) index = i;
    }
    main.ResultList->SetSelIndex(index);
    main.Dispatch(LBN_DBLCLK, kResultListId);
    if (row.Starts) {
      const EditorRecord record = ReadEditorRecord(logs.back(), true);
      ASSERT_TRUE(record.Exists) << "the editor did not start";
      // The whole argument list is compared: the program and one path, uncut even at more than
      // 3000 characters.
      EXPECT_EQ(record.Argv, (std::vector<std::string>{editor, *row.Entry}));
    } else {
      // Only a first look, as a program may need a moment to write; the loop after the rows looks
      // again.
      EXPECT_FALSE(std::filesystem::exists(logs.back()));
    }
  }
  // By now a wrongly started editor would have written its record long ago.
  for (std::size_t i = 0; i < logs.size(); ++i) {
    if (!cases[i].Starts) {
      EXPECT_FALSE(std::filesystem::exists(logs[i])) << cases[i].Name << ": something started";
    }
  }
  EXPECT_TRUE(boxes_.boxes.empty()) << "a failed start showed something";
  unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
}

TEST_F(MainCommandsTest, ADoubleClickDuringARunOpensAListedFileWhileTheRunGoesOn) {
  // Sixty files in each of five folders, enough work for the list to fill while the run is still
  // going.
  for (int i = 0; i < 300; ++i) {
    WriteFile(root_ / "tree" / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i) + ".txt"),
              "a needle here\n");
  }
  const std::filesystem::path log = root_ / "record";
  setenv("QUILLFEN_FAKE_EDITOR_LOG", log.c_str(), 1);
  TDiag& main = Open([](TDiag& d) { d.EditorPath = QUILLFEN_FAKE_EDITOR; });
  main.FindEdit->SetText("needle");
  main.ReplaceEdit->SetText("pin");
  main.DirEdit->SetText((root_ / "tree").string());
  main.FilterCombo->SetText("*.txt");
  // Queued beforehand, because the question comes up inside the click on Start below.
  boxes_.answers.push_back(IDOK);  // the confirmation

  std::string opened;
  bool runningThen = false;
  // Plays the user from within the run and is called again as long as it returns false, which it
  // does until the run has listed a first file. It must exist before the click, which returns only
  // when the run is over.
  const Repeating user(1, [&] {
    if (!main.Running || main.ResultList->GetCount() == 0) return false;
    main.ResultList->SetSelIndex(0);
    opened = main.ResultList->GetString(0);
    main.Dispatch(LBN_DBLCLK, kResultListId);
    // Read right after the double click: starting the editor must neither end the run nor wait for
    // it.
    runningThen = main.Running;
    return true;
  });
  main.ClickControl(kStartButtonId);
  // Without this the test could pass although no double click ever fell into the run.
  ASSERT_FALSE(opened.empty()) << "the run ended before the list could be double-clicked";
  EXPECT_TRUE(runningThen);
  // All 300 files are listed, so the run went on to its end after the editor was opened.
  EXPECT_EQ(main.ResultList->GetCount(), 300) << "the run did not go on";
  const EditorRecord record = ReadEditorRecord(log, true);
  ASSERT_TRUE(record.Exists);
  EXPECT_EQ(record.Argv, (std::vector<std::string>{QUILLFEN_FAKE_EDITOR, opened}));
  unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
}

}  // namespace
}  // namespace quillfen::testing
