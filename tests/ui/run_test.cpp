// Runs from the window: the locking while a run lasts, Stop, closing during a run, the
// keys that do nothing while running, and how the window ends.
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>

#include "base/display_text.h"
#include "engine/journal/journal_records.h"
#include "engine/run.h"
#include "engine/journal/run_journal.h"
#include "engine/journal/undo.h"
#include "frontend/journaled_run.h"
#include "tests/support/child.h"
#include "tests/ui/ui_fixture.h"
#include "ui/run_report.h"

namespace quillfen::testing {
namespace {

using RunTest = MainWindowTest;

// The files whose outcome the commit stage may hold before the window hears of it, and a
// tree with more files than that, on which a stop shows.
constexpr int kMayWaitUnheard = 1024;
constexpr int kStoppableTree = 2000;

// `count` files that each hold "needle", and one that does not.
void MakeTree(const std::filesystem::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    WriteFile(root / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt"),
              "a needle in file " + std::to_string(i) + "\n");
  }
  WriteFile(root / "plain.txt", "nothing here\n");
}

// What a stopped run left in a tree of MakeTree: every file as it was or wholly
// rewritten, the rewritten ones by path, and any name MakeTree did not make (a work file
// left behind).
struct StoppedTree {
  std::vector<std::string> Torn;  // neither the old content nor the new
  std::set<std::string> Changed;
  std::vector<std::string> Strays;
};

// The files of MakeTree by path, each with its number (-1 for the one without the text).
std::map<std::string, int> MadeFiles(const std::filesystem::path& root, int count) {
  std::map<std::string, int> made;
  for (int i = 0; i < count; ++i) {
    made[(root / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt")).string()] = i;
  }
  made[(root / "plain.txt").string()] = -1;
  return made;
}

StoppedTree ReadStoppedTree(const std::filesystem::path& root, int count) {
  const std::map<std::string, int> made = MadeFiles(root, count);
  StoppedTree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    const std::string path = entry.path().string();
    const auto known = made.find(path);
    if (known == made.end()) {
      tree.Strays.push_back(path);
      continue;
    }
    const std::string content = ReadFile(entry.path());
    const std::string number = std::to_string(known->second);
    if (known->second < 0) {
      if (content != "nothing here\n") tree.Torn.push_back(path);
    } else if (content == "a pin in file " + number + "\n") {
      tree.Changed.insert(path);
    } else if (content != "a needle in file " + number + "\n") {
      tree.Torn.push_back(path);
    }
  }
  return tree;
}

// The files opened below a tree, as the kernel tells them (inotify): a test takes those
// opened before a moment, and those first opened after it are the files begun after it.
class FileOpens {
 public:
  explicit FileOpens(const std::filesystem::path& root) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    Watch(root);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_directory()) Watch(entry.path());
    }
  }
  ~FileOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  bool Watching() const { return fd_ >= 0 && !failed_; }
  // The kernel dropped events: the counts below are not to be trusted.
  bool Overflowed() const { return overflowed_; }

  // The files (not directories) opened since the last call, by path.
  std::set<std::string> Take() {
    std::set<std::string> opened;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) overflowed_ = true;
        if ((event->mask & IN_ISDIR) != 0 || event->len == 0) continue;
        const auto directory = directories_.find(event->wd);
        if (directory != directories_.end()) opened.insert(directory->second + "/" + event->name);
      }
    }
    return opened;
  }

 private:
  void Watch(const std::filesystem::path& directory) {
    const int wd = inotify_add_watch(fd_, directory.c_str(), IN_OPEN);
    if (wd < 0) {
      failed_ = true;
      return;
    }
    directories_[wd] = directory.string();
  }

  int fd_ = -1;
  bool failed_ = false;
  bool overflowed_ = false;
  std::map<int, std::string> directories_;
};

// The jobs of the stop and close tests: several, however many processors the machine has.
constexpr unsigned kStoppedJobs = 4;

int CountChanged(const std::filesystem::path& root) {
  int changed = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && ReadFile(entry.path()).find("pin") != std::string::npos)
      ++changed;
  }
  return changed;
}

// Fills the inputs of a replacing run over `directory` and plans the confirmation's OK.
void PrepareRun(TDiag& dialog, BoxRecorder& boxes, const std::filesystem::path& directory) {
  dialog.FindEdit->SetText("needle");
  dialog.ReplaceEdit->SetText("pin");
  dialog.DirEdit->SetText(directory.string());
  dialog.FilterCombo->SetText("*.txt");
  boxes.answers.push_back(IDOK);
}

struct Locks {
  bool findEditable, findEnabled, replaceEditable, replaceEnabled, dirEditable, dirEnabled;
  bool filterEnabled, browseEnabled, aboutEnabled, optionsEnabled, onlyFindEnabled,
      noRecurseEnabled, startEnabled, exitEnabled, listEnabled;
  std::string startCaption;
};

Locks ReadLocks(const TDiag& dialog) {
  auto state = [&](int id) { return DescribeControl(dialog, id); };
  return {state(kFindEditId).Editable,     state(kFindEditId).Enabled,
          state(kReplaceEditId).Editable,  state(kReplaceEditId).Enabled,
          state(kDirEditId).Editable,      state(kDirEditId).Enabled,
          state(kFilterComboId).Enabled,   state(kBrowseButtonId).Enabled,
          state(kAboutButtonId).Enabled,   state(kOptionsButtonId).Enabled,
          state(kOnlyFindCheckId).Enabled, state(kNoRecurseCheckId).Enabled,
          state(kStartButtonId).Enabled,   state(kExitButtonId).Enabled,
          state(kResultListId).Enabled,    state(kStartButtonId).Text};
}

