// How quillfen-cli prints the diff of a replace (--diff, --interactive): git's labels,
// `diff -u`'s hunks, and on a terminal the colours and escapes of the other rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/run_sink.h"

namespace quillfen {

// The path of `path` from the starting directory `start` (which ends with '/').
std::string RelativePath(const std::string& path, const std::string& start);

// "--- a/REL" and "+++ b/REL", each with its LF.
std::string DiffLabels(const std::string& relative, bool escape, bool color);

// The hunk's header ("@@ -a,b +c,d @@") and lines, as `diff -u` prints them. With
// `escape` each line's bytes go through TerminalSafe; with `color` the header is cyan,
// removed lines red and added lines green, and where as many lines are added as were
// removed, the bytes by which each differs from its counterpart are shown inverted.
std::string HunkText(const DiffHunk& hunk, bool escape, bool color);

// "Binary file REL would change (N occurrences)" with its LF.
std::string BinaryDiffLine(const std::string& relative, std::uint64_t occurrences, bool escape,
                           bool color);

}  // namespace quillfen
