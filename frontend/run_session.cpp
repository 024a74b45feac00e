#include "frontend/run_session.h"

#include <algorithm>
#include <vector>

#include "engine/directory_listing.h"
#include "engine/journal/run_journal.h"
#include "frontend/journaled_run.h"
#include "frontend/texts.h"
#include "frontend/translation.h"

namespace quillfen {

struct RunSession::State {
  bool used = false;  // Run was called
  std::string root;
  DirectoryListing listing;
  bool listed = false;  // the listing is open
  std::unique_ptr<JournaledRun> journal;
  RetentionLimits limits;
  std::string runId;  // the journal's, once the run has walked
};

std::string RunQuestion::Text() const {
  return WithUndoWarning(ConfirmationText(FindText, ReplaceText, OnlyFinding), UndoWarning);
}

bool RunWork::Replaces() const {
  return session_.state_->journal->Replaces();
}

RunProgress RunWork::Walk(RunSink& sink, const std::atomic<bool>& running) {
  return Walk(sink, running, session_.settings_.Jobs);
}

RunProgress RunWork::Walk(RunSink& sink, const std::atomic<bool>& running, unsigned jobs) {
  if (walked_) return {};  // the listing stands at its end
  walked_ = true;
  RunSession::State& state = *session_.state_;
  RunOptions options;
  options.Jobs = jobs;
  options.Progress = &progress_;
  options.Journal = state.journal->Keeper();
  totals_ = PerformRun(request_, state.listing, running, sink, options);
  return totals_;
}

void RunWork::FinishJournal() {
  RunSession::State& state = *session_.state_;
  if (!walked_ || !state.journal->Replaces()) return;
  if (state.journal->Journal() != nullptr) state.runId = state.journal->Journal()->Id();
  state.journal->Finish(state.limits);  // a second call does nothing
}

RunSession::RunSession(const RunRequest& request, RunSessionSettings settings)
    : request_(request), settings_(std::move(settings)), state_(std::make_unique<State>()) {
  state_->root = settings_.JournalRoot ? *settings_.JournalRoot : DefaultJournalRoot();
}

RunSession::~RunSession() = default;

RunSessionResult RunSession::Run(RunFrontEnd& frontEnd) {
  RunSessionResult result;
  State& state = *state_;
  if (state.used) return result;  // one run a session
  state.used = true;

  // 1. The inputs, in the order both front ends check them.
  RunInputs inputs;
  inputs.FindText = request_.FindText;
  inputs.Filter = FilterOrAll(request_.FileFilter);
  inputs.Directory = request_.StartDirectory;
  const RunInputCheck check = CheckRunInputs(inputs, [&] { return frontEnd.OwnRefusal(); });
  if (check.Fault != RunInputFault::None) {
    frontEnd.Refuse(check.Text);
    return result;
  }
  request_.FileFilter = inputs.Filter;
  if (request_.StartDirectory.back() != '/') {
    request_.StartDirectory += '/';
    frontEnd.DirectoryCompleted(request_.StartDirectory);
  }

  // 2. Version-control records and the journals are never searched, not even to find.
  const std::string refusal = StartDirectoryRefusal(request_.StartDirectory);
  if (!refusal.empty()) {
    frontEnd.Refuse(refusal);
    return result;
  }

  const auto openListing = [&] {
    state.listed = state.listing.Open(request_.StartDirectory);
    if (!state.listed) {
      state.journal.reset();  // it recorded nothing: no folder is left
      frontEnd.Refuse(Tr(kRunFailed));
    }
    return state.listed;
  };
  if (settings_.OpenListingFirst && !openListing()) return result;

  // 3 and 4. Started before the question, so that a run that cannot be undone says so
  // in it, and nothing can change between that warning and the run.
  state.journal = std::make_unique<JournaledRun>(request_, state.root);
  RunQuestion question;
  question.FindText = request_.FindText;
  question.ReplaceText = request_.ReplaceText;
  question.OnlyFinding = request_.OnlyFinding;
  question.UndoWarning = state.journal->Warning();
  if (!frontEnd.Confirm(question)) {
    state.journal.reset();
    result.End = RunSessionEnd::Declined;
    return result;
  }

  // 5.
  if (!state.listed && !openListing()) return result;

  // 6. Read at each run, so that a changed Quillfen.ini counts from the next run on.
  if (state.journal->Replaces()) {
    const UndoSettings keep = settings_.UndoLimits ? settings_.UndoLimits() : LoadUndoSettings();
    state.limits =
        RetentionFrom(keep.KeepDays, keep.KeepRuns, keep.KeepPercentOfFree, keep.KeepBytes);
    state.journal->PruneAlongside(state.limits);
  }

  // 7 and 8.
  RunWork work(request_, *this);
  frontEnd.Perform(work);
  work.FinishJournal();
  result.End = RunSessionEnd::Ran;
  result.Totals = work.totals_;
  return result;
}

std::vector<std::string> RunSession::KeptDamaged() const {
  return state_->journal ? state_->journal->KeptDamaged() : std::vector<std::string>();
}

std::string RunSession::DroppedRunsWaiting() const {
  if (!state_->used || state_->root.empty()) return {};
  return quillfen::DroppedRunsWaiting(state_->root) ? state_->root : std::string();
}

UndoableRun RunSession::Undoable() const {
  UndoableRun undoable;
  if (state_->runId.empty()) return undoable;
  for (const RunInfo& run : ListRuns(state_->root)) {
    if (run.Id != state_->runId) continue;
    if (run.FilesChanged > 0 && !run.Undone) {
      undoable.Id = run.Id;
      undoable.FilesChanged = run.FilesChanged;
    }
    break;
  }
  return undoable;
}

}  // namespace quillfen
