#include "cli/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quillfen {
namespace {

// More workers than this only add threads that wait for the disk.
constexpr unsigned long kMaxJobs = 1024;

const option kLongOptions[] = {
    {"directory", required_argument, nullptr, 'd'},
    {"filter", required_argument, nullptr, 'f'},
    {"no-recurse", no_argument, nullptr, 'n'},
    {"only-find", no_argument, nullptr, 'o'},
    {"yes", no_argument, nullptr, 'y'},
    {"null", no_argument, nullptr, '0'},
    {"quiet", no_argument, nullptr, 'q'},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

bool ReadJobs(const char* text, unsigned& jobs) {
  if (*text < '0' || *text > '9') return false;  // strtoul would take "-1" and " 2"
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value > kMaxJobs) return false;
  jobs = static_cast<unsigned>(value);
  return true;
}

}  // namespace

ParseOutcome ParseCommandLine(int argc, char** argv, CliOptions& options, std::string& error) {
  // getopt names the program by argv[0] in its own messages; give it the plain name
  // whatever path the program was started by.
  std::vector<char*> args(argv, argv + argc);
  static char programName[] = "quillfen-cli";
  if (args.empty()) args.push_back(programName);
  args[0] = programName;
  args.push_back(nullptr);

  optind = 0;  // a full restart of getopt, so that the parser can be used more than once
  opterr = 1;
  const int count = static_cast<int>(args.size()) - 1;
  int c;
  while ((c = getopt_long(count, args.data(), "d:f:noy0qj:hV", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'd':
        options.Directory = optarg;
        options.DirectoryGiven = true;
        break;
      case 'f':
        options.Filter = optarg;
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
          error = std::string("invalid number of jobs '") + optarg + "' (1 to " +
                  std::to_string(kMaxJobs) + ")";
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
    error = std::string("too many operands, starting with '") + args[optind + 2] + "'";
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
  return "Usage: quillfen-cli [OPTION]... FIND [REPLACE]\n"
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
         "  -y, --yes             replace without asking for confirmation\n"
         "  -0, --null            end each listed path with a NUL byte, not a newline\n"
         "  -q, --quiet           no progress line and no summary\n"
         "  -j, --jobs=N          process N files at once (default: one per processor;\n"
         "                        -j 1 walks the tree in exactly the window's order)\n"
         "  -h, --help            show this help and exit\n"
         "  -V, --version         show the version and exit\n"
         "\n"
         "Without --yes a replacement is confirmed on the terminal; with no terminal to\n"
         "ask, it is refused. Files without FIND are never written; a changed file is\n"
         "written to a new file, flushed to disk and renamed over the old one.\n"
         "\n"
         "Exit status: 0 if a file held FIND, 1 if none did, 2 on refused input or if a\n"
         "file could not be processed, 130 if stopped by Ctrl-C (or SIGTERM).\n";
}

}  // namespace quillfen