TEST_F(RunTest, ARunLocksItsInputsAndUnlocksThemRowByRow) {
  for (const bool onlyFinding : {false, true}) {
    SCOPED_TRACE(onlyFinding ? "only finding" : "replacing");
    MakeTree(root_ / "tree", 1500);
    TDiag& dialog = Open();
    PrepareRun(dialog, boxes_, root_ / "tree");
    if (onlyFinding) dialog.ClickControl(kOnlyFindCheckId);
    bool seen = false;
    Locks during{};
    bool busyDuring = false, keysDuring = true;
    const Repeating user(1, [&] {
      if (!dialog.Running) return false;
      during = ReadLocks(dialog);
      busyDuring = CurrentCursor() == CursorShape::AppStarting && DescribeFrame(*frame_).BusyCursor;
      keysDuring = dialog.KeyboardHandling();
      seen = true;
      return true;
    });
    dialog.ClickControl(kStartButtonId);
    ASSERT_TRUE(seen) << "the run ended before any event was handled";
    EXPECT_FALSE(during.findEditable || during.findEnabled);
    EXPECT_FALSE(during.replaceEditable || during.replaceEnabled);
    EXPECT_FALSE(during.dirEditable || during.dirEnabled);
    EXPECT_FALSE(during.filterEnabled || during.browseEnabled || during.aboutEnabled ||
                 during.optionsEnabled || during.onlyFindEnabled || during.noRecurseEnabled);
    EXPECT_TRUE(during.startEnabled && during.exitEnabled && during.listEnabled);
    EXPECT_EQ(during.startCaption, "&Stop");
    EXPECT_TRUE(busyDuring);
    EXPECT_FALSE(keysDuring);

    const Locks after = ReadLocks(dialog);
    EXPECT_TRUE(after.findEditable && after.findEnabled && after.dirEditable && after.dirEnabled);
    // While only finding, the replace text stays locked after the run.
    EXPECT_EQ(after.replaceEditable, !onlyFinding);
    EXPECT_EQ(after.replaceEnabled, !onlyFinding);
    EXPECT_TRUE(after.filterEnabled && after.browseEnabled && after.aboutEnabled &&
                after.optionsEnabled && after.onlyFindEnabled && after.noRecurseEnabled);
    EXPECT_EQ(after.startCaption, "&Start");
    EXPECT_EQ(CurrentCursor(), CursorShape::Arrow);
    EXPECT_FALSE(DescribeFrame(*frame_).BusyCursor);
    EXPECT_TRUE(dialog.KeyboardHandling());
    EXPECT_FALSE(dialog.Running);
    EXPECT_EQ(dialog.ResultList->GetCount(), 1500);
    EXPECT_EQ(CountChanged(root_ / "tree"), onlyFinding ? 0 : 1500);
    std::filesystem::remove_all(root_ / "tree");
  }
}

TEST_F(RunTest, TheListIsSortedAndTheStatusBarSumsUpTheRun) {
  WriteFile(root_ / "b.txt", "needle");
  WriteFile(root_ / "A.txt", "needle");
  WriteFile(root_ / "c" / "a.txt", "needle");
  WriteFile(root_ / "c" / "z.txt", "hay");
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, root_);
  dialog.ResultList->AddString("from an earlier run");
  dialog.ClickControl(kStartButtonId);
  const std::string dir = root_.string() + "/";
  ASSERT_EQ(dialog.ResultList->GetCount(), 3);
  EXPECT_EQ(dialog.ResultList->GetString(0), dir + "A.txt");
  EXPECT_EQ(dialog.ResultList->GetString(1), dir + "b.txt");
  EXPECT_EQ(dialog.ResultList->GetString(2), dir + "c/a.txt");
  EXPECT_EQ(ReadFile(root_ / "b.txt"), "pin");
  EXPECT_EQ(ReadFile(root_ / "c" / "z.txt"), "hay");
  EXPECT_EQ(frame_->StatusText().rfind("4 files searched, 3 with hits, ", 0), 0u)
      << frame_->StatusText();
}

// A replace that changes binary files (a NUL byte in the first 8,000) says how many, in
// the summary of the status bar; one that changes none says nothing of it.
TEST_F(RunTest, TheSummaryOfAReplaceSaysHowManyOfTheChangedFilesWereBinary) {
  WriteFile(root_ / "a.txt", "needle");
  WriteFile(root_ / "b.txt", std::string("needle\0", 7));
  WriteFile(root_ / "c" / "d.txt", std::string("\0needle", 7));
  WriteFile(root_ / "c" / "e.txt", std::string("\0hay", 4));
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, root_);
  dialog.ClickControl(kStartButtonId);
  EXPECT_EQ(ReadFile(root_ / "b.txt"), std::string("pin\0", 4));
  EXPECT_EQ(frame_->StatusText().rfind("4 files searched, 3 with hits, 2 of them binary, ", 0), 0u)
      << frame_->StatusText();

  PrepareRun(dialog, boxes_, root_);
  dialog.ClickControl(kStartButtonId);
  EXPECT_EQ(frame_->StatusText().rfind("4 files searched, 0 with hits, ", 0), 0u)
      << frame_->StatusText();
}

