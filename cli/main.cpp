// quillfen-cli: the search-and-replace engine for the terminal and for scripts.
#include <unistd.h>

#include <atomic>
#include <new>

#include "cli/checks.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/prompt.h"
#include "cli/report.h"
#include "cli/signals.h"
#include "cli/undo_command.h"
#include "engine/run.h"
#include "frontend/journaled_run.h"
#include "frontend/texts.h"
#include "settings/settings.h"

using namespace quillfen;

namespace {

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

  // Everything that can be refused is refused here, before a file is touched.
  std::string refusal;
  RunRequest request;
  if (!BuildRunRequest(options, refusal, request)) {
    PrintRefusal(refusal);
    return kExitTrouble;
  }
  refusal = StartDirectoryRefusal(request.StartDirectory);
  if (!refusal.empty()) {
    PrintRefusal(refusal);
    return kExitTrouble;
  }

  std::atomic<bool> running{true};
  StopOnSignals(running);
  DirectorySearch top;
  if (!top.Open(request.StartDirectory)) {
    PrintRefusal(kRunFailed);
    return kExitTrouble;
  }
  // The journal is started before the question, so that a run that cannot be undone says
  // so before it is confirmed; -q and -y do not hide that.
  JournaledRun journal(request, DefaultJournalRoot());
  if (journal.Unavailable() != 0) PrintRefusal("quillfen-cli: " + journal.Warning());
  if (!request.OnlyFinding && !options.Yes) {
    const Confirmation answer = AskToReplace(request.FindText, request.ReplaceText, running);
    if (answer != Confirmation::Yes) return ExplainUnconfirmed(answer);
  }

  ConsoleSettings console;
  console.PathEnd = options.NulTerminated ? '\0' : '\n';
  console.StopFd = StopSignalFd();
  console.ShowProgress = !options.Quiet && isatty(STDERR_FILENO);
  console.OutputIsTerminal = isatty(STDOUT_FILENO);
  console.EscapeOutput = console.OutputIsTerminal && !options.NulTerminated;
  console.EscapeErrors = isatty(STDERR_FILENO);
  SharedProgress progress;
  ConsoleSink sink(console, progress, running);
  RunOptions run;
  run.Jobs = options.Jobs;
  run.Progress = &progress;
  run.Journal = journal.Keeper();

  RetentionLimits limits;
  if (journal.Replaces()) {
    const UndoSettings keep = LoadUndoSettings();
    limits = RetentionFrom(keep.KeepDays, keep.KeepRuns, keep.KeepPercentOfFree, keep.KeepBytes);
    journal.PruneAlongside(limits);
  }

  RunOutcome outcome;
  outcome.Totals = PerformRun(request, top, running, sink, run);
  sink.Finish();
  if (journal.Replaces()) {
    journal.Finish(limits);
    if (!journal.KeptDamaged().empty()) {
      WriteUnlessStopped(STDERR_FILENO,
                         "quillfen-cli: " + TerminalSafe(KeptDamagedText(journal.KeptDamaged())) + "\n",
                         StopSignalFd());
    }
  }
  outcome.OnlyFinding = request.OnlyFinding;
  outcome.Counting = request.CountOnly;
  outcome.Occurrences = sink.OccurrencesCounted();
  outcome.Stopped = StopSignalArrived();
  outcome.OutputError = sink.OutputError();

  ReportOutputError(outcome.OutputError, StopSignalFd());
  if (!options.Quiet) WriteUnlessStopped(STDERR_FILENO, SummaryLine(outcome), StopSignalFd());
  return ExitStatusOf(outcome);
}

}  // namespace

int main(int argc, char** argv) {
  // The engine turns running out of memory into failed files; what is left (the command
  // line, the summary) ends with a line and status 2 rather than an abort.
  try {
    return RunCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteAll(STDERR_FILENO, "quillfen-cli: out of memory\n");
    return kExitTrouble;
  }
}
