#include "cli/options.h"

#include <getopt.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/write_all.h"
#include "cli/output.h"
#include "filters/filter_check.h"
#include "frontend/translation.h"

namespace quillfen {
namespace {

// More workers than this only add threads that wait for the disk.
constexpr unsigned long kMaxJobs = 1024;
// The long options that abbreviations were first made for: an abbreviation of one of
// them keeps its meaning whatever option comes later.
constexpr std::string_view kOlderOptions[] = {"directory", "filter", "no-recurse", "only-find",
                                              "yes",       "null",   "quiet",      "jobs",
                                              "help",      "version"};

bool IsOlderOption(std::string_view name) {
  return std::find(std::begin(kOlderOptions), std::end(kOlderOptions), name) !=
         std::end(kOlderOptions);
}

constexpr int kDryRunOption = 256;  // long only
constexpr int kExcludeDir = 257;    // long only
constexpr int kUndoOption = 258;
constexpr int kRunsOption = 259;
constexpr int kLinesOption = 260;
constexpr int kColorOption = 261;
constexpr int kGitignoreOption = 262;
constexpr int kSkipBinaryOption = 263;
constexpr int kDiffOption = 264;
constexpr int kPreserveCaseOption = 265;
constexpr const char* kShortOptions = "d:f:noy0qj:hVFIiwE";

const option kLongOptions[] = {
    {"directory", required_argument, nullptr, 'd'},
    {"filter", required_argument, nullptr, 'f'},
    {"no-recurse", no_argument, nullptr, 'n'},
    {"only-find", no_argument, nullptr, 'o'},
    {"yes", no_argument, nullptr, 'y'},
    {"null", no_argument, nullptr, '0'},
    {"quiet", no_argument, nullptr, 'q'},
    {"jobs", required_argument, nullptr, 'j'},
    {"exclude-dir", required_argument, nullptr, kExcludeDir},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"dry-run", no_argument, nullptr, kDryRunOption},
    {"fixed-strings", no_argument, nullptr, 'F'},
    {"undo", optional_argument, nullptr, kUndoOption},
    {"runs", no_argument, nullptr, kRunsOption},
    {"lines", no_argument, nullptr, kLinesOption},
    {"color", required_argument, nullptr, kColorOption},
    {"gitignore", no_argument, nullptr, kGitignoreOption},
    {"skip-binary", no_argument, nullptr, kSkipBinaryOption},
    {"diff", no_argument, nullptr, kDiffOption},
    {"interactive", no_argument, nullptr, 'I'},
    {"ignore-case", no_argument, nullptr, 'i'},
    {"preserve-case", no_argument, nullptr, kPreserveCaseOption},
    {"word-regexp", no_argument, nullptr, 'w'},
    {"regex", no_argument, nullptr, 'E'},
    {nullptr, 0, nullptr, 0},
};

// The options that came later must not take an abbreviation away from an older one:
// "--d" and "--f" meant --directory and --filter before --dry-run and --fixed-strings
// existed, and still do. Returns the long name an abbreviation of `name` stands for
// when it abbreviates an older option and a later one too, else null.
const char* OlderOptionAbbreviated(std::string_view name) {
  if (name.empty()) return nullptr;
  const option* older = nullptr;
  bool later = false;
  for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
    if (std::string_view(entry->name) == name) return nullptr;  // exact: getopt decides
    if (!std::string_view(entry->name).starts_with(name)) continue;
    if (IsOlderOption(entry->name)) {
      if (older != nullptr) return nullptr;  // ambiguous among the older ones already
      older = entry;
    } else {
      later = true;
    }
  }
  return older != nullptr && later ? older->name : nullptr;
}

// The option getopt takes `name` for: an exact name, else the one it abbreviates; null
// when there is none or several.
const option* LongOptionNamed(std::string_view name) {
  const option* found = nullptr;
  for (const option* entry = kLongOptions; entry->name != nullptr; ++entry) {
    if (std::string_view(entry->name) == name) return entry;
    if (!std::string_view(entry->name).starts_with(name)) continue;
    if (found != nullptr) return nullptr;
    found = entry;
  }
  return found;
}