// A screen reader reads the status bar through the accessibility tree: the progress while
// the run goes on and the summary at its end, each as it is shown.
TEST_F(RunTest, TheStatusBarsTextReachesTheAccessibilityTree) {
  MakeTree(root_ / "tree", 400);
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, root_ / "tree");
  std::vector<std::pair<std::string, AccessibleState>> during;
  const StatusNameChanges announced(*frame_);
  const Repeating user(1, [&] {
    if (!dialog.Running) return false;
    if (!frame_->StatusText().empty())
      during.emplace_back(frame_->StatusText(), DescribeStatusAccessible(*frame_));
    return during.size() >= 3;
  });
  dialog.ClickControl(kStartButtonId);
  ASSERT_FALSE(during.empty());
  for (const auto& [shown, accessible] : during) {
    EXPECT_NE(shown.find(" - searching "), std::string::npos) << shown;
    EXPECT_EQ(accessible.Name, shown);
    EXPECT_EQ(accessible.Role, "statusbar");
  }
  const AccessibleState after = DescribeStatusAccessible(*frame_);
  EXPECT_EQ(frame_->StatusText().rfind("401 files searched, 400 with hits", 0), 0u)
      << frame_->StatusText();
  EXPECT_EQ(after.Name, frame_->StatusText());
  EXPECT_EQ(after.Description, frame_->StatusText());
  EXPECT_EQ(after.Role, "statusbar");
  // Told as it changes, the summary last: a polite, atomic live region, which a screen
  // reader reads out whole without the user going there.
  ASSERT_FALSE(announced.Names.empty());
  EXPECT_EQ(announced.Names.back(), frame_->StatusText());
  const std::map<std::string, std::string> live = {{"live", "polite"},
                                                   {"container-live", "polite"},
                                                   {"atomic", "true"},
                                                   {"container-atomic", "true"}};
  for (const auto& [name, value] : live) {
    ASSERT_TRUE(after.Attributes.contains(name)) << name;
    EXPECT_EQ(after.Attributes.at(name), value) << name;
  }
}

TEST_F(RunTest, AReplaceRunKeepsItsJournalAndOnlyFindingKeepsNone) {
  const std::string journal = DefaultJournalRoot();
  const std::size_t before = ListRuns(journal).size();
  WriteFile(root_ / "a.txt", "a needle");
  WriteFile(root_ / "b.txt", "hay");
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, root_);
  dialog.ClickControl(kStartButtonId);
  ASSERT_EQ(ReadFile(root_ / "a.txt"), "a pin");
  std::vector<RunInfo> runs = ListRuns(journal);
  ASSERT_EQ(runs.size(), before + 1);
  EXPECT_EQ(runs[0].FilesChanged, 1u);
  EXPECT_EQ(runs[0].Header.StartDirectory, root_.string() + "/");
  EXPECT_EQ(runs[0].Header.FindText, "needle");
  EXPECT_EQ(runs[0].Header.ReplaceText, "pin");
  EXPECT_EQ(runs[0].Header.FileFilter, "*.txt");

  dialog.OnlyFindCheck->SetCheck(1);
  boxes_.answers.push_back(IDOK);
  dialog.ClickControl(kStartButtonId);
  EXPECT_EQ(ListRuns(journal).size(), before + 1);

  const UndoResult undo = UndoLatest(journal);
  EXPECT_EQ(undo.Status, UndoStatus::Done);
  EXPECT_EQ(undo.Restored, std::vector<std::string>{root_.string() + "/a.txt"});
  EXPECT_EQ(ReadFile(root_ / "a.txt"), "a needle");
}

// A short run whose journal drops an older run of thousands of kept originals: the run
// ends, and the window is ready for the next, with the older run out of the journal but
// its kept files not removed yet; the window removes them beside itself while it idles,
// and answers meanwhile.
TEST_F(RunTest, TheWindowRemovesADroppedRunsFilesWhileItIdles) {
  const std::string journal = DefaultJournalRoot();
  WriteFile(SettingsFile(), "[Undo]\nKeepRuns=1\n");
  MakeTree(root_ / "old", 12000);
  std::string oldId;
  {
    RunRequest request;
    request.FindText = "needle";
    request.ReplaceText = "pin";
    request.StartDirectory = (root_ / "old").string() + "/";
    request.FileFilter = "*.txt";
    JournaledRun older(request, journal);
    ASSERT_NE(older.Journal(), nullptr);
    oldId = older.Journal()->Id();
    RunOptions options;
    options.Jobs = 0;
    options.Journal = older.Keeper();
    DirectoryListing search;
    ASSERT_TRUE(search.Open(request.StartDirectory));
    const std::atomic<bool> running{true};
    RunSink quiet;
    PerformRun(request, search, running, quiet, options);
    older.Finish(RetentionLimits{});
  }
  const std::filesystem::path dropped = std::filesystem::path(journal) / (".drop-" + oldId);

  WriteFile(root_ / "new" / "a.txt", "a needle");
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, root_ / "new");
  // Held as a cleaner of another process holds it while it works: the window's waits its
  // turn, so what the run's end left is seen.
  int rootFd = open(journal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  ASSERT_EQ(flock(rootFd, LOCK_EX), 0);
  dialog.ClickControl(kStartButtonId);
  EXPECT_FALSE(dialog.Running);
  EXPECT_EQ(ReadFile(root_ / "new" / "a.txt"), "a pin");
  const std::vector<RunInfo> runs = ListRuns(journal);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].Id, oldId) << "the older run was kept";
  EXPECT_EQ(frame_->StatusText().rfind("1 file searched, 1 with hits, ", 0), 0u)
      << frame_->StatusText();
  std::size_t kept = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dropped, ignored)) {
    kept += entry.path().extension() == ".orig" ? 1 : 0;
  }
  EXPECT_EQ(kept, 12000u) << "the run waited for the removal";
  EXPECT_TRUE(dialog.CleaningJournal());

  // Idle from here: the other cleaner ends, and the window's removes the files.
  int answeredWhileRemoving = 0;
  const Repeating user(1, [&] {
    if (rootFd >= 0) {
      close(rootFd);
      rootFd = -1;
    } else if (dialog.CleaningJournal() && std::filesystem::exists(dropped, ignored)) {
      ++answeredWhileRemoving;
    }
    return false;
  });
  ASSERT_TRUE(PumpUntil([&] { return !dialog.CleaningJournal(); }, 60000));
  EXPECT_FALSE(std::filesystem::exists(dropped, ignored)) << "left behind";
  EXPECT_GT(answeredWhileRemoving, 0) << "the window did not answer while it removed them";
  EXPECT_EQ(ListRuns(journal).size(), 1u);
}

