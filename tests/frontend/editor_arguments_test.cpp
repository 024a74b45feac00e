// The editors known to take a line, and what every other one is given.
#include "frontend/editor_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillfen {
namespace {

struct Case {
  const char* Editor;
  const char* File;
  std::uint64_t Line;
  std::vector<std::string> Arguments;
};

TEST(EditorArgumentsTest, EachKnownEditorGetsTheLineItsOwnWay) {
  const Case kCases[] = {
      {"/usr/bin/vi", "/t/a.c", 12, {"+12", "/t/a.c"}},
      {"/usr/bin/vim", "/t/a.c", 1, {"+1", "/t/a.c"}},
      {"/usr/bin/gvim", "/t/a.c", 7, {"+7", "/t/a.c"}},
      {"/usr/local/bin/nvim", "/t/a.c", 7, {"+7", "/t/a.c"}},
      {"/bin/nano", "/t/a.c", 3, {"+3", "/t/a.c"}},
      {"/usr/bin/emacs", "/t/a.c", 3, {"+3", "/t/a.c"}},
      {"/usr/bin/gedit", "/t/a b.c", 40, {"+40", "/t/a b.c"}},
      {"/usr/bin/kate", "/t/a.c", 2, {"+2", "/t/a.c"}},
      {"/usr/bin/kwrite", "/t/a.c", 2, {"+2", "/t/a.c"}},
      {"/usr/bin/mousepad", "/t/a.c", 2, {"+2", "/t/a.c"}},
      {"/usr/bin/xed", "/t/a.c", 2, {"+2", "/t/a.c"}},
      {"/usr/bin/pluma", "/t/a.c", 2, {"+2", "/t/a.c"}},
      {"/usr/bin/geany", "/t/a.c", 18446744073709551615u, {"+18446744073709551615", "/t/a.c"}},
      {"/usr/bin/code", "/t/a.c", 9, {"--goto", "/t/a.c:9"}},
      {"/snap/bin/codium", "/t/a.c", 9, {"--goto", "/t/a.c:9"}},
      {"/opt/sublime/subl", "/t/a.c", 5, {"/t/a.c:5"}},
      // Known by the file name alone, relative or bare.
      {"vim", "/t/a.c", 4, {"+4", "/t/a.c"}},
      {"./bin/code", "/t/a.c", 4, {"--goto", "/t/a.c:4"}},
      // Any other editor, or a name that only resembles one, gets the file alone.
      {"/usr/bin/xdg-open", "/t/a.c", 4, {"/t/a.c"}},
      {"/usr/bin/vim.basic", "/t/a.c", 4, {"/t/a.c"}},
      {"/usr/bin/VIM", "/t/a.c", 4, {"/t/a.c"}},
      {"/usr/bin/vim/", "/t/a.c", 4, {"/t/a.c"}},
      {"/home/me/code-insiders", "/t/a.c", 4, {"/t/a.c"}},
      {"", "/t/a.c", 4, {"/t/a.c"}},
      // A name an editor would take for an option or a line is never given with one.
      {"/usr/bin/vim", "-R/a.c", 4, {"-R/a.c"}},
      {"/usr/bin/vim", "+5/a.c", 4, {"+5/a.c"}},
      {"/usr/bin/code", "-r/a.c", 4, {"-r/a.c"}},
      // No line known.
      {"/usr/bin/vim", "/t/a.c", 0, {"/t/a.c"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(EditorArguments(c.Editor, c.File, c.Line), c.Arguments)
        << "editor \"" << c.Editor << "\", file \"" << c.File << "\", line " << c.Line;
  }
}

}  // namespace
}  // namespace quillfen