// Spells out such abbreviations in `args` (argv, without its final null), leaving
// option arguments and everything after "--" as they are. What takes an argument is
// read the way getopt reads it.
void SpellOutOlderAbbreviations(std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return;
    if (arg.starts_with("--")) {
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const char* full = OlderOptionAbbreviated(name);
      if (full != nullptr) args[i] = "--" + std::string(full) + arg.substr(2 + name.size());
      // "--directory DIR": the next argument is the option's, whatever it looks like.
      const option* taken = LongOptionNamed(full != nullptr ? full : name);
      if (equals == std::string::npos && taken != nullptr && taken->has_arg == required_argument) {
        ++i;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A cluster of short options: one that takes an argument takes the rest of the
      // cluster, or else the next argument.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const char* letter = std::strchr(kShortOptions, arg[k]);
        if (letter != nullptr && letter[1] == ':') {
          if (k + 1 == arg.size()) ++i;
          break;
        }
      }
    }
  }
}

bool ReadJobs(const char* text, unsigned& jobs) {
  if (*text < '0' || *text > '9') return false;  // strtoul would take "-1" and " 2"
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value > kMaxJobs) return false;
  jobs = static_cast<unsigned>(value);
  return true;
}

// The fault of an --exclude-dir pattern, or empty when it is sound. It is a name at any
// depth, so it holds no '/'; its wildcards are those of the file filter, whose check it
// passes, but a plain name is allowed too.
std::string ExcludeDirFault(const std::string& pattern) {
  if (pattern.empty()) return Tr("--exclude-dir needs a directory name or a wildcard pattern");
  if (pattern.find('/') != std::string::npos) {
    return Fill(Tr("invalid --exclude-dir '%s': it is matched against names, which hold no '/'"),
                {pattern});
  }
  const FilterFault fault = CheckFilter(pattern.c_str());
  if (fault != FilterFault::None && fault != FilterFault::NotAPattern) {
    return Fill(Tr("invalid --exclude-dir '%s': %s"), {pattern, Tr(FilterFaultText(fault))});
  }
  return {};
}

// getopt's own messages echo what was typed (an unknown option, an option given an
// argument it takes none of): on a terminal they are caught and shown escaped, as every
// other text of the user is, so that no byte of an option can drive the terminal. Caught
// in a memory file, which never blocks the way a pipe would on a long option.
class EscapedOptionMessages {
 public:
  EscapedOptionMessages() {
    if (!isatty(STDERR_FILENO)) return;
    catcher_ = memfd_create("quillfen-cli-options", MFD_CLOEXEC);
    saved_ = catcher_ >= 0 ? dup(STDERR_FILENO) : -1;
    if (saved_ < 0 || dup2(catcher_, STDERR_FILENO) < 0) Restore();
  }
  ~EscapedOptionMessages() {
    if (catcher_ < 0) return;
    Restore();
    std::string said;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t got = pread(catcher_, chunk, sizeof chunk, at);
      if (got <= 0) break;
      said.append(chunk, static_cast<std::size_t>(got));
      at += got;
    }
    close(catcher_);
    // Line by line, so that the line ends stay line ends.
    std::string shown;
    for (std::size_t from = 0; from < said.size();) {
      const std::size_t end = std::min(said.find('\n', from), said.size());
      shown += TerminalSafe(std::string_view(said).substr(from, end - from));
      if (end < said.size()) shown += '\n';
      from = end + 1;
    }
    WriteAll(STDERR_FILENO, shown);
  }
  EscapedOptionMessages(const EscapedOptionMessages&) = delete;
  EscapedOptionMessages& operator=(const EscapedOptionMessages&) = delete;

 private:
  void Restore() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    } else if (catcher_ >= 0) {
      close(catcher_);
      catcher_ = -1;
    }
  }
  int catcher_ = -1;
  int saved_ = -1;
};

}  // namespace