// With several jobs, several files are in progress when Stop comes: each is finished,
// wholly rewritten or left as it was, and none is begun after it.
TEST_F(RunTest, StopEndsTheRunAfterTheFilesInProgress) {
  MakeTree(root_ / "tree", kStoppableTree);
  TDiag& dialog = Open([](TDiag& d) { d.Jobs = kStoppedJobs; });
  PrepareRun(dialog, boxes_, root_ / "tree");
  FileOpens opens(root_ / "tree");
  ASSERT_TRUE(opens.Watching());
  int listedAtStop = -1;
  std::set<std::string> begunBeforeStop;
  const Repeating user(1, [&] {
    if (!dialog.Running) return true;
    if (dialog.ResultList->GetCount() < 5) return false;
    listedAtStop = dialog.ResultList->GetCount();
    dialog.ClickControl(kStartButtonId);  // now "&Stop"
    begunBeforeStop = opens.Take();
    return true;
  });
  dialog.ClickControl(kStartButtonId);
  ASSERT_GE(listedAtStop, 5);
  const int listed = dialog.ResultList->GetCount();
  EXPECT_GE(listed, listedAtStop);
  // The files read before the stop are committed in batches and listed at its end: at
  // most those the commit stage may hold unseen, and the files in progress.
  EXPECT_LE(listed, listedAtStop + static_cast<int>(kStoppedJobs) + kMayWaitUnheard);
  EXPECT_LT(listed, kStoppableTree) << "the run did not stop";

  // A job may have looked at the flag just before the stop and opened its next file just
  // after: at most one file a job. (The work files of the files in progress are opened
  // too, by their own names.)
  const std::map<std::string, int> made = MadeFiles(root_ / "tree", kStoppableTree);
  std::vector<std::string> begunAfterStop;
  for (const std::string& path : opens.Take()) {
    if (made.count(path) != 0 && begunBeforeStop.count(path) == 0) begunAfterStop.push_back(path);
  }
  ASSERT_FALSE(opens.Overflowed());
  EXPECT_LE(begunAfterStop.size(), kStoppedJobs)
      << "files begun after the stop, the first: " << begunAfterStop.front();
  const StoppedTree tree = ReadStoppedTree(root_ / "tree", kStoppableTree);
  EXPECT_TRUE(tree.Torn.empty()) << "neither old nor new: " << tree.Torn.front();
  EXPECT_TRUE(tree.Strays.empty()) << "left behind: " << tree.Strays.front();
  const std::vector<std::string> rows = DescribeControl(dialog, kResultListId).Items;
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), tree.Changed)
      << "the list does not hold exactly the files changed";
  EXPECT_FALSE(dialog.Running);
  EXPECT_EQ(dialog.StartButton->GetText(64), "&Start");
  EXPECT_TRUE(DescribeControl(dialog, kFindEditId).Enabled);
  EXPECT_EQ(CurrentCursor(), CursorShape::Arrow);
  EXPECT_EQ(frame_->StatusText().rfind("Stopped: ", 0), 0u) << frame_->StatusText();
}

// With several jobs in several directories at once, the status line names one the walk
// has entered (the one entered last), in the same words as with one job, and its counts
// only grow.
TEST_F(RunTest, WithSeveralJobsTheStatusLineNamesADirectoryOfTheWalk) {
  MakeTree(root_ / "tree", kStoppableTree);
  TDiag& dialog = Open([](TDiag& d) { d.Jobs = kStoppedJobs; });
  PrepareRun(dialog, boxes_, root_ / "tree");
  std::vector<std::string> during;
  const Repeating user(1, [&] {
    if (!dialog.Running) return false;
    const std::string text = frame_->StatusText();
    if (during.empty() || during.back() != text) during.push_back(text);
    return false;
  });
  dialog.ClickControl(kStartButtonId);
  ASSERT_FALSE(during.empty()) << "no event was handled during the run";
  const std::string tree = (root_ / "tree").string() + "/";
  const std::string searching = " - searching ";
  std::uint64_t lastSearched = 0;
  for (const std::string& text : during) {
    SCOPED_TRACE(text);
    const std::size_t at = text.find(searching);
    if (at == std::string::npos) {
      // Before the first status line, and once every file is done.
      EXPECT_TRUE(text.empty() || text.find(" - finishing the undo journal") != std::string::npos);
      continue;
    }
    const std::string directory = text.substr(at + searching.size());
    EXPECT_EQ(directory.rfind(tree, 0), 0u);
    EXPECT_EQ(directory.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    const std::string counts = text.substr(0, text.find(" file"));
    std::string digits;
    for (const char c : counts) {
      if (c != ',') digits += c;
    }
    const std::uint64_t searched = std::stoull(digits);
    EXPECT_GE(searched, lastSearched);
    lastSearched = searched;
  }
  EXPECT_EQ(frame_->StatusText().rfind("2,001 files searched, 2,000 with hits, ", 0), 0u)
      << frame_->StatusText();
}

TEST_F(RunTest, AStartClickedAgainBeforeTheRunHasWoundDownStartsNothing) {
  MakeTree(root_ / "tree", kStoppableTree);
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, root_ / "tree");
  const Repeating user(1, [&] {
    if (!dialog.Running) return true;
    if (dialog.ResultList->GetCount() < 2) return false;
    dialog.ClickControl(kStartButtonId);  // Stop
    dialog.ClickControl(kStartButtonId);  // Start again while the first run winds down
    return true;
  });
  dialog.ClickControl(kStartButtonId);
  EXPECT_EQ(boxes_.boxes.size(), 1u) << "a second run asked for confirmation";
  EXPECT_LT(dialog.ResultList->GetCount(), kStoppableTree);
  EXPECT_FALSE(dialog.Running);
}

