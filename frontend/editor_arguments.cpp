/*
 * Builds the argument list that opens a file at a line, choosing its form by the last part of the
 * editor's path. When the line cannot be passed on, the result is the file alone, so the list is
 * never empty.
 */
#include "frontend/editor_arguments.h"

#include <array>
#include <string_view>

namespace quillfen {

namespace {

enum class LineStyle { PlusLineThenFile, GotoFileColonLine, FileColonLine };

struct KnownEditor {
  std::string_view Name;
  LineStyle Style;
};

// Names are compared whole and with case: "vim" is found, "Vim" or "vim.basic" is not and gets no
// line.
constexpr std::array kKnownEditors = {
    KnownEditor{"vi", LineStyle::PlusLineThenFile},
    KnownEditor{"vim", LineStyle::PlusLineThenFile},
    KnownEditor{"gvim", LineStyle::PlusLineThenFile},
    KnownEditor{"nvim", LineStyle::PlusLineThenFile},
    KnownEditor{"nano", LineStyle::PlusLineThenFile},
    KnownEditor{"emacs", LineStyle::PlusLineThenFile},
    KnownEditor{"gedit", LineStyle::PlusLineThenFile},
    KnownEditor{"kate", LineStyle::PlusLineThenFile},
    KnownEditor{"kwrite", LineStyle::PlusLineThenFile},
    KnownEditor{"mousepad", LineStyle::PlusLineThenFile},
    KnownEditor{"xed", LineStyle::PlusLineThenFile},
    KnownEditor{"pluma", LineStyle::PlusLineThenFile},
    KnownEditor{"geany", LineStyle::PlusLineThenFile},
    KnownEditor{"code", LineStyle::GotoFileColonLine},
    KnownEditor{"codium", LineStyle::GotoFileColonLine},
    KnownEditor{"subl", LineStyle::FileColonLine},
};

// A path without a slash is returned whole; one ending in a slash gives an empty name, which no
// table entry matches. The result points into `path` and must not outlive it.
std::string_view FileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> EditorArguments(const std::string& editorPath, const std::string& file,
                                         std::uint64_t line) {
  // The listed paths begin with the starting directory, which the user may have typed
  // relative: "-x/a.c" must not reach an editor as an option, nor "+3" as a line.
  if (line == 0 || file.empty() || file.front() == '-' || file.front() == '+') return {file};
  const std::string_view name = FileName(editorPath);
  const std::string number = std::to_string(line);
  // For "/usr/bin/code", "src/a.c" and 12 this returns "--goto" and "src/a.c:12" as two arguments;
  // a path with spaces stays one argument, without quotes.
  for (const KnownEditor& editor : kKnownEditors) {
    if (editor.Name != name) continue;
    switch (editor.Style) {
      case LineStyle::PlusLineThenFile:
        return {"+" + number, file};
      case LineStyle::GotoFileColonLine:
        return {"--goto", file + ":" + number};
      case LineStyle::FileColonLine:
        return {file + ":" + number};
    }
  }
  return {file};
}

}  // namespace quillfen
