// The check every filter text passes before a run uses it or the filter list stores it,
// as the window presents it.
#pragma once

#include "toolkit/message_box.h"

namespace quillfen {

// True when `text` (at most 254 bytes, NUL-terminated) holds a wildcard and is well
// formed. Otherwise shows the refusal in a box owned by `owner` (caption "Error", OK,
// warning icon), waits for it to close, and returns false.
bool CheckFilterText(const char* text, MessageBoxOwner& owner);

}  // namespace quillfen