TEST_F(RunTest, DialogKeysDoNothingDuringARun) {
  MakeTree(root_ / "tree", 300);
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, root_ / "tree");
  bool pressed = false, allSwallowed = false;
  const Repeating user(1, [&] {
    if (!dialog.Running) return true;
    if (dialog.ResultList->GetCount() < 3) return false;
    pressed = true;
    allSwallowed = dialog.HandleKey(TDialog::Key::Escape) &&
                   dialog.HandleKey(TDialog::Key::Enter) && dialog.HandleKey(TDialog::Key::Tab) &&
                   dialog.HandleKey(TDialog::Key::AltLetter);
    return true;
  });
  dialog.ClickControl(kStartButtonId);
  ASSERT_TRUE(pressed) << "the run ended before the keys could be pressed";
  EXPECT_TRUE(allSwallowed);
  // Escape did not close the window, and Enter neither stopped nor restarted the run.
  EXPECT_TRUE(DescribeFrame(*frame_).Exists);
  EXPECT_FALSE(dialog.Running);
  EXPECT_EQ(dialog.ResultList->GetCount(), 300);
  EXPECT_EQ(frame_->StatusText().rfind("301 files searched, 300 with hits", 0), 0u)
      << frame_->StatusText();
  EXPECT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// ---- Closing ----

bool FrameGone(const TFrameWindow& frame) {
  return PumpUntil([&] { return frame.Handle() == nullptr; }, 5000);
}

TEST_F(RunTest, ExitAndTheCloseBoxSaveTheSettingsAndEscapeDoesNot) {
  for (const auto& [name, close] : WaysToClose()) {
    SCOPED_TRACE(name);
    std::filesystem::remove(SettingsFile());
    TDiag& dialog = Open([](TDiag& d) {
      d.EditorPath = "/usr/bin/true";
      d.Filters = "*.md;";
    });
    close(dialog, *frame_);
    EXPECT_TRUE(FrameGone(*frame_));
    EXPECT_EQ(frame_->Client()->Handle(), nullptr);
    const bool saves = std::string(name) != "Escape";
    ASSERT_EQ(std::filesystem::exists(SettingsFile()), saves);
    if (saves) {
      const std::string saved = ReadFile(SettingsFile());
      EXPECT_NE(saved.find("NotePad=/usr/bin/true"), std::string::npos) << saved;
      EXPECT_NE(saved.find("Filters=*.md;"), std::string::npos) << saved;
    }
    // The frame no longer asks its gone client.
    EXPECT_TRUE(frame_->CloseRequest());
  }
}

TEST_F(RunTest, ClosedDuringARunTheRunStopsAfterItsFilesAndTheWindowEnds) {
  for (const auto& [name, close] : SavingWaysToClose()) {
    SCOPED_TRACE(name);
    std::filesystem::remove(SettingsFile());
    std::filesystem::remove_all(root_ / "tree");
    MakeTree(root_ / "tree", kStoppableTree);
    TDiag& dialog = Open([](TDiag& d) { d.Jobs = kStoppedJobs; });
    PrepareRun(dialog, boxes_, root_ / "tree");
    FileOpens opens(root_ / "tree");
    ASSERT_TRUE(opens.Watching());
    int listedAtClose = -1;
    bool hiddenAtOnce = false;
    std::set<std::string> begunBeforeClose;
    const Repeating user(1, [&, close = close] {
      if (dialog.ResultList->GetCount() < 5) return false;
      listedAtClose = dialog.ResultList->GetCount();
      close(dialog, *frame_);
      begunBeforeClose = opens.Take();
      hiddenAtOnce = !DescribeFrame(*frame_).Shown;
      return true;
    });
    dialog.ClickControl(kStartButtonId);
    ASSERT_GE(listedAtClose, 5);
    EXPECT_TRUE(hiddenAtOnce);
    EXPECT_FALSE(dialog.Running);
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
    const std::map<std::string, int> made = MadeFiles(root_ / "tree", kStoppableTree);
    std::vector<std::string> begunAfterClose;
    for (const std::string& path : opens.Take()) {
      if (made.count(path) != 0 && begunBeforeClose.count(path) == 0)
        begunAfterClose.push_back(path);
    }
    ASSERT_FALSE(opens.Overflowed());
    EXPECT_LE(begunAfterClose.size(), kStoppedJobs)
        << "files begun after the close, the first: " << begunAfterClose.front();
    const StoppedTree tree = ReadStoppedTree(root_ / "tree", kStoppableTree);
    EXPECT_TRUE(tree.Torn.empty()) << "neither old nor new: " << tree.Torn.front();
    EXPECT_TRUE(tree.Strays.empty()) << "left behind: " << tree.Strays.front();
    const int changed = static_cast<int>(tree.Changed.size());
    EXPECT_GE(changed, listedAtClose);
    // The files read before the close are committed in batches: at most those the
    // commit stage may hold unseen, and the files in progress.
    EXPECT_LE(changed, listedAtClose + static_cast<int>(kStoppedJobs) + kMayWaitUnheard);
    EXPECT_LT(changed, kStoppableTree) << "the run did not stop";
    EXPECT_TRUE(FrameGone(*frame_));
    EXPECT_EQ(dialog.Handle(), nullptr);
    EXPECT_EQ(CurrentCursor(), CursorShape::Arrow);
  }
}

}  // namespace
}  // namespace quillfen::testing

