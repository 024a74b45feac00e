// The run session's order of steps, the same for both front ends: a front end that
// records what it is asked to do, on real trees and a journal root of the test's own.
#include "frontend/run_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal/run_journal.h"
#include "frontend/texts.h"
#include "tests/support/files.h"
#include "tests/support/tree.h"

namespace quillfen {
namespace {

using test_support::TempTree;

// Plays runs on temporary trees with a scripted front end and compares the recorded steps with an
// expected list. A Case row fixes the request, the front end's behaviour and the state wanted
// afterwards; Cases() builds the rows, and Substituted fills in paths and texts known only at run
// time. The front end and the UndoLimits callback append to one vector, which shows when the
// limits are read relative to the hooks. Two further tests use the same front end for retention
// over successive runs and for a second Run of one session.
enum class Walking {
  WalkAndFinish,  // walks, then finishes the journal itself (as the window does)
  WalkOnly,       // leaves the journal's end to the session
  FinishBeside,   // walks and finishes the journal on a thread of its own
  StopFirst,      // the person stops the run before its first file
};

// Writes each hook's call into `steps` as a line.
class RecordingFrontEnd : public RunFrontEnd {
 public:
  RecordingFrontEnd(std::vector<std::string>& steps, std::string ownRefusal, bool answer,
                    Walking walking, std::string journalRoot)
      : steps_(steps),
        ownRefusal_(std::move(ownRefusal)),
        answer_(answer),
        walking_(walking),
        journalRoot_(std::move(journalRoot)) {}

  // An empty text means that the front end has no objection, and the session goes on to its next
  // check.
  std::string OwnRefusal() override {
    steps_.push_back("own");
    return ownRefusal_;
  }
  void Refuse(const std::string& text) override { steps_.push_back("refuse: " + text); }
  void DirectoryCompleted(const std::string& directory) override {
    steps_.push_back("completed: " + directory);
  }
  bool Confirm(const RunQuestion& question) override {
    steps_.push_back("confirm: " + question.Text());
    // The root is looked for at this moment because a check after the run could not tell whether
    // the journal was started before or after the question.
    journalAtQuestion_ = test_support::Exists(journalRoot_);
    return answer_;
  }
  void Perform(RunWork& work) override {
    steps_.push_back("perform");
    // With StopFirst the flag is already false when Walk begins, so the walk ends before it
    // changes a file. The journal is still finished afterwards.
    std::atomic<bool> running{walking_ != Walking::StopFirst};
    RunSink sink;
    switch (walking_) {
      case Walking::WalkAndFinish:
      case Walking::StopFirst:
        work.Walk(sink, running);
        work.FinishJournal();
        break;
      case Walking::WalkOnly:
        // FinishJournal is left out on purpose: the session has to end the journal once Perform
        // returns.
        work.Walk(sink, running);
        break;
      case Walking::FinishBeside: {
        // The thread uses sink and running by reference. Inside it the walk still comes before the
        // journal's end, so that the changes are recorded by then.
        std::thread beside([&] {
          work.Walk(sink, running);
          work.FinishJournal();
        });
        // Joining here keeps the captured locals alive for as long as the thread needs them, and
        // destroying a thread that was not joined would terminate the program.
        beside.join();
        break;
      }
    }
  }

  bool JournalAtQuestion() const { return journalAtQuestion_; }

