// The dialog resources of the program and the ids of their controls, all in one place.
#pragma once

#include <span>

#include "toolkit/resource.h"

namespace quillfen {

// Dialog resource ids.
enum DialogId : int {
  kMainDialogId = 2000,
  kAboutDialogId = 2001,
  kOptionsDialogId = 2003,
  kReviewDialogId = 2004,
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
// The names a screen reader gives the main dialog's controls (nothing of them shows).
extern const std::span<const AccessibleName> kMainDialogAccessibleNames;

// Resource 2001, the About box: the program's name and version, its icon, a credit and a
// contact line. A plain dialog runs it: "&Ok" is IDOK, so Enter and Escape close it too.
extern const DialogResource kAboutDialogResource;

// Controls of the options dialog (resource 2003).
enum OptionsDialogControl : int {
  kOptionsEnterId = kIdOk,  // Enter with no push button focused: ignored
  kOptionsCancelButtonId = kIdCancel,
  kEditorEditId = 101,
  kEditorBrowseButtonId = 102,
  kFilterListId = 103,
  kFilterEditId = 104,
  kAddButtonId = 105,
  kModifyButtonId = 106,
  kDeleteButtonId = 107,
  kOptionsOkButtonId = 108,
};

extern const DialogResource kOptionsDialogResource;
extern const std::span<const AccessibleName> kOptionsAccessibleNames;

// Controls of the review window (resource 2004).
enum ReviewDialogControl : int {
  kReviewEnterId = kIdOk,  // Enter outside the tree with no push button focused: ignored
  kReviewCloseButtonId = kIdCancel,
  kReviewTreeId = 101,
  kReplaceCheckedButtonId = 102,
  kRefreshButtonId = 103,
  kReviewStopButtonId = 104,
  kMatchCaseCheckId = 105,
  kWholeWordsCheckId = 106,
  kPreserveCaseCheckId = 107,
  kRegexCheckId = 108,
  kGitignoreCheckId = 109,
  kSkipBinaryCheckId = 110,
  kReviewStatusId = 111,
};

extern const DialogResource kReviewDialogResource;
extern const std::span<const AccessibleName> kReviewAccessibleNames;

}  // namespace quillfen