namespace quillfen::testing {
namespace {

TEST_F(RunTest, ADoubleClickDuringARunOpensTheSelectedFile) {
  MakeTree(root_ / "tree", 300);
  const std::filesystem::path opened = root_ / "opened";
  const std::filesystem::path editor = root_ / "editor";
  WriteFile(editor, "#!/bin/sh\nprintf '%s' \"$1\" >" + opened.string() + "\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  TDiag& dialog = Open([&](TDiag& d) { d.EditorPath = editor.string(); });
  PrepareRun(dialog, boxes_, root_ / "tree");
  std::string chosen;
  bool runningAfter = false;
  const Repeating user(1, [&] {
    if (dialog.ResultList->GetCount() < 3) return false;
    dialog.ResultList->SetSelIndex(1);
    chosen = dialog.ResultList->GetString(1);
    dialog.Dispatch(LBN_DBLCLK, kResultListId);
    runningAfter = dialog.Running;
    return true;
  });
  dialog.ClickControl(kStartButtonId);
  ASSERT_FALSE(chosen.empty());
  EXPECT_TRUE(runningAfter);
  EXPECT_EQ(dialog.ResultList->GetCount(), 300);  // the run went on
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(opened); }, 5000));
  PumpUntil([&] { return ReadFile(opened) == chosen; }, 2000);
  EXPECT_EQ(ReadFile(opened), chosen);
}

// File names are bytes. One that is not UTF-8 (here Latin-1) is listed so that the user
// sees it, and the editor gets its own bytes.
TEST_F(RunTest, AFileWhoseNameIsNotUtf8IsListedVisiblyAndOpensByItsBytes) {
  const std::string tree = (root_ / "tree").string();
  const std::string latin = tree + "/caf\xE9.txt";
  WriteFile(latin, "a needle\n");
  WriteFile(tree + "/plain.txt", "a needle\n");
  const std::filesystem::path log = root_ / "record";
  setenv("QUILLFEN_FAKE_EDITOR_LOG", log.c_str(), 1);
  TDiag& dialog = Open([](TDiag& d) { d.EditorPath = QUILLFEN_FAKE_EDITOR; });
  PrepareRun(dialog, boxes_, tree);
  dialog.ClickControl(kStartButtonId);
  EXPECT_EQ(ReadFile(latin), "a pin\n");
  ASSERT_EQ(dialog.ResultList->GetCount(), 2);
  const std::vector<std::string> shown = DescribeControl(dialog, kResultListId).Items;
  ASSERT_EQ(shown.size(), 2u);
  int index = -1;
  for (int i = 0; i < 2; ++i) {
    if (dialog.ResultList->GetString(i) == latin) index = i;
  }
  ASSERT_GE(index, 0) << "the list does not give back the file's bytes";
  EXPECT_EQ(shown[static_cast<std::size_t>(index)], tree + "/caf\xEF\xBF\xBD.txt");
  dialog.ResultList->SetSelIndex(index);
  dialog.Dispatch(LBN_DBLCLK, kResultListId);
  const EditorRecord record = ReadEditorRecord(log, true);
  ASSERT_TRUE(record.Exists) << "the editor did not start";
  EXPECT_EQ(record.Argv, (std::vector<std::string>{QUILLFEN_FAKE_EDITOR, latin}));
  unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
}

// A starting directory whose name is not UTF-8 shows with U+FFFD in the field, and the
// run works on that very directory, not on one named as it shows.
TEST_F(RunTest, AStartingDirectoryWhoseNameIsNotUtf8IsTheOneRunOn) {
  const std::string fromCurrent = root_.string() + "/d\xE9p";
  const std::string setByProgram = root_.string() + "/d\xE8p";
  const std::string lookAlike = root_.string() + "/d\xEF\xBF\xBDp";  // named as both show
  struct Case {
    const char* Name;
    const std::string* Directory;
    bool FromCurrent;  // else set into the field as the directory chooser does
  };
  const Case cases[] = {
      {"the current directory", &fromCurrent, true},
      {"set by the program", &setByProgram, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.Name);
    for (const std::string* dir : {&fromCurrent, &setByProgram, &lookAlike}) {
      WriteFile(*dir + "/f.txt", "a needle\n");
    }
    if (row.FromCurrent) std::filesystem::current_path(*row.Directory);
    TDiag& dialog = Open();
    if (!row.FromCurrent) dialog.DirEdit->SetText(*row.Directory + "/");
    EXPECT_EQ(DescribeControl(dialog, kDirEditId).Text, DisplayText(*row.Directory + "/"));
    EXPECT_EQ(dialog.DirEdit->GetText(4096), *row.Directory + "/");
    dialog.FindEdit->SetText("needle");
    dialog.ReplaceEdit->SetText("pin");
    dialog.FilterCombo->SetText("*.txt");
    boxes_.answers.push_back(IDOK);
    dialog.ClickControl(kStartButtonId);
    ASSERT_EQ(dialog.ResultList->GetCount(), 1);
    EXPECT_EQ(dialog.ResultList->GetString(0), *row.Directory + "/f.txt");
    for (const std::string* dir : {&fromCurrent, &setByProgram, &lookAlike}) {
      EXPECT_EQ(ReadFile(*dir + "/f.txt"), dir == row.Directory ? "a pin\n" : "a needle\n")
          << DisplayText(*dir);
    }
    std::filesystem::current_path(root_);
  }
  // The status bar shows such a name too, rather than nothing.
  Open();
  frame_->SetStatusText("Searching " + fromCurrent);
  EXPECT_EQ(frame_->StatusText(), "Searching " + DisplayText(fromCurrent));
}

