// Small questions about paths and names, answered on the text alone (no file access).
#pragma once

#include <string>

namespace quillfen {

// The directory that holds the entry `path` names: everything before the last '/',
// without that '/'. "/" when the only '/' is the first byte, "." when there is no '/'
// at all (a bare name lives in the current directory). So the result never ends in '/'
// unless it is "/" itself, and DirectoryOf("/a/b/") is "/a/b" (the last '/' ends the
// name of an empty entry).
std::string DirectoryOf(const std::string& path);

// `name` inside `directory`, with exactly the '/' between them that is needed: none when
// `directory` is empty or already ends in '/'.
std::string JoinPath(const std::string& directory, const std::string& name);

// True for the directory entries "." and "..", which a walk of a tree never enters.
bool IsDotOrDotDot(const char* name);

// `name` into `out` with A to Z lowered and every other byte as it stands, whatever the
// locale: names are bytes, and a file filter or an excluded directory matches them
// without regard to the case of ASCII letters alone. `out` keeps its capacity, so a
// walk lowering one name after another allocates only for the longest.
void LowerAsciiInto(const char* name, std::string& out);

}  // namespace quillfen
