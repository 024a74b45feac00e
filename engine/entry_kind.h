// How the walk tells files from directories and from everything it passes over
// (internal to the engine).
#pragma once

#include "engine/directory_listing.h"

namespace quillfen {

// The kind of the entry `name` of the open directory `directoryFd`, from the listing's
// entry type `type` (a DT_ value); only DT_UNKNOWN costs an lstat. A link is Other,
// whatever it points to.
DirectoryListing::EntryKind EntryKindOf(unsigned char type, int directoryFd, const char* name);

}  // namespace quillfen
