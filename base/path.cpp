/*
 * Stateless helpers that split, join, test and lower names as plain bytes.
 */
#include "base/path.h"

namespace quillfen {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Without the zero case, "/a" would yield an empty string instead of "/".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool IsDotOrDotDot(const char* name) {
  // Short-circuiting keeps reads within the string: name[2] is read only after name[1] proved to
  // be '.'.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void LowerAsciiInto(const char* name, std::string& out) {
  out.assign(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace quillfen
