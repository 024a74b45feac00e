/*
 * Carries out --runs and --undo from the journals kept under a root directory.
 * JournalCommandRefusal vets the options and returns the message to show, or an empty string when
 * there is nothing to refuse. ListKeptRuns prints one line for each kept run; UndoRun picks a run,
 * asks for confirmation unless --yes was given, has the engine restore the files and turns its
 * result into messages and an exit status. Listings go to standard output and messages to standard
 * error, through writes that give up once a stop was asked.
 */
#include "cli/undo_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "cli/prompt.h"
#include "cli/report.h"
#include "cli/signals.h"
#include "engine/journal/run_journal.h"
#include "engine/journal/undo.h"
#include "frontend/texts.h"
#include "frontend/translation.h"

namespace quillfen {
namespace {

// A text for standard error: escaped when that is a terminal, as the run's lines are.
std::string ForErrors(const std::string& text) {
  return isatty(STDERR_FILENO) ? TerminalSafe(text) : text;
}

// Writes the line as it is, so callers pass paths, ids and other outside text through ForErrors
// first. The result of the write is ignored: a lost message does not change the exit status.
void Say(const std::string& line) {
  WriteUnlessStopped(STDERR_FILENO, "quillfen-cli: " + line + "\n", StopSignalFd());
}

// A line of --runs for a terminal: RunsLine writes tabs, newlines and backslashes inside
// its texts as escapes already; a field that still holds a byte a terminal would obey
// goes through TerminalSafe (which writes its backslashes doubled).
std::string ForTerminal(const std::string& line) {
  std::string shown;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    const std::string_view field =
        std::string_view(line).substr(start, tab == std::string::npos ? tab : tab - start);
    // What TerminalSafe would return if backslashes were the only thing it had to change. When
    // both agree, the field goes out untouched, so an escape RunsLine wrote as \t is not doubled
    // to \\t. A field with a raw ESC byte differs, and its escaped form is used, with \033 for
    // that byte.
    std::string plain;
    for (char c : field) {
      plain += c;
      if (c == '\\') plain += c;
    }
    const std::string safe = TerminalSafe(field);
    shown += safe == plain ? std::string(field) : safe;
    if (tab == std::string::npos) break;
    shown += '\t';
    start = tab + 1;
  }
  return shown;
}

// "1 file", "2 files" and each of the forms a language has.
std::string Files(std::size_t count) {
  // The count with its noun, chosen by its own plural form, to be set into a longer sentence: 1
  // gives "1 file", 2 gives "2 files".
  return Fill(TrPlural("%s file", "%s files", count), {std::to_string(count)});
}

}  // namespace

// The tests run in order and the first that fails gives the message, which already carries the
// program's name. An empty string also comes back when neither command was asked for.
std::string JournalCommandRefusal(const CliOptions& options) {
  if (!options.Undo && !options.ListRuns) return std::string();
  const std::string name = options.Undo ? "--undo" : "--runs";
  if (options.Undo && options.ListRuns) {
    return std::string("quillfen-cli: ") + Tr("--undo and --runs cannot be used together.");
  }
  // A bare --undo leaves UndoIdGiven false and means the latest run; an id given but empty is
  // refused here, before UndoRun would look for it.
  if (options.UndoIdGiven && options.UndoId.empty()) {
    return std::string("quillfen-cli: ") + Tr("--undo= needs the id of a run (see --runs).");
  }
  if (options.FindGiven || options.ReplaceGiven) {
    return "quillfen-cli: " + Fill(Tr("%s takes no FIND or REPLACE text."), {name});
  }
  struct Given {
    bool Is;
    const char* Option;
  };
  const Given runOptions[] = {
      {options.DirectoryGiven, "--directory"}, {options.FilterGiven, "--filter"},
      {options.NoRecurse, "--no-recurse"},     {options.OnlyFinding, "--only-find"},
      {options.DryRun, "--dry-run"},           {options.Jobs != 0, "--jobs"},
      {options.Lines, "--lines"},
      {!options.ExcludedDirectories.empty(), "--exclude-dir"},
      {options.Gitignore, "--gitignore"},      {options.SkipBinary, "--skip-binary"},
  };
  for (const Given& given : runOptions) {
    if (given.Is) {
      return "quillfen-cli: " + Fill(Tr("%s cannot be used with %s."), {name, given.Option});
    }
  }
  // These three have a meaning for an undo, so they are refused for --runs alone.
  if (options.ListRuns) {
    const Given undoOptions[] = {
        {options.Yes, "--yes"}, {options.NulTerminated, "--null"}, {options.Quiet, "--quiet"}};
    for (const Given& given : undoOptions) {
      if (given.Is)
        return "quillfen-cli: " + Fill(Tr("%s cannot be used with %s."), {name, given.Option});
    }
  }
  return std::string();
}