 private:
  // Not owned: the test's UndoLimits callback writes to the same vector, which must outlive this
  // object.
  std::vector<std::string>& steps_;
  std::string ownRefusal_;
  bool answer_;
  Walking walking_;
  std::string journalRoot_;
  // Stays false when the question is never asked.
  bool journalAtQuestion_ = false;
};

// Only TreeWithSlash and Empty call for no "completed" step. The other three reach the session
// without a trailing slash, which it adds and reports through DirectoryCompleted.
enum class Start { Tree, TreeWithSlash, Empty, Missing, GitFolder };
// UnderAFile puts a plain file in the middle of the root's path, so that creating the root fails
// with ENOTDIR.
enum class Root { Own, UnderAFile };

// The request defaults describe a confirmed replace over the tree. The expected results default to
// no file changed and no run kept, so a row that does replace must set replaced, and runsKept if
// its journal works.
struct Case {
  explicit Case(const char* rowName) : name(rowName) {}
  const char* name;
  std::string find = "hello";
  std::string filter;
  Start start = Start::TreeWithSlash;
  bool onlyFinding = false;
  bool countOnly = false;
  std::string ownRefusal;
  bool answer = true;
  // Opens the directory listing before the journal and the question, which moves the refusal of an
  // unlistable directory forward.
  bool listingFirst = false;
  Root root = Root::Own;
  Walking walking = Walking::WalkAndFinish;
  // "@" stands for the tree's path, "$git" for the refusal of its .git folder, "$warn"
  // for the warning of a journal under a plain file.
  std::vector<std::string> steps;
  RunSessionEnd end = RunSessionEnd::Ran;
  bool replaced = false;       // a.txt and sub/b.txt were changed
  bool journalStarted = true;  // the journal root exists after the run
  std::size_t runsKept = 0;
};

// Fits only rows that keep the default find text "hello", because the test sets "bye" as the
// replacement.
const char* const kReplace = "confirm: Ready to replace hello with bye ?";

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&](Case row) { cases.push_back(std::move(row)); };
  {
    Case row{"no find text"};
    row.find = "";
    // This text must not show up in the steps: the empty find text is refused before the front end
    // is asked for its own refusal.
    row.ownRefusal = "never asked";
    row.steps = {"refuse: You must precise a Find text."};
    row.end = RunSessionEnd::Refused;
    row.journalStarted = false;
    add(row);
  }
  {
    Case row{"the front end's own refusal comes before a bad filter"};
    row.filter = "[a";
    row.ownRefusal = "the front end says no";
    row.steps = {"own", "refuse: the front end says no"};
    row.end = RunSessionEnd::Refused;
    row.journalStarted = false;
    add(row);
  }
  {
    Case row{"a bad filter comes before an empty directory"};
    row.filter = "[a";
    row.start = Start::Empty;
    row.steps = {"own", "refuse: The pattern filter have no end bracket."};
    row.end = RunSessionEnd::Refused;
    row.journalStarted = false;
    add(row);
  }
  {
    Case row{"an empty directory"};
    row.start = Start::Empty;
    row.steps = {"own", "refuse: You must precise a valid directory."};
    row.end = RunSessionEnd::Refused;
    row.journalStarted = false;
    add(row);
  }
  {
    Case row{"a version-control folder is refused before the question, also to find"};
    row.start = Start::GitFolder;
    row.onlyFinding = true;
    // The path is completed first and refused afterwards, so the hook sees the slash even for a
    // folder that is then turned down.
    row.steps = {"own", "completed: @/.git/", "refuse: $git"};
    row.end = RunSessionEnd::Refused;
    row.journalStarted = false;
    add(row);
  }
  {
    Case row{"a directory that cannot be listed is refused after the question"};
    row.start = Start::Missing;
    // The journal has been started by the time the listing fails, so the root exists, but no run
    // is kept in it.
    row.steps = {"own", "completed: @/missing/", kReplace, "refuse: An error has occured !!"};
    row.end = RunSessionEnd::Refused;
    add(row);
  }
  {
    Case row{"a directory that cannot be listed, listed first, is refused before the journal"};
    row.start = Start::Missing;
    row.listingFirst = true;
    row.steps = {"own", "completed: @/missing/", "refuse: An error has occured !!"};
    row.end = RunSessionEnd::Refused;
    row.journalStarted = false;
    add(row);
  }
  {
    Case row{"a declined question leaves nothing behind"};
    row.answer = false;
    // There is no "limits" step, as the limits are read only after a yes. The root folder itself
    // does remain, with no run in it.
    row.steps = {"own", kReplace};
    row.end = RunSessionEnd::Declined;
    add(row);
  }
  {
    Case row{"a replace"};
    row.start = Start::Tree;
    row.steps = {"own", "completed: @/", kReplace, "limits", "perform"};
    row.replaced = true;
    row.runsKept = 1;
    add(row);
  }
  {
    Case row{"a replace listed first asks after the listing opened"};
    row.listingFirst = true;
    // Opening the listing calls no hook, so these steps equal those of a replace that opens it
    // later; only a directory that cannot be listed tells the two orders apart.
    row.steps = {"own", kReplace, "limits", "perform"};
    row.replaced = true;
    row.runsKept = 1;
    add(row);
  }
  {
    Case row{"a replace whose journal cannot be written says so in its question"};
    row.root = Root::UnderAFile;
    // A missing journal does not stop the run: the files are changed and the limits are read as
    // usual, but no run is kept for undoing.
    row.steps = {"own", "confirm: Ready to replace hello with bye ?\n$warn", "limits", "perform"};
    row.replaced = true;
    row.journalStarted = false;
    add(row);
  }
  {
    Case row{"a run that only finds keeps no journal and reads no limits"};
    row.onlyFinding = true;
    row.steps = {"own", "confirm: Ready to find hello ?", "perform"};
    row.journalStarted = false;
    add(row);
  }
  {
    Case row{"a dry run only finds"};
    row.onlyFinding = true;
    row.countOnly = true;
    row.steps = {"own", "confirm: Ready to find hello ?", "perform"};
    row.journalStarted = false;
    add(row);
  }
  {
    Case row{"a run stopped before its first file changes nothing and keeps no run"};
    // The end stays Ran: a stopped run counts as neither refused nor declined.
    row.walking = Walking::StopFirst;
    row.steps = {"own", kReplace, "limits", "perform"};
    add(row);
  }
  {
    Case row{"a front end that leaves the journal's end to the session"};
    row.walking = Walking::WalkOnly;
    row.steps = {"own", kReplace, "limits", "perform"};
    row.replaced = true;
    row.runsKept = 1;
    add(row);
  }
  {
    Case row{"a front end that ends the journal on a thread of its own"};
    row.walking = Walking::FinishBeside;
    row.steps = {"own", kReplace, "limits", "perform"};
    row.replaced = true;
    row.runsKept = 1;
    add(row);
  }
  return cases;
}

