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

// Whether this process has a controlling terminal to ask on.
bool HasTerminal();

// Writes `shown` (already escaped and coloured as it should show) on the terminal and
// reads one line of answer from it: its first letter, lowered, when it is one of
// `letters`; '?' for any other answer; '\0' at the end of the input or without a
// terminal; '\x03' once `running` is found cleared.
char AskLetter(const std::string& shown, const char* letters, const std::atomic<bool>& running);

}  // namespace quillfen
