// The inputs of one run, taken once when the run starts.
#pragma once

#include <string>
#include <vector>

namespace quillfen {

struct RunRequest {
  std::string FindText;        // the bytes to look for, exactly; never empty
  std::string ReplaceText;     // written in place of each occurrence; empty deletes
  std::string StartDirectory;  // ends with '/'
  std::string FileFilter;      // wildcard pattern for file names; empty means "*"
  bool NoRecurse = false;      // subdirectories are not entered
  bool OnlyFinding = false;    // files are only read, never written
  // With OnlyFinding: each file is read to its end and reported with the number of
  // occurrences a replace would replace (RunSink::FileCounted) instead of listed.
  bool CountOnly = false;
  // With OnlyFinding: each file is read to its end and every occurrence given with its
  // line (RunSink::Hit, then RunSink::HitsEnded) instead of the file listed. Lines are
  // counted only in such a run, and in a file only from its first occurrence on.
  bool WithLines = false;
  // Wildcard patterns (the filter's language, a plain name allowed) of subdirectory names
  // not to enter, at any depth; the starting directory itself is never matched.
  std::vector<std::string> ExcludedDirectories;
};

}  // namespace quillfen
