// The command line of quillfen-cli, read into plain data before anything else happens.
#pragma once

#include <string>
#include <vector>

namespace quillfen {

struct CliOptions {
  std::string FindText;
  std::string ReplaceText;
  bool FindGiven = false;     // a FIND operand was given (it may still be empty)
  bool ReplaceGiven = false;  // a REPLACE operand was given ('' deletes the occurrences)
  std::string Directory;      // as typed; empty when -d was not given
  bool DirectoryGiven = false;
  std::string Filter;  // as typed; empty means "*"
  bool NoRecurse = false;
  bool OnlyFinding = false;
  bool DryRun = false;         // list each file a replace would change, with its count
  bool Lines = false;          // --lines: every occurrence with its line, find-only
  bool Diff = false;           // --diff: what a replace would change, as a unified diff
  bool Interactive = false;    // -I: a replace of the hunks chosen one by one
  enum class ColorWhen { Auto, Always, Never };
  ColorWhen Color = ColorWhen::Auto;  // --color: auto colours only on a terminal
  bool Yes = false;            // replace without asking
  bool NulTerminated = false;  // end each listed path with '\0' instead of '\n'
  bool Quiet = false;          // no progress line, no summary
  unsigned Jobs = 0;           // files processed at once; 0: DefaultJobs()
  // --exclude-dir patterns, as typed, each checked: subdirectory names not to enter.
  std::vector<std::string> ExcludedDirectories;
  bool Gitignore = false;   // --gitignore: what git ignores is passed over
  bool SkipBinary = false;  // --skip-binary: files with a NUL byte near their start too
  bool FilterGiven = false;
  bool Undo = false;   // --undo: take back the most recent run, or UndoId
  std::string UndoId;  // --undo=ID
  bool UndoIdGiven = false;
  bool ListRuns = false;  // --runs
  bool IgnoreCase = false;    // -i, --ignore-case
  bool PreserveCase = false;  // --preserve-case (ignores case too)
  bool WholeWords = false;    // -w, --word-regexp
  bool Regex = false;         // -E, --regex (-F takes it back)
};

enum class ParseOutcome {
  Run,      // the options are complete; go on with the checks
  Help,     // --help: the usage text goes to standard output, status 0
  Version,  // --version
  Invalid,  // a syntax error, already described in `error`
};

// Reads argv in the GNU way: options and operands in any order, "--" ends the options,
// long options may be abbreviated. Only the syntax is judged here; what the texts mean is
// checked later, in the same order as the window's Start command.
ParseOutcome ParseCommandLine(int argc, char** argv, CliOptions& options, std::string& error);

// The text of --help.
const char* UsageText();

}  // namespace quillfen
