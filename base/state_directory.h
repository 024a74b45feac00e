// The user's state folder of Quillfen, where what the programs remember between runs is
// kept: the undo journal and the editors the user allowed to start.
#pragma once

#include <string>

namespace quillfen {

// "$XDG_STATE_HOME/quillfen/" when the variable holds an absolute path, else
// "~/.local/state/quillfen/" (HOME, else the password database); always with a final '/'.
// Empty when neither gives an absolute directory. Nothing is made or looked at on disk.
std::string StateDirectory();

}  // namespace quillfen
