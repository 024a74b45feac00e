// What the window program makes of its command line: `quillfen [DIR]`, --help and
// --version, read before any window exists.
#pragma once

#include <string>
#include <vector>

#include "base/translatable.h"

namespace quillfen {

struct WindowCommandLine {
  enum class Action {
    Run,      // open the window, in StartDirectory when it is not empty
    Help,     // print UsageText on standard output, status 0
    Version,  // print the version on standard output, status 0
    Refuse,   // print Message (one line) on standard error, status 2
  };
  Action What = Action::Run;
  std::string StartDirectory;  // absolute, ending with '/'
  std::string Message;
};

// `args` without the program's name; a relative DIR is taken from `currentDirectory`.
// DIR must name a directory (a link to one will do).
WindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& args,
                                         const std::string& currentDirectory);

// `path` made absolute from `currentDirectory`, its "." parts and repeated slashes
// dropped, "dir/.." dropped where dir is a directory that is no link, and a final '/'
// added. Other ".." parts stay (after a link, ".." is not the lexical parent: the system
// resolves it as the user meant); links themselves are kept as the user named them.
std::string AbsoluteDirectory(const std::string& path, const std::string& currentDirectory);

const char* WindowUsageText();

// The line printed when there is no display to open a window on.
// A message id: shown through Tr.
inline constexpr const char* kNoDisplayText =
    TR_NOOP("quillfen: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset or "
       "cannot be opened); in a terminal, use quillfen-cli");

}  // namespace quillfen
