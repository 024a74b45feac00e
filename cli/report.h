// How quillfen-cli turns what happened into messages and an exit status.
#pragma once

#include <cstdint>
#include <string>

#include "cli/prompt.h"
#include "engine/run_sink.h"

namespace quillfen {

enum ExitStatus : int {
  kExitHits = 0,      // a file held the find text
  kExitNoHits = 1,    // no file did
  kExitTrouble = 2,   // refused input, an unconfirmed replacement, or a file that failed
  kExitStopped = 130  // Ctrl-C, SIGTERM or SIGHUP
};

// A refusal (or the failure to start) as the window shows it in a box: here the text
// alone, exactly, as one line on standard error.
void PrintRefusal(const std::string& text);

int ShowHelp();
int ShowVersion();
int ShowUsageError(const std::string& error);
// Says why a replacement (or, with `undo`, an undo) did not start and gives its status.
int ExplainUnconfirmed(Confirmation answer, bool undo = false);

struct RunOutcome {
  RunProgress Totals;
  bool OnlyFinding = false;
  bool Counting = false;          // --dry-run
  bool Lines = false;             // --lines
  std::uint64_t Occurrences = 0;  // counted by a dry run
  bool Stopped = false;           // by a signal
  int OutputError = 0;            // errno of a failed write to standard output, 0 if none
};

std::string SummaryLine(const RunOutcome& outcome);
// Reports a failed standard output (a closed pipe stays silent: its reader left); the
// line itself gives up as WriteUnlessStopped does.
void ReportOutputError(int error, int stopFd);
int ExitStatusOf(const RunOutcome& outcome);

}  // namespace quillfen
