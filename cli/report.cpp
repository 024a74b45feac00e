#include "cli/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/options.h"
#include "cli/output.h"
#include "frontend/texts.h"
#include "quillfen/version.h"

namespace quillfen {

void PrintRefusal(const std::string& text) {
  WriteAll(STDERR_FILENO, text + '\n');
}

int ShowHelp() {
  return WriteAll(STDOUT_FILENO, UsageText()) ? kExitHits : kExitTrouble;
}

int ShowVersion() {
  const std::string text =
      std::string("quillfen-cli (Quillfen) " QUILLFEN_VERSION "\n") + kVersionNotice;
  return WriteAll(STDOUT_FILENO, text) ? kExitHits : kExitTrouble;
}

int ShowUsageError(const std::string& error) {
  std::string text;
  if (!error.empty()) text = "quillfen-cli: " + error + "\n";
  text += "Try 'quillfen-cli --help' for more information.\n";
  WriteAll(STDERR_FILENO, text);
  return kExitTrouble;
}

int ExplainUnconfirmed(Confirmation answer, bool undo) {
  switch (answer) {
    case Confirmation::Yes:
      return kExitHits;
    case Confirmation::No:
      WriteAll(STDERR_FILENO, "quillfen-cli: not confirmed; nothing was changed.\n");
      return kExitTrouble;
    case Confirmation::NoTerminal:
      WriteAll(STDERR_FILENO, undo ? "quillfen-cli: no terminal to confirm the undo on; give "
                                     "--yes to undo without asking.\n"
                                   : "quillfen-cli: no terminal to confirm the replacement on; "
                                     "give --yes to replace without asking.\n");
      return kExitTrouble;
    case Confirmation::Stopped:
      WriteAll(STDERR_FILENO, "\n");  // past the unanswered question
      return kExitStopped;
  }
  return kExitTrouble;
}

std::string SummaryLine(const RunOutcome& outcome) {
  const RunProgress& totals = outcome.Totals;
  std::string what = outcome.OnlyFinding ? "with hits" : "changed";
  if (outcome.Counting) {
    what = "to change (" + std::to_string(outcome.Occurrences) +
           (outcome.Occurrences == 1 ? " occurrence)" : " occurrences)");
  }
  char text[256];
  std::snprintf(
      text, sizeof text, "quillfen-cli: %s%llu %s %s, %llu searched, %s read",
      outcome.Stopped ? "stopped: " : "", static_cast<unsigned long long>(totals.FilesListed),
      totals.FilesListed == 1 ? "file" : "files", what.c_str(),
      static_cast<unsigned long long>(totals.FilesSearched), HumanBytes(totals.BytesRead).c_str());
  std::string line = text;
  if (totals.FilesFailed > 0) {
    line += ", " + std::to_string(totals.FilesFailed) + " could not be processed";
  }
  return line + ".\n";
}

void ReportOutputError(int error, int stopFd) {
  if (error == 0 || error == EPIPE) return;
  const std::string text = error == kWriteGivenUp ? "nobody read it; the list of paths stops short"
                                                  : std::strerror(error);
  WriteUnlessStopped(STDERR_FILENO, "quillfen-cli: standard output: " + text + "\n", stopFd);
}

int ExitStatusOf(const RunOutcome& outcome) {
  if (outcome.Stopped) return kExitStopped;
  if (outcome.Totals.FilesFailed > 0 || outcome.OutputError != 0) return kExitTrouble;
  return outcome.Totals.FilesListed > 0 ? kExitHits : kExitNoHits;
}

}  // namespace quillfen
