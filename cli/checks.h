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

// The refusals, in the window's order: the find text, the filter, the directory. The
// command-line tool adds its own (a missing or superfluous REPLACE, --dry-run with
// --only-find, over-long texts) between the find text and the filter. The first refusal's text goes
// to `refusal`. On success `request` is complete and its StartDirectory ends with '/'. Nothing here
// touches the file system but reading the current directory's name.
bool BuildRunRequest(const CliOptions& options, std::string& refusal, RunRequest& request);

}  // namespace quillfen