TEST_F(RunTest, TheSinkKeepsTheFirstTwentyFailuresAndCountsThemAll) {
  TDiag& dialog = Open();
  MainDialogSink sink(dialog, *dialog.ResultList);
  for (int i = 0; i < 25; ++i) sink.FileFailed("/f" + std::to_string(i), "read-only");
  sink.FileListed("/b");
  sink.FileListed("/a");
  EXPECT_EQ(sink.FailedCount(), 25u);
  ASSERT_EQ(sink.Failures().size(), kFailuresShown);
  EXPECT_EQ(sink.Failures().front().first, "/f0");
  EXPECT_EQ(sink.Failures().back().first, "/f19");
  ASSERT_EQ(dialog.ResultList->GetCount(), 2);
  EXPECT_EQ(dialog.ResultList->GetString(0), "/a");
}

// A walk finds files faster than the list takes them: each turn puts in a part, the
// files found first, and says that more wait; once the walk has ended, turns go on
// without a rest until every file is in.
TEST_F(RunTest, TheSinkListsABacklogTurnByTurnTheFirstFoundFirst) {
  TDiag& dialog = Open();
  MainDialogSink sink(dialog, *dialog.ResultList);
  std::vector<std::string> paths;
  for (int i = 0; i < 6000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/t/f%05d", i * 7919 % 6000);
    paths.push_back(name);
  }
  for (const std::string& path : paths) sink.FileListed(path);
  auto shown = [&] { return DescribeControl(dialog, kResultListId).Items; };
  EXPECT_TRUE(shown().empty()) << "listed before a turn";
  EXPECT_FALSE(sink.HasBacklog()) << "a backlog before any turn";
  sink.Repaint();
  const std::vector<std::string> first = shown();
  ASSERT_FALSE(first.empty());
  // A new list's first turn takes what would fit in its time at 10 us a row.
  ASSERT_LT(first.size(), paths.size());
  EXPECT_TRUE(sink.HasBacklog());
  std::vector<std::string> foundFirst(paths.begin(),
                                      paths.begin() + static_cast<long>(first.size()));
  std::sort(foundFirst.begin(), foundFirst.end());
  EXPECT_EQ(first, foundFirst);
  sink.WalkEnded();
  int turns = 1;
  while (sink.HasBacklog() && turns < 1000) {
    sink.Repaint();
    ++turns;
  }
  EXPECT_FALSE(sink.HasBacklog());
  std::vector<std::string> all = paths;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(shown(), all);
}

// The run ends once every file it found is listed in order: what the list shows when the
// click returns, before anything asks it.
TEST_F(RunTest, ARunEndsWithEveryFileItFoundListedInOrder) {
  constexpr int kFiles = 4000;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%d/f%04d.txt", i % 5, i);
    WriteFile(root_ / "tree" / name, "a needle\n");
  }
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, root_ / "tree");
  dialog.ClickControl(kOnlyFindCheckId);
  dialog.ClickControl(kStartButtonId);
  const std::vector<std::string> shown = DescribeControl(dialog, kResultListId).Items;
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(kFiles));
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()).size(), shown.size());
  EXPECT_EQ(frame_->StatusText().rfind("4,000 files searched, 4,000 with hits, ", 0), 0u)
      << frame_->StatusText();
}

}  // namespace
}  // namespace quillfen::testing

