/*
 * Takes the first absolute path among XDG_STATE_HOME, HOME and the password entry, reading them
 * afresh on each call.
 */
#include "base/state_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quillfen {
namespace {
std::string WithSlash(std::string path) {
  // empty() is tested first because back() on an empty string is undefined.
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}
}  // namespace

// A relative XDG_STATE_HOME is invalid and ignored, as the base-directory rules say.
std::string StateDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return WithSlash(state) + "quillfen/";
  std::string home;
  // An empty or relative HOME falls through to the password database, like an unset one.
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
    home = variable;
  } else if (const passwd* entry = getpwuid(getuid());
             entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    // Copied, since getpwuid's storage may be overwritten by a later call.
    home = entry->pw_dir;
  } else {
    return {};
  }
  return WithSlash(home) + ".local/state/quillfen/";
}

}  // namespace quillfen