std::string Substituted(std::string step, const std::string& tree) {
  const std::string git = StartDirectoryRefusal(tree + "/.git/");
  const std::string warn = UndoUnavailableText(Failure::Of(ENOTDIR));
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"$git", git}, {"$warn", warn}, {"@", tree}}) {
    // The search goes on behind the inserted text, so a text that contains its own placeholder
    // cannot loop forever. In "completed: @/" with the tree "/tmp/x", the "@" at 11 is replaced
    // and the search resumes at 17.
    for (std::size_t at = step.find(from); at != std::string::npos;
         at = step.find(from, at + to.size())) {
      step.replace(at, from.size(), to);
    }
  }
  return step;
}

TEST(RunSession, TakesEachRunThroughTheSameStepsInTheSameOrder) {
  for (const Case& row : Cases()) {
    SCOPED_TRACE(row.name);
    TempTree tree;
    tree.Write("a.txt", "hello world");
    tree.Write("sub/b.txt", "say hello");
    // Holds the find text as well, so a walk that entered .git would change it and raise the count
    // of listed files.
    tree.Write(".git/config", "hello");
    // The journal lives in a second tree, so its own files cannot turn up in the walk.
    TempTree state;
    std::string root = state.Path() + "/runs/";
    if (row.root == Root::UnderAFile) {
      state.Write("file", "x");
      root = state.Path() + "/file/runs/";
    }
    RunRequest request;
    request.FindText = row.find;
    request.ReplaceText = row.onlyFinding ? "" : "bye";
    request.FileFilter = row.filter;
    request.OnlyFinding = row.onlyFinding;
    request.CountOnly = row.countOnly;
    switch (row.start) {
      case Start::Tree:
        request.StartDirectory = tree.Path();
        break;
      case Start::TreeWithSlash:
        request.StartDirectory = tree.Path() + "/";
        break;
      case Start::Empty:
        break;
      case Start::Missing:
        request.StartDirectory = tree / "missing";
        break;
      case Start::GitFolder:
        request.StartDirectory = tree / ".git";
        break;
    }

    std::vector<std::string> steps;
    RecordingFrontEnd frontEnd(steps, row.ownRefusal, row.answer, row.walking, root);
    RunSessionSettings settings;
    settings.JournalRoot = root;
    settings.OpenListingFirst = row.listingFirst;
    // Called by the session when it wants the limits; the entry in steps fixes that moment among
    // the hooks.
    settings.UndoLimits = [&] {
      steps.push_back("limits");
      return UndoSettings{};
    };
    RunSession session(request, settings);
    const RunSessionResult result = session.Run(frontEnd);

    std::vector<std::string> expected;
    for (const std::string& step : row.steps) expected.push_back(Substituted(step, tree.Path()));
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(result.End, row.end);
    EXPECT_EQ(tree.Read("a.txt"), row.replaced ? "bye world" : "hello world");
    EXPECT_EQ(tree.Read("sub/b.txt"), row.replaced ? "say bye" : "say hello");
    EXPECT_EQ(tree.Read(".git/config"), "hello");
    // The two files are a.txt and sub/b.txt; .git/config is not counted.
    EXPECT_EQ(result.Totals.FilesListed,
              row.end == RunSessionEnd::Ran && row.walking != Walking::StopFirst ? 2u : 0u);
    EXPECT_EQ(test_support::Exists(root), row.journalStarted);
    // Each row that starts a journal must also reach the question, or the flag would still be
    // false and this check would fail.
    if (row.journalStarted && !row.onlyFinding) {
      EXPECT_TRUE(frontEnd.JournalAtQuestion()) << "the journal is started before the question";
    }
    const std::vector<RunInfo> runs = ListRuns(root);
    // Must be an ASSERT, since runs[0] is read below.
    ASSERT_EQ(runs.size(), row.runsKept);
    const UndoableRun undoable = session.Undoable();
    if (row.runsKept == 1) {
      EXPECT_EQ(undoable.Id, runs[0].Id);
      EXPECT_EQ(undoable.FilesChanged, 2u);
      // The header holds the completed directory, with the slash even where the request had none.
      EXPECT_EQ(runs[0].Header.StartDirectory, tree.Path() + "/");
      EXPECT_EQ(runs[0].Header.FileFilter, "*") << "an empty filter takes every name";
    } else {
      EXPECT_EQ(undoable.Id, "");
    }
  }
}