namespace quillfen::testing {
namespace {

// While it lives, this thread lacks the capabilities that let root list any directory,
// so that a directory of mode 000 is refused to root too; they come back at its end.
class WithoutReadingAnyDirectory {
 public:
  WithoutReadingAnyDirectory() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutReadingAnyDirectory() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutReadingAnyDirectory(const WithoutReadingAnyDirectory&) = delete;
  WithoutReadingAnyDirectory& operator=(const WithoutReadingAnyDirectory&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// Runs over `tree`, whose directory "locked" cannot be read, answers the end-of-run
// warning, and opens "locked" again.
void RunToTheWarning(TDiag& dialog, BoxRecorder& boxes, const std::filesystem::path& tree) {
  PrepareRun(dialog, boxes, tree);
  boxes.answers.push_back(IDOK);  // the warning
  {
    WithoutReadingAnyDirectory guard;
    dialog.ClickControl(kStartButtonId);
  }
  chmod((tree / "locked").c_str(), 0755);
}

// The walk goes on past a directory it cannot list, and the warning at the end names it.
TEST_F(RunTest, ADirectoryThatCannotBeListedIsNamedInTheWarning) {
  const std::filesystem::path tree = root_ / "tree";
  WriteFile(tree / "a.txt", "a needle");
  WriteFile(tree / "locked" / "b.txt", "a needle");
  WriteFile(tree / "z" / "c.txt", "a needle");
  ASSERT_EQ(chmod((tree / "locked").c_str(), 0), 0);
  TDiag& dialog = Open();
  RunToTheWarning(dialog, boxes_, tree);
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  const RecordedBox& warning = boxes_.boxes[1];
  EXPECT_EQ(warning.Caption, "Warning");
  EXPECT_EQ(warning.Style, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(warning.Text,
            "1 file could not be changed:\n\n" + tree.string() + "/locked/: Permission denied");
  EXPECT_EQ(dialog.ResultList->GetCount(), 2);
  EXPECT_EQ(ReadFile(tree / "a.txt"), "a pin");
  EXPECT_EQ(ReadFile(tree / "z" / "c.txt"), "a pin");
  EXPECT_EQ(ReadFile(tree / "locked" / "b.txt"), "a needle");
  EXPECT_NE(frame_->StatusText().find("1 not changed"), std::string::npos) << frame_->StatusText();
}

// The work files of a run that died, which a replace run removes, are named in the
// end-of-run warning with the line the CLI prints for each, after the failures.
TEST_F(RunTest, WorkFilesOfADeadRunThatTheRunRemovedAreNamedInTheWarning) {
  const pid_t child = test_support::EndedProcessId();
  ASSERT_GT(child, 0) << "no process to be had";
  const std::string dead = ".quillfen-" + std::to_string(child) + "-12345-";
  const std::filesystem::path tree = root_ / "tree";
  WriteFile(tree / "a.txt", "a needle");
  WriteFile(tree / "sub" / (dead + "0.tmp"), "a needle, half written");
  WriteFile(tree / "sub" / (dead + "1.tmp"), "a needle, half written");
  WriteFile(tree / "locked" / "b.txt", "a needle");
  ASSERT_EQ(chmod((tree / "locked").c_str(), 0), 0);
  TDiag& dialog = Open();
  for (const bool withFailure : {false, true}) {
    SCOPED_TRACE(withFailure ? "with a failure" : "alone");
    if (!withFailure) {
      ASSERT_EQ(chmod((tree / "locked").c_str(), 0755), 0);
    } else {
      WriteFile(tree / "a.txt", "a needle");
      WriteFile(tree / "sub" / (dead + "0.tmp"), "a needle, half written");
      ASSERT_EQ(chmod((tree / "locked").c_str(), 0), 0);
    }
    boxes_.boxes.clear();
    boxes_.answers.clear();
    RunToTheWarning(dialog, boxes_, tree);
    ASSERT_EQ(boxes_.boxes.size(), 2u);
    const RecordedBox& warning = boxes_.boxes[1];
    EXPECT_EQ(warning.Caption, "Warning");
    EXPECT_EQ(warning.Style, MB_OK | MB_ICONWARNING);
    const std::string sub = tree.string() + "/sub/";
    const std::string removed =
        withFailure ? sub + dead + "0.tmp: removed, a work file left by an earlier run"
                    : sub + dead + "0.tmp: removed, a work file left by an earlier run\n" + sub +
                          dead + "1.tmp: removed, a work file left by an earlier run";
    if (withFailure) {
      EXPECT_EQ(warning.Text, "1 file could not be changed:\n\n" + tree.string() +
                                  "/locked/: Permission denied\n\n" + removed);
    } else {
      // The listing order of one directory is the file system's.
      EXPECT_TRUE(warning.Text == removed ||
                  warning.Text == sub + dead +
                                      "1.tmp: removed, a work file left by an earlier "
                                      "run\n" +
                                      sub + dead +
                                      "0.tmp: removed, a work file left by an earlier run")
          << warning.Text;
    }
    EXPECT_FALSE(std::filesystem::exists(tree / "sub" / (dead + "0.tmp")));
    EXPECT_FALSE(std::filesystem::exists(tree / "sub" / (dead + "1.tmp")));
    EXPECT_EQ(ReadFile(tree / "a.txt"), "a pin");
    EXPECT_EQ(dialog.ResultList->GetCount(), withFailure ? 1 : 2);
  }
}

// A start inside a repository's records is refused before the question.
TEST_F(RunTest, AStartInsideAVersionControlFolderIsRefusedBeforeTheQuestion) {
  const std::filesystem::path tree = root_ / "repo";
  WriteFile(tree / ".git" / "refs" / "heads" / "main", "a needle");
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, tree / ".git" / "refs");
  boxes_.answers.clear();
  boxes_.answers.push_back(IDOK);  // the refusal
  dialog.ClickControl(kStartButtonId);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Caption, "Error");
  const std::string real = std::filesystem::canonical(tree).string();
  EXPECT_EQ(boxes_.boxes[0].Text, "The directory " + (tree / ".git" / "refs").string() +
                                      "/ belongs to the version-control folder " + real +
                                      "/.git/, which is never searched or changed.");
  EXPECT_EQ(ReadFile(tree / ".git" / "refs" / "heads" / "main"), "a needle");
  EXPECT_EQ(dialog.ResultList->GetCount(), 0);
}

using RunFailures = MainWindowTest;

// Run by the test ui.failures_reported under strace, which makes every fsync fail with
// ENOSPC: no rewrite can complete, as on a full disk.
TEST_F(RunFailures, FilesThatCouldNotBeChangedAreReportedInOneWarning) {
  if (std::getenv("QUILLFEN_FSYNC_FAILS") == nullptr) {
    GTEST_SKIP() << "needs every fsync to fail (ui.failures_reported)";
  }
  const std::filesystem::path tree = root_ / "tree";
  for (int i = 0; i < 25; ++i) WriteFile(tree / ("f" + std::to_string(i) + ".txt"), "a needle");
  TDiag& dialog = Open();
  PrepareRun(dialog, boxes_, tree);
  boxes_.answers.push_back(IDOK);  // the warning
  dialog.ClickControl(kStartButtonId);
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  const RecordedBox& warning = boxes_.boxes[1];
  EXPECT_EQ(warning.Caption, "Warning");
  EXPECT_EQ(warning.Style, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(warning.Owner, &dialog);
  EXPECT_EQ(warning.Text.rfind("25 files could not be changed:\n\n" + tree.string() + "/", 0), 0u)
      << warning.Text;
  EXPECT_NE(warning.Text.find("No space left on device"), std::string::npos) << warning.Text;
  EXPECT_TRUE(warning.Text.ends_with("\n\nand 5 others.")) << warning.Text;
  EXPECT_EQ(dialog.ResultList->GetCount(), 0);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(ReadFile(tree / ("f" + std::to_string(i) + ".txt")), "a needle") << i;
  }
  EXPECT_NE(frame_->StatusText().find("25 not changed"), std::string::npos) << frame_->StatusText();
}

}  // namespace
}  // namespace quillfen::testing
