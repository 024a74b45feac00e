// Everything about a command line that can be refused before a file is touched.
#pragma once

#include <string>

#include "cli/options.h"
#include "engine/run_request.h"

namespace quillfen {

// The longest texts a run takes: the window's fields hold no more. A longer text is
// refused rather than cut, since a cut find text would change other files than asked.
inline constexpr std::size_t kMaxTextBytes = 2046;
inline constexpr std::size_t kMaxFilterBytes = 254;

// The run a command line asks for, as the window's fields would give it: the directory
// as given (the current one without -d), the filter possibly empty. The run session
// (frontend/run_session.h) checks it. Nothing here touches the file system but reading
// the current directory's name.
RunRequest RequestOf(const CliOptions& options);

// What only the command line can get wrong, which the run session checks between the
// find text and the filter: a missing or superfluous REPLACE, --dry-run with
// --only-find, over-long texts. Empty when there is nothing to refuse.
std::string CommandLineRefusal(const CliOptions& options);

}  // namespace quillfen
