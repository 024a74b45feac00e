/*
 * Turns parsed options into either a refusal text or a RunRequest. CommandLineRefusal tests limits
 * and combinations one after another and returns the message of the first that fails, while
 * RequestOf maps the options onto a request without testing them. The two calls share nothing, so
 * RequestOf also yields a request for options that would be refused; the refusal has to be asked
 * for before the run starts.
 */
#include "cli/checks.h"

#include <unistd.h>

#include <cstdlib>

#include "engine/match/matcher.h"
#include "frontend/texts.h"
#include "frontend/translation.h"

namespace quillfen {
namespace {

std::string CurrentDirectory() {
  char* path = getcwd(nullptr, 0);  // an empty text when the directory is gone
  std::string result = path ? path : "";
  // Given a null buffer and size 0, getcwd allocates the text itself, so it is freed here once
  // copied. After a failure path is null, and freeing null does nothing.
  std::free(path);
  return result;
}

}  // namespace

// Order decides which message the user sees when several tests fail. The size test stands before
// CheckPattern, so no pattern above kMaxTextBytes reaches it.
std::string CommandLineRefusal(const CliOptions& options) {
  const std::string filter = FilterOrAll(options.Filter);
  if (options.FindText.size() > kMaxTextBytes) {
    return "quillfen-cli: " +
           Fill(Tr("the find text is longer than %s bytes."), {std::to_string(kMaxTextBytes)});
  }
  if (options.PreserveCase && options.Regex) {
    return std::string("quillfen-cli: ") +
           Tr("--preserve-case and --regex cannot be used together.");
  }
  // An empty pattern is passed over here. PreserveCase need not be copied into match, as the test
  // above has already refused it together with Regex.
  if (options.Regex && !options.FindText.empty()) {
    MatchOptions match;
    match.Regex = true;
    match.IgnoreCase = options.IgnoreCase;
    match.WholeWords = options.WholeWords;
    const PatternFault fault = CheckPattern(options.FindText, match);
    if (fault.Bad) {
      return "quillfen-cli: " + Fill(Tr("invalid regular expression '%s': %s at offset %s"),
                                     {options.FindText, fault.Reason, std::to_string(fault.Offset)});
    }
  }
  if (options.DryRun && options.OnlyFinding) {
    return std::string("quillfen-cli: ") + Tr("--dry-run and --only-find cannot be used together.");
  }
  if (options.Diff &&
      (options.OnlyFinding || options.DryRun || options.Lines || options.NulTerminated)) {
    return std::string("quillfen-cli: ") +
           Tr("--diff cannot be used with --only-find, --dry-run, --lines or --null.");
  }
  // Diff is excluded although ChooseHunks itself runs a diff: it hands this function the user's
  // own options, where Diff is still unset.
  if (options.Interactive &&
      (options.OnlyFinding || options.DryRun || options.Lines || options.Diff || options.Yes)) {
    return std::string("quillfen-cli: ") +
           Tr("--interactive cannot be used with --only-find, --dry-run, --lines, --diff or "
              "--yes.");
  }
  if (options.Lines && options.DryRun) {
    return std::string("quillfen-cli: ") + Tr("--lines and --dry-run cannot be used together.");
  }
  if (options.Lines && options.ReplaceGiven) {
    return std::string("quillfen-cli: ") + Tr("--lines takes no REPLACE text.");
  }
  if (options.OnlyFinding && options.ReplaceGiven) {
    return std::string("quillfen-cli: ") + Tr("--only-find takes no REPLACE text.");
  }
  // ReplaceGiven is tested rather than an empty ReplaceText, since an explicit '' is a valid
  // request to delete. Diff and Interactive are not exempt, so both need a REPLACE.
  if (!options.OnlyFinding && !options.DryRun && !options.Lines && !options.ReplaceGiven) {
    return std::string("quillfen-cli: ") +
           Tr("give a REPLACE text ('' deletes the occurrences), or --only-find.");
  }
  // Bytes are counted, not characters: 2046 pass, 2047 are refused.
  if (options.ReplaceText.size() > kMaxTextBytes) {
    return "quillfen-cli: " +
           Fill(Tr("the replace text is longer than %s bytes."), {std::to_string(kMaxTextBytes)});
  }
  if (filter.size() > kMaxFilterBytes) {
    return "quillfen-cli: " +
           Fill(Tr("the filter is longer than %s bytes."), {std::to_string(kMaxFilterBytes)});
  }
  return std::string();
}

RunRequest RequestOf(const CliOptions& options) {
  RunRequest request;
  request.FindText = options.FindText;
  // A dry run reads like a run that only finds (nothing written, nothing asked); the
  // REPLACE it may take changes no count, since a replace never searches its own text.
  const bool onlyReading = options.OnlyFinding || options.DryRun || options.Lines || options.Diff;
  // The diff shows what REPLACE would write: it keeps the text it reads without writing.
  request.ReplaceText = onlyReading && !options.Diff ? std::string() : options.ReplaceText;
  request.StartDirectory = options.DirectoryGiven ? options.Directory : CurrentDirectory();
  request.FileFilter = options.Filter;
  request.NoRecurse = options.NoRecurse;
  request.OnlyFinding = onlyReading;
  request.CountOnly = options.DryRun;
  request.WithLines = options.Lines;
  request.Diff = options.Diff;
  request.ExcludedDirectories = options.ExcludedDirectories;
  request.RespectGitignore = options.Gitignore;
  request.SkipBinary = options.SkipBinary;
  // Preserving case implies ignoring it in the search, even when IgnoreCase was not given.
  request.Match.IgnoreCase = options.IgnoreCase || options.PreserveCase;
  request.Match.PreserveCase = options.PreserveCase;
  request.Match.WholeWords = options.WholeWords;
  request.Match.Regex = options.Regex;
  return request;
}

}  // namespace quillfen
