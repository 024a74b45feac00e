/*
 * Turns the window program's arguments into one WindowCommandLine for main to act on, printing
 * nothing itself. ParseWindowCommandLine first sorts options from operands, then checks the single
 * operand allowed against the file system and passes it through AbsoluteDirectory. Help, version
 * and an unknown option end the parse where they stand, so the first of them decides: "--help
 * --bad" gives the help, "--bad --help" a refusal.
 */
#include "ui/command_line.h"

#include <sys/stat.h>


#include "frontend/translation.h"
namespace quillfen {

namespace {
// A directory that is itself no symbolic link (nor missing): "dir/.." is then its parent.
bool IsPlainDirectory(std::string path) {
  // With a final '/', lstat would follow a link.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

std::string AbsoluteDirectory(const std::string& path, const std::string& currentDirectory) {
  // An empty path gives the current directory; a doubled slash made by the join only yields an
  // empty part, which the loop drops.
  const std::string whole =
      !path.empty() && path.front() == '/' ? path : currentDirectory + "/" + path;
  std::string out = "/";
  std::size_t at = 0;
  while (at < whole.size()) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    if (part.empty() || part == ".") {
      // nothing: "a//b" and "a/./b" are "a/b"
    } else if (part == ".." && out == "/") {
      // the root's parent is the root
    } else if (part == ".." && IsPlainDirectory(out)) {
      // `out` starts and ends with '/', so the search has to skip that last slash: in "/a/b/" (5
      // characters) it runs back from index 3, finds index 2 and leaves "/a/".
      out.erase(out.rfind('/', out.size() - 2) + 1);  // "a/b/.." is "a" when b is no link
    } else {
      out += part + "/";
    }
    at = end + 1;
  }
  return out;
}

WindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& args,
                                         const std::string& currentDirectory) {
  WindowCommandLine line;
  auto refuse = [&line](std::string message) {
    line.What = WindowCommandLine::Action::Refuse;
    line.Message = "quillfen: " + Fill(Tr("%s (see quillfen --help)"), {message});
    return line;
  };
  std::vector<std::string> operands;
  bool optionsEnd = false;
  for (const std::string& arg : args) {
    // A lone "-" and an empty argument count as operands, as does everything after "--".
    if (optionsEnd || arg.size() < 2 || arg.front() != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "-h" || arg == "--help") {
      line.What = WindowCommandLine::Action::Help;
      return line;
    } else if (arg == "-V" || arg == "--version") {
      line.What = WindowCommandLine::Action::Version;
      return line;
    } else {
      return refuse(Fill(Tr("unknown option '%s'"), {arg}));
    }
  }
  if (operands.size() > 1)
    return refuse(
        Fill(Tr("one starting directory at most, not %s"), {std::to_string(operands.size())}));
  if (operands.empty()) return line;
  struct stat info {};
  // stat resolves a relative name from the process's own directory, so `currentDirectory` must be
  // that one, or the name checked and the path stored would differ.
  if (operands[0].empty() || stat(operands[0].c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return refuse(Fill(Tr("'%s' is not a directory"), {operands[0]}));
  }
  line.StartDirectory = AbsoluteDirectory(operands[0], currentDirectory);
  return line;
}

const char* WindowUsageText() {
  return Tr("Usage: quillfen [DIR]\n"
         "Open the Quillfen window, to find a text in the files of a directory tree and\n"
         "replace it, starting in DIR (default: the current directory).\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n"
         "\n"
         "The window needs a display; in a terminal, use quillfen-cli.\n"
         "\n"
         "Exit status: 0 when the window was closed, 1 without a display, 2 on a wrong\n"
         "command line.\n");
}

}  // namespace quillfen
