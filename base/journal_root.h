// Where the undo journal lives. Here rather than in the journal itself because the walk
// needs it too (it never searches the journal's folder) and must not see the journal.
#pragma once

#include <string>

namespace quillfen {

// The journal's home: $XDG_STATE_HOME/quillfen/runs/, or ~/.local/state/quillfen/runs/
// when the variable is unset or not absolute (HOME, else the password database). Ends
// with '/'. Empty when no home can be found.
std::string DefaultJournalRoot();

}  // namespace quillfen
