// The paths a git index file holds, read by the engine itself (internal to the engine).
//
// --gitignore needs nothing of the index but which paths it tracks. libgit2 reads the
// whole of it (checking its hash over every byte, validating each path, filling a map),
// which on a large working copy takes tens of milliseconds; the paths alone take a few.
// Only the index forms that are plain to read are read here: versions 2 to 4 with the
// optional extensions (which say nothing of which paths are tracked, and are passed over).
// Anything else (a required extension such as a split or sparse index, an unknown
// version, a file whose structure does not hold together) is left to libgit2, which
// gives its own verdict.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

struct GitIndexPaths {
  std::string Storage;                  // what the views point into
  std::vector<std::string_view> Paths;  // bytewise sorted; a path in conflict once per stage
};

enum class GitIndexRead {
  Read,     // Paths holds the index's paths
  Absent,   // there is no index file: nothing is tracked (as git and libgit2 see it)
  NotRead,  // not read here, for any other reason: errno tells, when a call failed
};

// Reads the index file at `path` into `into` (emptied first).
GitIndexRead ReadGitIndexPaths(const std::string& path, GitIndexPaths& into);

// The same over the bytes of an index file in memory (`into.Storage` is set to them).
GitIndexRead ParseGitIndexPaths(std::string bytes, GitIndexPaths& into);

}  // namespace quillfen
