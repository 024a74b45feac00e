// One run from a front end's Start to its end, in the same steps for the window and the
// command-line tool:
//
//   1. the inputs are checked (frontend/texts.h, CheckRunInputs): the find text, the
//      front end's own refusals, the filter, the directory; the filter becomes "*" when
//      empty, and the directory gets its final '/';
//   2. a starting directory inside a version-control folder or the run journals is
//      refused (StartDirectoryRefusal);
//   3. the replace run's undo journal is started, so that a run that cannot be undone
//      says so in its confirmation;
//   4. the run is confirmed;
//   5. the starting directory's listing is opened; one that cannot be listed is refused
//      with kRunFailed;
//   6. a replace run reads the journal's limits (section "Undo" of Quillfen.ini) and
//      drops older runs beyond them while it works;
//   7. the front end performs the walk (RunWork), on whichever thread it likes;
//   8. the journal is finished: closed, and older runs beyond the limits dropped (taken
//      out of the journal; their kept files are removed after the run, by the front end's
//      cleaner: DroppedRunsWaiting).
//
// A front end that may be unable to ask (the command-line tool without a terminal)
// opens the listing before the confirmation instead (RunSessionSettings), so that an
// unlistable directory is what it reports. A refused or declined run leaves nothing
// behind: a journal that recorded no file leaves no folder.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/run.h"
#include "engine/run_request.h"
#include "engine/run_sink.h"
#include "settings/settings.h"

namespace quillfen {

// The question of step 4, with the warning of a run that cannot be undone.
struct RunQuestion {
  std::string FindText;
  std::string ReplaceText;
  bool OnlyFinding = false;  // a dry run only finds too
  std::string UndoWarning;   // empty unless the run replaces and keeps no journal
  // "Ready to ... ?" with the warning on a line of its own below it.
  std::string Text() const;
};

class RunSession;

// The walk of step 7, handed to RunFrontEnd::Perform.
class RunWork {
 public:
  const RunRequest& Request() const { return request_; }
  // The run's counters, kept up to date while it walks, readable from any thread.
  SharedProgress& Progress() { return progress_; }
  bool Replaces() const;

  // Walks the listing the session opened with `sink`, with the session's jobs (see
  // PerformRun for what several jobs change); once `running` is found cleared no further
  // file starts. Call it once, from any one thread.
  RunProgress Walk(RunSink& sink, const std::atomic<bool>& running);
  // The same with `jobs` instead of the session's: one for a sink that must be called on
  // the walking thread alone (one that pumps a window's events).
  RunProgress Walk(RunSink& sink, const std::atomic<bool>& running, unsigned jobs);
  // Step 8, after Walk, from the same thread or another. Dropping older runs can take
  // seconds (thousands of kept originals); a front end that must keep answering does it
  // beside its own thread. Done by the session after Perform when not done before.
  void FinishJournal();

 private:
  friend class RunSession;
  RunWork(const RunRequest& request, RunSession& session) : request_(request), session_(session) {}

  const RunRequest& request_;
  RunSession& session_;
  SharedProgress progress_;
  RunProgress totals_;
  bool walked_ = false;
};

// What differs between the front ends: how they refuse, ask, and run the walk.
class RunFrontEnd {
 public:
  virtual ~RunFrontEnd() = default;
  // What only this front end refuses, checked after the find text and before the filter;
  // empty lets the inputs pass.
  virtual std::string OwnRefusal() { return {}; }
  // Shows a refusal of steps 1, 2 or 5; the run ends there.
  virtual void Refuse(const std::string& text) = 0;
  // Step 1 added the final '/' to the directory given: `directory` is what the run takes.
  virtual void DirectoryCompleted(const std::string& directory) { (void)directory; }
  // Step 4: true to go on. A front end that does not ask (a run that only finds, --yes)
  // still shows question.UndoWarning when there is one.
  virtual bool Confirm(const RunQuestion& question) = 0;
  // Step 7: calls work.Walk (and, if it likes, work.FinishJournal) and returns once the
  // walk has ended.
  virtual void Perform(RunWork& work) = 0;
};

struct RunSessionSettings {
  unsigned Jobs = 1;  // as RunOptions::Jobs
  // Step 5 before step 3 (see the top of this file).
  bool OpenListingFirst = false;
  // Where the journals are kept; the person's own (DefaultJournalRoot()) when not given,
  // and none when empty (the run then cannot be undone, and says so).
  std::optional<std::string> JournalRoot;
  // The limits of step 6; Quillfen.ini's when not given.
  std::function<UndoSettings()> UndoLimits;
};

enum class RunSessionEnd {
  Refused,   // at step 1, 2 or 5
  Declined,  // at step 4
  Ran,       // the walk ran (it may have been stopped)
};

struct RunSessionResult {
  RunSessionEnd End = RunSessionEnd::Refused;
  RunProgress Totals;  // of the walk, when it ran
};

// A replace run that can be taken back.
struct UndoableRun {
  std::string Id;  // empty: none
  std::size_t FilesChanged = 0;
};

class RunSession {
 public:
  // `request` as the person gave it: the directory with or without its final '/', the
  // filter possibly empty.
  RunSession(const RunRequest& request, RunSessionSettings settings = {});
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // Goes through the steps once with `frontEnd`.
  RunSessionResult Run(RunFrontEnd& frontEnd);

  // The request as the run takes it (after step 1).
  const RunRequest& Request() const { return request_; }
  // After Run: the run just made, when it replaced and changed files that are still
  // kept, not undone. Reads the journals: ask only when it matters.
  UndoableRun Undoable() const;
  // After Run: older runs the limits would have dropped, kept because their journal
  // cannot be read in full (see KeptDamagedText); empty when there are none.
  std::vector<std::string> KeptDamaged() const;
  // After Run (of any kind, also one that only finds): the journal's root when runs it
  // dropped (this run's limits, or an earlier run's whose removal a kill or a closed
  // window interrupted) still wait for their kept files to be removed; empty when none
  // wait. The front end removes them once its run has ended
  // (frontend/journal_cleaner.h), off the person's clock.
  std::string DroppedRunsWaiting() const;

 private:
  friend class RunWork;
  struct State;  // the listing, the journal and its limits

  RunRequest request_;
  RunSessionSettings settings_;
  std::unique_ptr<State> state_;
};

}  // namespace quillfen
