#include "base/journal_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/path.h"

namespace quillfen {

std::string DefaultJournalRoot() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return JoinPath(state, "quillfen/runs/");
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
    home = variable;
  } else if (const passwd* entry = getpwuid(getuid());
             entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    home = entry->pw_dir;
  } else {
    return {};
  }
  return JoinPath(home, ".local/state/quillfen/runs/");
}

}  // namespace quillfen