// The limits are applied at the journal's end whoever ends it: by the front end, on its
// own thread or another, or by the session once the front end returns.
TEST(RunSession, TheJournalsEndDropsOlderRunsBeyondTheLimitsWhoeverEndsIt) {
  for (const Walking walking : {Walking::WalkAndFinish, Walking::WalkOnly, Walking::FinishBeside}) {
    SCOPED_TRACE(static_cast<int>(walking));
    TempTree tree;
    TempTree state;
    const std::string root = state.Path() + "/runs/";
    tree.Write("a.txt", "t0");
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
      RunRequest request;
      // Each run looks for what the one before it wrote (t0, t1, t2), so each changes the file and
      // has something to keep. Without a change, the id checked below would be empty.
      request.FindText = "t" + std::to_string(i);
      request.ReplaceText = "t" + std::to_string(i + 1);
      request.StartDirectory = tree.Path();
      std::vector<std::string> steps;
      RecordingFrontEnd frontEnd(steps, "", true, walking, root);
      RunSessionSettings settings;
      settings.JournalRoot = root;
      settings.UndoLimits = [] {
        UndoSettings keep;
        // The third run's end finds three runs and drops the oldest, which leaves ids[2] and
        // ids[1], newest first.
        keep.KeepRuns = 2;
        return keep;
      };
      RunSession session(request, settings);
      ASSERT_EQ(session.Run(frontEnd).End, RunSessionEnd::Ran);
      ids.push_back(session.Undoable().Id);
      ASSERT_FALSE(ids.back().empty());
    }
    EXPECT_EQ(tree.Read("a.txt"), "t3");
    const std::vector<RunInfo> runs = ListRuns(root);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Id, ids[2]);
    EXPECT_EQ(runs[1].Id, ids[1]);
  }
}

// A second Run of the same session does nothing: the listing has been walked.
TEST(RunSession, RunsOnce) {
  TempTree tree;
  TempTree state;
  tree.Write("a.txt", "hello");
  RunRequest request;
  request.FindText = "hello";
  request.ReplaceText = "bye";
  request.StartDirectory = tree.Path();
  std::vector<std::string> steps;
  RecordingFrontEnd frontEnd(steps, "", true, Walking::WalkAndFinish, state.Path() + "/runs/");
  RunSessionSettings settings;
  settings.JournalRoot = state.Path() + "/runs/";
  settings.UndoLimits = [] { return UndoSettings{}; };
  RunSession session(request, settings);
  EXPECT_EQ(session.Run(frontEnd).End, RunSessionEnd::Ran);
  const std::size_t asked = steps.size();
  // Refused is only the return value here: no Refuse hook is called, as the unchanged number of
  // steps shows.
  EXPECT_EQ(session.Run(frontEnd).End, RunSessionEnd::Refused);
  EXPECT_EQ(steps.size(), asked) << "no hook is called a second time";
  // The first run's journal is still there, and the second call has added none.
  EXPECT_EQ(ListRuns(state.Path() + "/runs/").size(), 1u);
}

}  // namespace
}  // namespace quillfen
