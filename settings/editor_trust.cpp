#include "settings/editor_trust.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/path.h"
#include "base/state_directory.h"
#include "base/write_all.h"

namespace quillfen {
namespace {

// One line a pair: the settings file, a tab, the program. Both are paths of any bytes,
// so backslash, tab and newline are written as \\, \t and \n.
std::string Escape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string LineFor(const std::string& settingsFile, const std::string& program) {
  return Escape(settingsFile) + '\t' + Escape(program) + '\n';
}

// The file as the system resolves it, so that the same file reached through another
// path (a relative PATH entry, a link) is the same file; as given when it cannot be
// resolved.
std::string CanonicalFile(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // no list yet: nothing allowed, nothing lost
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return true;
}

void MakeDirectories(const std::string& directory) {
  struct stat status;
  if (directory.empty() || stat(directory.c_str(), &status) == 0) return;
  const std::string parent = DirectoryOf(directory);
  if (parent != directory) MakeDirectories(parent);
  mkdir(directory.c_str(), 0700);
}

}  // namespace

std::string DefaultEditorTrustFile() {
  const std::string state = StateDirectory();
  return state.empty() ? std::string() : state + "trusted-editors";
}

bool IsEditorAllowed(const std::string& settingsFile, const std::string& program,
                     const std::string& trustFile) {
  std::string list;
  if (trustFile.empty() || !ReadWhole(trustFile, list)) return false;
  const std::string line = LineFor(CanonicalFile(settingsFile), program);
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    end = end == std::string::npos ? list.size() : end + 1;
    if (list.compare(start, end - start, line) == 0) return true;
    start = end;
  }
  return false;
}

bool AllowEditor(const std::string& settingsFile, const std::string& program,
                 const std::string& trustFile) {
  if (trustFile.empty()) return false;
  if (IsEditorAllowed(settingsFile, program, trustFile)) return true;
  std::string list;
  if (!ReadWhole(trustFile, list)) return false;  // never written over what is unread
  if (!list.empty() && list.back() != '\n') list += '\n';
  list += LineFor(CanonicalFile(settingsFile), program);
  MakeDirectories(DirectoryOf(trustFile));
  const std::string temporary = trustFile + ".new";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, list) && fsync(fd) == 0;
  if (close(fd) != 0 || !written || rename(temporary.c_str(), trustFile.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace quillfen
