// The inputs of one run, taken once when the run starts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/match/match_options.h"

namespace quillfen {

// One file of a replace of chosen occurrences, and what it was when its hits were read
// (RunSink::HitsEnded's FileHits): a file that is no longer that one is left alone.
struct ChosenFile {
  dev_t Device = 0;
  ino_t Inode = 0;
  std::uint64_t Size = 0;
  struct timespec Modified = {};
  // The numbers (HitLine::Occurrence) of the occurrences to replace, ascending.
  std::vector<std::uint64_t> Occurrences;
};

// By the path the sink named the file with (the directory's path followed by its name).
using ChosenOccurrences = std::unordered_map<std::string, ChosenFile>;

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
  // With OnlyFinding: each file is read to its end and what a replace would write into it
  // given as the hunks of a unified diff (RunSink::Hunk, then RunSink::HitsEnded) instead
  // of the file listed. Not with WithLines.
  bool Diff = false;
  // Wildcard patterns (the filter's language, a plain name allowed) of subdirectory names
  // not to enter, at any depth; the starting directory itself is never matched.
  std::vector<std::string> ExcludedDirectories;

  MatchOptions Match;
  // Inside a git working copy, the files and folders git ignores (and does not track) are
  // passed over without a word; outside one this changes nothing.
  bool RespectGitignore = false;
  // Files whose first FileHits::kBinaryProbe bytes hold a NUL byte are passed over,
  // counted in RunProgress::BinaryPassedOver. Without it they are searched and replaced
  // like any other, and a replace counts those it changed (RunProgress::BinaryChanged).
  bool SkipBinary = false;
  // When set, a replace rewrites only these files, each only if it is still what it was
  // when its hits were read, and in each only the chosen occurrences; every other file is
  // passed over without a word.
  std::shared_ptr<const ChosenOccurrences> Chosen;
};

}  // namespace quillfen
