// The review window, "Review hits": every hit of the main dialog's run with its line, a
// box for each file and hit, and the replace of only the checked occurrences. Opened
// from the main dialog (Ctrl+R, the result list's menu) over its inputs as they stand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_request.h"
#include "engine/run_sink.h"
#include "frontend/run_session.h"
#include "settings/settings.h"
#include "toolkit/controls.h"
#include "toolkit/tree_list.h"
#include "toolkit/window.h"

namespace quillfen {

struct ReviewedFile;
class ReviewCollector;

// "Replace 12 occurrences in 3 files ?", the question before a replace of checked hits.
std::string ReplaceCheckedQuestion(std::uint64_t occurrences, std::uint64_t files);

// What the review takes from the main dialog when it opens.
struct ReviewInputs {
  std::string FindText;
  std::string ReplaceText;
  std::string StartDirectory;
  std::string FileFilter;
  bool NoRecurse = false;
  bool OnlyFinding = false;  // then nothing can be replaced from the review
  unsigned Jobs = 0;         // as the main dialog's runs
  std::string EditorPath;
  // Asked before the editor starts (the main dialog's trust in a settings file's editor).
  std::function<bool()> MayStartEditor;
  // Told of each replace that changed files and can be undone.
  std::function<void(const UndoableRun&)> Replaced;
};

class TReview : public TDialog {
 public:
  TReview(TWindow* parent, ReviewInputs inputs);
  ~TReview() override;

  void SetupWindow() override;
  bool Find(Notification code, int id) override;

  // Handlers of the event table.
  void Search();          // the first search, and "Refresh"
  void ReplaceChecked();  // asks, then replaces the checked occurrences
  void StopSearch();
  void OpenHit();         // Enter or a double-click on a hit: the editor at its line
  void ChecksChanged();
  void OptionToggled();
  void CloseReview();     // "Close", Escape, the close box: stops a search first
  void Ignore() {}

  // The run the boxes ask for (a search when `search`, else the replace of `chosen`).
  RunRequest Request(bool search) const;
  // The occurrences checked now, by file, each with the identity its hits were read from.
  ChosenOccurrences Checked() const;
  bool Searching() const { return searching_; }
  // The searches that have ended since the window opened (stopped or refused ones too).
  unsigned SearchesEnded() const { return searchesEnded_; }
  // The counts of the last search that ran.
  const RunProgress& LastSearchTotals() const { return lastTotals_; }
  // The settings of the boxes as they stand.
  ReviewSettings Options() const;

  std::unique_ptr<TTreeList> Tree;
  std::unique_ptr<TButton> ReplaceButton;
  std::unique_ptr<TButton> RefreshButton;
  std::unique_ptr<TButton> StopButton;
  std::unique_ptr<TButton> CloseButton;
  std::unique_ptr<TCheckBox> MatchCaseCheck;
  std::unique_ptr<TCheckBox> WholeWordsCheck;
  std::unique_ptr<TCheckBox> PreserveCaseCheck;
  std::unique_ptr<TCheckBox> RegexCheck;
  std::unique_ptr<TCheckBox> GitignoreCheck;
  std::unique_ptr<TCheckBox> SkipBinaryCheck;
  std::unique_ptr<TControl> StatusText;
  std::atomic<bool> Running{false};  // a search or a replace; clearing it asks it to stop

 private:
  class SearchRun;
  class ReplaceRun;
  struct Shown;  // a file of the tree
  struct Queue;  // files waiting for their rows
  // Takes what the walk found since the last turn and puts rows in for a turn's time;
  // true while rows wait.
  bool TakeTurn(ReviewCollector& collector, bool ended);
  bool ShowQueued(std::chrono::microseconds budget, std::size_t rowsAtMost);
  TreeCell CellOf(std::uint64_t tag, unsigned column) const;  // of a hit's row
  void UpdateButtons();
  void UpdateStatus();
  bool Replacing() const { return !inputs_.OnlyFinding; }

  ReviewInputs inputs_;
  ReviewSettings settings_;  // as read when the window opened
  ReviewSettings searched_;  // the boxes the tree's hits were searched with
  std::unique_ptr<Queue> queue_;
  // Gone with the window: the search posted when it opened does nothing then.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<Shown> shown_;
  std::uint64_t occurrences_ = 0;
  std::vector<std::pair<std::string, std::string>> failures_;  // of the last search
  std::uint64_t failedCount_ = 0;
  bool searching_ = false;
  unsigned searchesEnded_ = 0;
  RunProgress lastTotals_;
  bool replacing_ = false;
  bool stopped_ = false;
  bool searchRefused_ = false;
  std::string searchDirectory_;  // where the walk is, while it searches
};

}  // namespace quillfen
