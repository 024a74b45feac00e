// How an editor is told to open a file at a line: the programs known to take a line,
// by the name of the program file, and what they are given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillfen {

// The arguments (after the program itself) that open `file` at `line` (from 1) in the
// editor `editorPath`. The editor is known by its file name alone, wherever it lies:
// vi, vim, gvim, nvim, nano, emacs, gedit, kate, kwrite, mousepad, xed, pluma and geany
// get "+LINE FILE"; code and codium "--goto FILE:LINE"; subl "FILE:LINE". Any other
// editor gets the file alone, as the result list gives it, and so does every editor
// for a file whose name begins with '-' or '+' (such a name would read as an option).
std::vector<std::string> EditorArguments(const std::string& editorPath, const std::string& file,
                                         std::uint64_t line);

}  // namespace quillfen
