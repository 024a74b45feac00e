/*
 * Turns refusals, prompt answers, run totals and output errors into text for the standard streams
 * and into the process's exit status. The functions work from their arguments and keep no state of
 * their own, so the caller decides the order of the calls. SummaryLine and ExitStatusOf read the
 * same RunOutcome and only hand back a value, while the others do their own writing.
 */
#include "cli/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/options.h"
#include "cli/output.h"
#include "frontend/translation.h"
#include "frontend/texts.h"
#include "quillfen/version.h"

namespace quillfen {

namespace {

// Refusals may name the user's texts (a directory, an option's value): on a terminal
// their control bytes are shown escaped, as paths are.
std::string ForStandardError(const std::string& text) {
  return isatty(STDERR_FILENO) ? TerminalSafe(text) : text;
}

}  // namespace

void PrintRefusal(const std::string& text) {
  // The newline is added after the escaping: TerminalSafe shows a newline as \n, so one added
  // earlier would not end the line on a terminal.
  WriteAll(STDERR_FILENO, ForStandardError(text) + '\n');
}

int ShowHelp() {
  // kExitHits stands for plain success (0) here; help that could not be written gives 2.
  return WriteAll(STDOUT_FILENO, UsageText()) ? kExitHits : kExitTrouble;
}

int ShowVersion() {
  const std::string text =
      std::string("quillfen-cli (Quillfen) " QUILLFEN_VERSION "\n") + VersionNotice();
  return WriteAll(STDOUT_FILENO, text) ? kExitHits : kExitTrouble;
}

int ShowUsageError(const std::string& error) {
  std::string text;
  // Only the error is escaped, with its newline kept outside for the same reason as in
  // PrintRefusal. An empty error leaves just the hint.
  if (!error.empty()) text = "quillfen-cli: " + ForStandardError(error) + "\n";
  text += Tr("Try 'quillfen-cli --help' for more information.\n");
  WriteAll(STDERR_FILENO, text);
  return kExitTrouble;
}

int ExplainUnconfirmed(Confirmation answer, bool undo) {
  switch (answer) {
    case Confirmation::Yes:
      return kExitHits;
    case Confirmation::No:
      WriteAll(STDERR_FILENO,
               std::string("quillfen-cli: ") + Tr("not confirmed; nothing was changed.\n"));
      return kExitTrouble;
    case Confirmation::NoTerminal:
      WriteAll(STDERR_FILENO,
               std::string("quillfen-cli: ") +
                   (undo ? Tr("no terminal to confirm the undo on; give --yes to undo without "
                              "asking.\n")
                         : Tr("no terminal to confirm the replacement on; give --yes to replace "
                              "without asking.\n")));
      return kExitTrouble;
    case Confirmation::Stopped:
      WriteAll(STDERR_FILENO, "\n");  // past the unanswered question
      return kExitStopped;
  }
  // Reached only by a value outside the enumerators, which an enum class can hold through a cast;
  // it counts as trouble.
  return kExitTrouble;
}

std::string SummaryLine(const RunOutcome& outcome) {
  const RunProgress& totals = outcome.Totals;
  const std::string listed = std::to_string(totals.FilesListed);
  std::string files;
  // The first flag that is set picks the wording, so a dry run is worded as "to change" even when
  // Lines is set too. With Counting, 3 files listed, 7 occurrences, 40 files searched and 512
  // bytes read, the English line is "quillfen-cli: 3 files to change (7 occurrences), 40 searched,
  // 512 B read."
  if (outcome.Counting) {
    files = Fill(TrPlural("%s file to change", "%s files to change", totals.FilesListed), {listed}) +
            Fill(TrPlural(" (%s occurrence)", " (%s occurrences)", outcome.Occurrences),
                 {std::to_string(outcome.Occurrences)});
  } else if (outcome.Lines) {
    files = Fill(TrPlural("%s file with hits", "%s files with hits", totals.FilesListed), {listed}) +
            Fill(TrPlural(" (%s occurrence)", " (%s occurrences)", outcome.Occurrences),
                 {std::to_string(outcome.Occurrences)});
  } else if (outcome.OnlyFinding) {
    files = Fill(TrPlural("%s file with hits", "%s files with hits", totals.FilesListed), {listed});
  } else {
    files = Fill(TrPlural("%s file changed", "%s files changed", totals.FilesListed), {listed});
    // No binary file is rewritten without a word.
    if (totals.BinaryChanged > 0) {
      files += Fill(TrPlural(" (%s binary)", " (%s binary)", totals.BinaryChanged),
                    {std::to_string(totals.BinaryChanged)});
    }
  }
  std::string line = std::string("quillfen-cli: ") + (outcome.Stopped ? Tr("stopped: ") : "") +
                     files +
                     Fill(TrPlural(", %s searched, %s read", ", %s searched, %s read",
                                   totals.FilesSearched),
                          {std::to_string(totals.FilesSearched), HumanBytes(totals.BytesRead)});
  if (totals.BinaryPassedOver > 0) {
    line += Fill(TrPlural(", %s binary file passed over", ", %s binary files passed over",
                          totals.BinaryPassedOver),
                 {std::to_string(totals.BinaryPassedOver)});
  }
  if (totals.FilesFailed > 0) {
    line += Fill(TrPlural(", %s could not be processed", ", %s could not be processed",
                          totals.FilesFailed),
                 {std::to_string(totals.FilesFailed)});
  }
  return line + ".\n";
}

void ReportOutputError(int error, int stopFd) {
  // Silence about EPIPE concerns the message alone: ExitStatusOf still gives 2 for any OutputError
  // other than 0.
  if (error == 0 || error == EPIPE) return;
  const std::string text = error == kWriteGivenUp
                               ? Tr("nobody read it; the list of paths stops short")
                               : std::strerror(error);
  WriteUnlessStopped(STDERR_FILENO,
                     "quillfen-cli: " + Fill(Tr("standard output: %s"), {text}) + "\n", stopFd);
}

int ExitStatusOf(const RunOutcome& outcome) {
  // The order ranks the results: a stop hides failures, and failures hide hits. With 5 files
  // listed and 1 failed the status is 2, or 130 if the run was also stopped.
  if (outcome.Stopped) return kExitStopped;
  if (outcome.Totals.FilesFailed > 0 || outcome.OutputError != 0) return kExitTrouble;
  return outcome.Totals.FilesListed > 0 ? kExitHits : kExitNoHits;
}

}  // namespace quillfen
