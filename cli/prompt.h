// The confirmation of a replacement, asked on the controlling terminal.
#pragma once

#include <atomic>
#include <string>

namespace quillfen {

enum class Confirmation {
  Yes,
  No,          // any answer but y or yes (in any case), or the end of the input
  NoTerminal,  // the process has no controlling terminal to ask on
  Stopped,     // Ctrl-C (or SIGTERM) while waiting for the answer
};

// Shows the question and " [y/N] " on standard error (and on the terminal itself when
// standard error goes elsewhere) and reads one line of answer from /dev/tty. Returns
// Stopped as soon as `running` is found cleared.
Confirmation AskToReplace(const std::string& findText, const std::string& replaceText,
                          const std::atomic<bool>& running);
// The same with any question (" [y/N] " is added).
Confirmation Ask(const std::string& question, const std::atomic<bool>& running);

}  // namespace quillfen
