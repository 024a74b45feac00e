// The About box: the program's name and version, its icon, a credit and a contact line.
#pragma once

#include "toolkit/resource.h"

namespace quillfen {

// Resource 2001. A plain dialog runs it: "&Ok" is IDOK, so Enter and Escape close it too.
extern const DialogResource kAboutDialogResource;

}  // namespace quillfen