int ListKeptRuns(const std::string& root) {
  const std::vector<RunInfo> runs = root.empty() ? std::vector<RunInfo>() : ListRuns(root);
  // Standard output is tested here, not standard error as in ForErrors, because that is where the
  // rows go.
  const bool terminal = isatty(STDOUT_FILENO);
  std::string text;
  for (const RunInfo& run : runs) {
    const std::string line = RunsLine(run);
    text += (terminal ? ForTerminal(line) : line) + '\n';
  }
  if (!WriteUnlessStopped(STDOUT_FILENO, text, StopSignalFd())) {
    // errno must be read straight after the failed write, before another call can change it.
    ReportOutputError(errno, StopSignalFd());
    return kExitTrouble;
  }
  return kExitHits;
}

int UndoRun(const CliOptions& options, const std::string& root, const std::atomic<bool>& running) {
  // The run to ask about: the one named, or the most recent not undone.
  const std::vector<RunInfo> runs = root.empty() ? std::vector<RunInfo>() : ListRuns(root);
  // Points into `runs`, which therefore has to stay alive and unchanged until the end of the
  // function.
  const RunInfo* run = nullptr;
  if (options.UndoIdGiven) {
    for (const RunInfo& candidate : runs) {
      if (candidate.Id == options.UndoId) run = &candidate;
    }
  } else {
    // The engine's choice, which passes over runs that changed no file.
    run = LatestUndoable(runs);
  }
  if (run == nullptr) {
    // A wrong id is an error (2), while having nothing to undo is only an empty result (1).
    if (options.UndoIdGiven) {
      Say(Fill(Tr("no kept run has the id %s (see --runs)."), {ForErrors(options.UndoId)}));
      return kExitTrouble;
    }
    Say(Tr("no run to undo."));
    return kExitNoHits;
  }
  if (run->Undone) {
    Say(Fill(Tr("the run %s was undone already."), {ForErrors(run->Id)}));
    return kExitNoHits;
  }
  // Without a readable header the run cannot be described in the question, so it is not undone by
  // default. Naming its id gets past this test.
  if (run->HeaderDamaged && !options.UndoIdGiven) {
    Say(Fill(Tr("the journal of the run %s is damaged: its header cannot be read, so which run "
                "it was cannot be told. --undo=%s restores the files its entries name."),
             {ForErrors(run->Id), ForErrors(run->Id)}));
    return kExitTrouble;
  }
  if (!options.Yes) {
    const Confirmation answer = Ask(UndoQuestionText(*run), running);
    if (answer != Confirmation::Yes) return ExplainUnconfirmed(answer, true);
  }

  UndoOptions undoOptions;
  undoOptions.Running = &running;
  // The list was read before the question was asked, so a run may have changed since. That is why
  // an unknown or already undone run is handled again in the switch below.
  const UndoResult result = Undo(root, run->Id, undoOptions);

  // With --null the paths keep their exact bytes, even on a terminal.
  const bool escape = isatty(STDOUT_FILENO) && !options.NulTerminated;
  const char end = options.NulTerminated ? '\0' : '\n';
  std::string listed;
  for (const std::string& path : result.Restored) {
    listed += escape ? TerminalSafe(path) : path;
    listed += end;
  }
  int outputError = 0;
  if (!listed.empty() && !WriteUnlessStopped(STDOUT_FILENO, listed, StopSignalFd())) {
    // Saved now because the lines written next may change errno; it is reported after them and
    // counts in the status.
    outputError = errno;
  }
  for (const LeftAloneFile& file : result.LeftAlone) {
    Say(ForErrors(file.Path) + ": " + ForErrors(TrReason(file.Reason)));
  }
  ReportOutputError(outputError, StopSignalFd());

  int status = kExitHits;
  // Only Done and Stopped go on to the summary; every other case explains itself and returns its
  // own status.
  switch (result.Status) {
    case UndoStatus::Done:
    case UndoStatus::Stopped:
      // One file left alone or a failed listing is enough for 2, however many files were restored.
      status = result.LeftAlone.empty() && outputError == 0 ? kExitHits : kExitTrouble;
      break;
    case UndoStatus::NothingToUndo:
      Say(Tr("no run to undo."));
      return kExitNoHits;
    case UndoStatus::UnknownRun:
      Say(Fill(Tr("no kept run has the id %s (see --runs)."), {ForErrors(run->Id)}));
      return kExitTrouble;
    case UndoStatus::AlreadyUndone:
      Say(Fill(Tr("the run %s was undone already."), {ForErrors(run->Id)}));
      return kExitNoHits;
    case UndoStatus::LaterRunsConflict:
      Say(Fill(Tr("the run %s cannot be undone: a later run not undone changed %s of it; undo "
                  "that run first:"),
               {ForErrors(run->Id), Files(result.Conflicts.size())}));
      for (const std::string& path : result.Conflicts) Say(ForErrors(path));
      return kExitTrouble;
    case UndoStatus::Busy:
      Say(Fill(Tr("the run %s is in use by another Quillfen (still being made, or being undone); "
                  "try again later."),
               {ForErrors(run->Id)}));
      return kExitTrouble;
    case UndoStatus::Failed:
      // `Writing` tells which journal operation failed, so the same error text can follow either
      // sentence.
      Say(Fill(result.Writing ? Tr("the journal of the run %s cannot be written: %s.")
                              : Tr("the journal of the run %s cannot be read: %s."),
               {ForErrors(run->Id), TrReason(UndoErrorText(result.Error))}));
      return kExitTrouble;
    case UndoStatus::Damaged:
      // A record number other than 0 says where the damage is; with 0 the error text is given
      // instead.
      if (result.DamagedRecord != 0) {
        Say(Fill(Tr("the journal of the run %s is damaged at record %s; nothing was restored."),
                 {ForErrors(run->Id), std::to_string(result.DamagedRecord)}));
      } else {
        Say(Fill(Tr("the journal of the run %s cannot be read: %s; nothing was restored."),
                 {ForErrors(run->Id), TrReason(UndoErrorText(result.Error))}));
      }
      if (!result.Named.empty()) {
        Say(Fill(Tr("the files it names (%s):"), {Files(result.Named.size())}));
        for (const std::string& path : result.Named) Say(ForErrors(path));
      }
      return kExitTrouble;
    case UndoStatus::FilesMissing:
      Say(Fill(Tr("the directory %s of the run %s is missing, or none of its files are in it "
                  "(moved away, or not mounted?); nothing was restored. The undo can be tried "
                  "again once they are back."),
               {ForErrors(result.StartDirectory), ForErrors(run->Id)}));
      return kExitTrouble;
  }
  // A signal counts as a stop even if the undo had already finished with Done.
  const bool stopped = result.Status == UndoStatus::Stopped || StopSignalArrived();
  // --quiet drops only this summary. For a stopped undo with 2 files restored and 1 left alone it
  // reads "stopped: 2 files restored, 1 file left alone."
  if (!options.Quiet) {
    std::string summary = stopped ? Tr("stopped: ") : "";
    summary += Fill(TrPlural("%s file restored", "%s files restored", result.Restored.size()),
                    {std::to_string(result.Restored.size())});
    if (!result.LeftAlone.empty()) {
      summary += Fill(TrPlural(", %s file left alone", ", %s files left alone",
                               result.LeftAlone.size()),
                      {std::to_string(result.LeftAlone.size())});
    }
    Say(summary + ".");
  }
  // A stop takes precedence over `status`, so 130 is returned even when files were left alone.
  return stopped ? kExitStopped : status;
}

}  // namespace quillfen
