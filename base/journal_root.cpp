/*
 * Appends "runs/" to the state folder; an empty one stays empty, never a relative "runs/".
 */
#include "base/journal_root.h"

#include "base/state_directory.h"

namespace quillfen {

std::string DefaultJournalRoot() {
  const std::string state = StateDirectory();
  return state.empty() ? std::string() : state + "runs/";
}

}  // namespace quillfen
