// quillfen-cli: the search-and-replace engine for the terminal and for scripts.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/background_cleaner.h"
#include "cli/checks.h"
#include "cli/interactive.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/prompt.h"
#include "cli/report.h"
#include "cli/signals.h"
#include "cli/undo_command.h"
#include "engine/journal/run_journal.h"
#include "frontend/run_session.h"
#include "frontend/texts.h"
#include "frontend/translation.h"

using namespace quillfen;

namespace {

// The terminal's side of a run session: refusals as lines on standard error, the question
// asked on the terminal unless the run only finds or --yes was given, and the walk on this
// thread with the console's sink.
class CommandLineRun : public RunFrontEnd {
 public:
  CommandLineRun(const CliOptions& options, std::atomic<bool>& running)
      : options_(options), running_(running) {}

  std::string OwnRefusal() override { return CommandLineRefusal(options_); }
  void Refuse(const std::string& text) override { PrintRefusal(text); }

  // -q and -y do not hide that the run cannot be undone.
  bool Confirm(const RunQuestion& question) override {
    if (!question.UndoWarning.empty()) PrintRefusal("quillfen-cli: " + question.UndoWarning);
    // With --interactive each hunk was asked about already.
    if (question.OnlyFinding || options_.Yes || options_.Interactive) return true;
    answer_ = AskToReplace(question.FindText, question.ReplaceText, running_);
    return answer_ == Confirmation::Yes;
  }

  void Perform(RunWork& work) override {
    ConsoleSettings console;
    console.PathEnd = options_.NulTerminated ? '\0' : '\n';
    console.StopFd = StopSignalFd();
    console.ShowProgress = !options_.Quiet && isatty(STDERR_FILENO);
    console.OutputIsTerminal = isatty(STDOUT_FILENO);
    console.EscapeOutput = console.OutputIsTerminal && !options_.NulTerminated;
    console.EscapeErrors = isatty(STDERR_FILENO);
    console.Color = ColorWanted(options_.Color, console.OutputIsTerminal);
    console.Diff = work.Request().Diff;
    console.DiffStart = work.Request().StartDirectory;
    ConsoleSink sink(console, work.Progress(), running_);
    work.Walk(sink, running_);
    // The last paths go out before the journal's end, which may take a while.
    sink.Finish();
    work.FinishJournal();
    outcome_.Occurrences = sink.OccurrencesCounted();
    outcome_.OutputError = sink.OutputError();
  }

  Confirmation Answer() const { return answer_; }
  const RunOutcome& Outcome() const { return outcome_; }

 private:
  const CliOptions& options_;
  std::atomic<bool>& running_;
  Confirmation answer_ = Confirmation::Yes;
  RunOutcome outcome_;
};

int RunCommandLine(int argc, char** argv) {
  CliOptions options;
  std::string error;
  switch (ParseCommandLine(argc, argv, options, error)) {
    case ParseOutcome::Help:
      return ShowHelp();
    case ParseOutcome::Version:
      return ShowVersion();
    case ParseOutcome::Invalid:
      return ShowUsageError(error);
    case ParseOutcome::Run:
      break;
  }

  if (options.Undo || options.ListRuns) {
    const std::string refusal = JournalCommandRefusal(options);
    if (!refusal.empty()) {
      PrintRefusal(refusal);
      return kExitTrouble;
    }
    if (options.ListRuns) return ListKeptRuns(DefaultJournalRoot());
    std::atomic<bool> running{true};
    StopOnSignals(running);
    return UndoRun(options, DefaultJournalRoot(), running);
  }

  std::atomic<bool> running{true};
  StopOnSignals(running);
  RunRequest request = RequestOf(options);
  bool reviewFailed = false;  // a file whose diff could not be read (reported)
  if (options.Interactive) {
    const HunkChoice choice = ChooseHunks(options, running);
    if (choice.Chosen == nullptr) return choice.Status;
    request.Chosen = choice.Chosen;
    reviewFailed = choice.Failed;
  }
  CommandLineRun frontEnd(options, running);
  RunSessionSettings settings;
  settings.Jobs = options.Jobs;
  // Without a terminal to ask on, a directory that cannot be listed is what is said.
  settings.OpenListingFirst = true;
  RunSession session(request, settings);
  const RunSessionResult result = session.Run(frontEnd);
  switch (result.End) {
    case RunSessionEnd::Refused:
      return kExitTrouble;
    case RunSessionEnd::Declined:
      return ExplainUnconfirmed(frontEnd.Answer());
    case RunSessionEnd::Ran:
      break;
  }

  RunOutcome outcome = frontEnd.Outcome();
  outcome.Totals = result.Totals;
  outcome.OnlyFinding = session.Request().OnlyFinding;
  // A diff counts the files a replace would change, as a dry run does.
  outcome.Counting = session.Request().CountOnly || session.Request().Diff;
  outcome.Lines = session.Request().WithLines;
  if (const std::vector<std::string> kept = session.KeptDamaged(); !kept.empty()) {
    WriteUnlessStopped(STDERR_FILENO, "quillfen-cli: " + TerminalSafe(KeptDamagedText(kept)) + "\n",
                       StopSignalFd());
  }
  outcome.Stopped = StopSignalArrived();
  ReportOutputError(outcome.OutputError, StopSignalFd());
  if (!options.Quiet) WriteUnlessStopped(STDERR_FILENO, SummaryLine(outcome), StopSignalFd());
  // The run is over: the kept files of the runs it dropped are removed after it returns.
  if (const std::string root = session.DroppedRunsWaiting(); !root.empty()) {
    CleanInBackground(root);
  }
  const int status = ExitStatusOf(outcome);
  return reviewFailed && status < kExitTrouble ? kExitTrouble : status;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine turns running out of memory into failed files; what is left (the command
  // line, the summary) ends with a line and status 2 rather than an abort.
  StartTranslations(CatalogDirectory());
  try {
    return RunCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteAll(STDERR_FILENO, "quillfen-cli: ");  // no allocation here
    WriteAll(STDERR_FILENO, Tr("out of memory\n"));
    return kExitTrouble;
  }
}