ParseOutcome ParseCommandLine(int argc, char** argv, CliOptions& options, std::string& error) {
  const EscapedOptionMessages escaped;
  // getopt names the program by argv[0] in its own messages; give it the plain name
  // whatever path the program was started by.
  std::vector<std::string> texts(argv, argv + argc);
  if (texts.empty()) texts.emplace_back();
  texts[0] = "quillfen-cli";
  SpellOutOlderAbbreviations(texts);
  std::vector<char*> args;
  for (std::string& text : texts) args.push_back(text.data());
  args.push_back(nullptr);

  optind = 0;  // a full restart of getopt, so that the parser can be used more than once
  opterr = 1;
  const int count = static_cast<int>(args.size()) - 1;
  int c;
  while ((c = getopt_long(count, args.data(), kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'd':
        options.Directory = optarg;
        options.DirectoryGiven = true;
        break;
      case 'f':
        options.Filter = optarg;
        options.FilterGiven = true;
        break;
      case 'n':
        options.NoRecurse = true;
        break;
      case 'o':
        options.OnlyFinding = true;
        break;
      case 'y':
        options.Yes = true;
        break;
      case '0':
        options.NulTerminated = true;
        break;
      case 'q':
        options.Quiet = true;
        break;
      case 'j':
        if (!ReadJobs(optarg, options.Jobs)) {
          error = Fill(Tr("invalid number of jobs '%s' (1 to %s)"),
                       {optarg, std::to_string(kMaxJobs)});
          return ParseOutcome::Invalid;
        }
        break;
      case kDryRunOption:
        options.DryRun = true;
        break;
      case 'F':
        options.Regex = false;
        break;
      case 'E':
        options.Regex = true;
        break;
      case 'i':
        options.IgnoreCase = true;
        break;
      case kPreserveCaseOption:
        options.PreserveCase = true;
        break;
      case 'w':
        options.WholeWords = true;
        break;
      case kExcludeDir:
        error = ExcludeDirFault(optarg);
        if (!error.empty()) return ParseOutcome::Invalid;
        options.ExcludedDirectories.emplace_back(optarg);
        break;
      case kUndoOption:
        options.Undo = true;
        if (optarg != nullptr) {
          options.UndoId = optarg;
          options.UndoIdGiven = true;
        }
        break;
      case kRunsOption:
        options.ListRuns = true;
        break;
      case kLinesOption:
        options.Lines = true;
        break;
      case kGitignoreOption:
        options.Gitignore = true;
        break;
      case kSkipBinaryOption:
        options.SkipBinary = true;
        break;
      case kDiffOption:
        options.Diff = true;
        break;
      case 'I':
        options.Interactive = true;
        break;
      case kColorOption:
        if (std::strcmp(optarg, "auto") == 0) {
          options.Color = CliOptions::ColorWhen::Auto;
        } else if (std::strcmp(optarg, "always") == 0) {
          options.Color = CliOptions::ColorWhen::Always;
        } else if (std::strcmp(optarg, "never") == 0) {
          options.Color = CliOptions::ColorWhen::Never;
        } else {
          error = Fill(Tr("invalid --color '%s' (auto, always or never)"), {optarg});
          return ParseOutcome::Invalid;
        }
        break;
      case 'h':
        return ParseOutcome::Help;
      case 'V':
        return ParseOutcome::Version;
      default:
        error.clear();  // getopt has already said what was wrong
        return ParseOutcome::Invalid;
    }
  }
  const int operands = count - optind;
  if (operands > 2) {
    error = Fill(Tr("too many operands, starting with '%s'"), {args[optind + 2]});
    return ParseOutcome::Invalid;
  }
  if (operands >= 1) {
    options.FindText = args[optind];
    options.FindGiven = true;
  }
  if (operands == 2) {
    options.ReplaceText = args[optind + 1];
    options.ReplaceGiven = true;
  }
  return ParseOutcome::Run;
}

const char* UsageText() {
  return Tr("Usage: quillfen-cli [OPTION]... FIND [REPLACE]\n"
         "  or:  quillfen-cli --undo[=ID] [-y] [-0] [-q]\n"
         "  or:  quillfen-cli --runs\n"
         "Find the text FIND in every file of a directory tree whose name matches a\n"
         "wildcard filter and, unless only finding, replace each occurrence by REPLACE\n"
         "(an empty REPLACE '' deletes the occurrences). The paths of the files that held\n"
         "FIND (when replacing: the files that were changed) are written to standard output.\n"
         "\n"
         "  -d, --directory=DIR   start in DIR (default: the current directory)\n"
         "  -f, --filter=PATTERN  process only files whose name matches PATTERN, letters\n"
         "                        A to Z in any case (default: \"*\")\n"
         "  -n, --no-recurse      do not enter subdirectories\n"
         "  -o, --only-find       only list the files that hold FIND; change nothing\n"
         "      --dry-run         list each file a replace would change as 'PATH: N', N\n"
         "                        the occurrences it would replace; change nothing and\n"
         "                        ask nothing (REPLACE may be given or left out)\n"
         "      --lines           list every occurrence as 'PATH:LINE:COLUMN:TEXT' (TEXT\n"
         "                        its line, cut around it when longer than 1,024 bytes;\n"
         "                        a binary file as 'PATH: binary file, N occurrences');\n"
         "                        change nothing (no REPLACE is given)\n"
         "      --diff            show what the replace would change as a unified diff\n"
         "                        (labels a/PATH and b/PATH, PATH from the starting\n"
         "                        directory, for git apply or patch -p1); change\n"
         "                        nothing and ask nothing\n"
         "  -I, --interactive     show each hunk of that diff on the terminal and ask:\n"
         "                        y (replace it), n (leave it), a (it and the rest of\n"
         "                        the file), d (none of the rest of the file), q (stop:\n"
         "                        nothing further); then replace only the hunks chosen\n"
         "      --color=WHEN      colour the --lines rows (path, line number, occurrence)\n"
         "                        and the --diff lines (removed red, added green, the\n"
         "                        changed bytes highlighted): auto (on a terminal),\n"
         "                        always or never\n"
         "  -i, --ignore-case     match FIND whatever its case (ASCII letters, and the\n"
         "                        Unicode case folding in UTF-8 text)\n"
         "      --preserve-case   ignore case, and write REPLACE in each occurrence's case\n"
         "                        form: all lower, all upper or capitalised (not with -E)\n"
         "  -w, --word-regexp     count an occurrence only where no letter, digit or '_'\n"
         "                        stands right before or after it\n"
         "  -E, --regex           FIND is a regular expression (PCRE2, as Perl's s///gm on\n"
         "                        each whole file); REPLACE may use $1, ${1}, ${name} and\n"
         "                        $$, everything else in it is literal\n"
         "  -F, --fixed-strings   FIND is a fixed string (the default; takes back -E)\n"
         "  -y, --yes             replace without asking for confirmation\n"
         "  -0, --null            end each listed path with a NUL byte, not a newline\n"
         "  -q, --quiet           no progress line and no summary\n"
         "  -j, --jobs=N          process N files at once (default: one per processor, at\n"
         "                        most 8; -j 1 walks the tree in its listing's order, one\n"
         "                        file after another)\n"
         "      --exclude-dir=GLOB\n"
         "                        do not enter subdirectories whose name matches GLOB (a\n"
         "                        plain name, or a wildcard pattern as for --filter), at\n"
         "                        any depth, never the starting directory; repeatable\n"
         "      --gitignore       inside a git working copy, pass over the files and\n"
         "                        folders git ignores (.gitignore files, .git/info/exclude,\n"
         "                        core.excludesFile) and does not track\n"
         "      --skip-binary     pass over binary files: those whose first 8,000 bytes\n"
         "                        hold a NUL byte\n"
         "      --undo[=ID]       take back the most recent replace run not yet undone\n"
         "                        (or the run ID): each file it changed that is still as\n"
         "                        the run left it gets its original back\n"
         "      --runs            list the runs kept for undoing, newest first\n"
         "  -h, --help            show this help and exit\n"
         "  -V, --version         show the version and exit\n"
         "\n"
         "Without --yes a replacement is confirmed on the terminal; with no terminal to\n"
         "ask, it is refused. Files without FIND are never written; a changed file is\n"
         "written to a new file, flushed to disk and renamed over the old one. The summary\n"
         "of a replacement says how many of the changed files were binary.\n"
         "Version-control records (.git, .hg, .svn, .bzr, _darcs, CVS) are never entered,\n"
         "and a starting directory inside one is refused.\n"
         "\n"
         "Every replacement keeps the originals of the files it changes in a journal\n"
         "under $XDG_STATE_HOME/quillfen/runs/ (default ~/.local/state/quillfen/runs/),\n"
         "so that --undo can take it back; when the journal cannot be written, a line\n"
         "says so before the question and the run cannot be undone.\n"
         "\n"
         "Exit status: 0 if a file held FIND (with --diff: would change), 1 if none did,\n"
         "2 on refused input or if a file could not be processed, 130 if stopped by\n"
         "Ctrl-C (or SIGTERM). With --undo: 0 if every file was restored, 1 if there was\n"
         "no run to undo (or that run was undone already), 2 if a file was left alone or\n"
         "could not be restored or the run cannot be undone now, 130 if stopped.\n"
         "--runs: 0.\n");
}

}  // namespace quillfen
