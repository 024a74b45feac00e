// How quillfen-cli turns what happened into messages and an exit status.
#pragma once

#include <string>

#include "cli/prompt.h"
#include "engine/run_sink.h"
#include "filters/message_box.h"

namespace quillfen {

enum ExitStatus : int {
  kExitHits = 0,      // a file held the find text
  kExitNoHits = 1,    // no file did
  kExitTrouble = 2,   // refused input, an unconfirmed replacement, or a file that failed
  kExitStopped = 130  // Ctrl-C, SIGTERM or SIGHUP
};

// The refusals' boxes of the window, as lines on standard error: the text alone, exactly.
class StandardErrorBox : public MessageBoxOwner {
 public:
  int MessageBox(std::string_view text, std::string_view caption, unsigned style) override;
};

int ShowHelp();
int ShowVersion();
int ShowUsageError(const std::string& error);
// Says why a replacement did not start and gives its status.
int ExplainUnconfirmed(Confirmation answer);

struct RunOutcome {
  RunProgress Totals;
  bool OnlyFinding = false;
  bool Stopped = false;  // by a signal
  int OutputError = 0;   // errno of a failed write to standard output, 0 if none
};

std::string SummaryLine(const RunOutcome& outcome);
// Reports a failed standard output (a closed pipe stays silent: its reader left).
void ReportOutputError(int error);
int ExitStatusOf(const RunOutcome& outcome);

}  // namespace quillfen
