// Temporary directories and whole-file reads and writes for the tests of every folder.
// Failures are results, so that each folder's helpers decide how a test reports them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillfen::test_support {

// $TMPDIR when set and not empty, else /tmp; never with a final '/'.
std::string TemporaryBase();

// Makes a fresh directory `base`/`prefix`XXXXXX and returns its path (no final '/'), or
// an empty string when it cannot be made.
std::string MakeTemporaryDirectory(const std::string& base, const std::string& prefix);

// Removes `path` and everything below it, without following links. Goes by descriptors
// and gives directories their permissions back first, so that trees deeper than
// PATH_MAX and directories a test locked go too.
void RemoveTree(const std::string& path);

// Makes every missing directory above `path` (each with `mode`); `path` itself is not
// made. Directories that exist are left as they are.
void MakeParents(const std::string& path, mode_t mode = 0755);

// Writes all of `bytes` into `path` (created with `mode` less the umask when new, as an
// ordinary program creates a file; else truncated).
bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0666);
// The whole file into `bytes`; false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string& bytes);

bool Exists(const std::string& path);  // without following a link
// Names in `directory` other than "." and "..", sorted; false when it cannot be listed.
bool SortedNames(const std::string& directory, std::vector<std::string>& names);

}  // namespace quillfen::test_support
