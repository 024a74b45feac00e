// The dialog resources of the program and the ids of their controls.
#pragma once

#include "toolkit/resource.h"

namespace quillfen {

// Dialog resource ids.
enum DialogId : int {
  kMainDialogId = 2000,
  kAboutDialogId = 2001,
  kChooserDialogId = 2002,
  kOptionsDialogId = 2003,
};

// Controls of the main dialog (resource 2000).
enum MainDialogControl : int {
  kExitButtonId = kIdOk,  // "E&xit" is the command IDOK
  kFindEditId = 101,
  kReplaceEditId = 102,
  kStartButtonId = 103,
  kDirEditId = 104,
  kResultListId = 105,
  kFilterComboId = 106,
  kOptionsButtonId = 107,
  kBrowseButtonId = 108,
  kAboutButtonId = 109,
  kNoRecurseCheckId = 110,
  kOnlyFindCheckId = 111,
};

extern const DialogResource kMainDialogResource;

}  // namespace quillfen
