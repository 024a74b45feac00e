/*
 * Lays out the program's four dialogs as constant tables. Each control array gives ids, kinds,
 * texts, positions, sizes and styles, and a dialog resource joins one array to a dialog id, a
 * caption, a size and window styles. Separate tables pair control ids with the names a screen
 * reader speaks. The arrays stay private to this file; other code reaches them through the spans
 * and resources at the end, which are declared extern in the header. Control ids need to be
 * distinct only within one dialog: 101 is the find field in the main dialog but the tree in the
 * review window.
 */
#include "ui/resources.h"

#include "base/translatable.h"

namespace quillfen {

namespace {

using enum ControlKind;

// The texts are message ids: the toolkit shows each in the person's language.

// Template order is the tab order. Positions and sizes in dialog units.
constexpr ControlResource kMainDialogControls[] = {
    {kStartButtonId, PushButton, TR_NOOP("&Start"), 4, 90, 55, 14, kDefaultButton},
    {kNoId, StaticText, TR_NOOP("&Find text"), 4, 6, 44, 8, kStyleNone},
    {kFindEditId, Edit, "", 52, 4, 256, 12, kAutoHScroll},
    {kNoId, StaticText, TR_NOOP("&Replace text"), 4, 19, 44, 8, kStyleNone},
    {kReplaceEditId, Edit, "", 52, 17, 256, 12, kAutoHScroll},
    {kNoId, StaticText, TR_NOOP("Starting &directory"), 5, 41, 59, 8, kStyleNone},
    {kDirEditId, Edit, "", 64, 39, 224, 12, kAutoHScroll},
    {kBrowseButtonId, PushButton, "...", 292, 39, 16, 12, kStyleNone},
    {kNoId, StaticText, TR_NOOP("F&ilter"), 4, 54, 20, 8, kStyleNone},
    {kFilterComboId, ComboBox, "", 64, 52, 224, 94, kLowerCase | kVerticalScroll},
    {kExitButtonId, PushButton, TR_NOOP("E&xit"), 64, 90, 55, 14, kStyleNone},
    {kOptionsButtonId, PushButton, TR_NOOP("&Options"), 200, 90, 50, 14, kStyleNone},
    {kAboutButtonId, PushButton, TR_NOOP("&About..."), 256, 90, 52, 14, kStyleNone},
    // The list ends inside the frame drawn around it.
    {kResultListId, ListBox, "", 8, 112, 296, 65, kSorted | kNotifyDoubleClick | kVerticalScroll},
    {kNoId, EtchedLine, "", 4, 34, 304, 1, kStyleNone},
    {kNoId, EtchedLine, "", 4, 87, 304, 1, kStyleNone},
    {kNoId, EtchedFrame, "", 4, 108, 304, 73, kStyleNone},
    {kNoId, EtchedLine, "", 4, 69, 304, 1, kStyleNone},
    // Wider than on Windows: the desktop font needs the room.
    {kNoRecurseCheckId, CheckBox, TR_NOOP("Don't &recurse directories"), 4, 73, 104, 12, kStyleNone},
    {kOnlyFindCheckId, CheckBox, TR_NOOP("&Only finding"), 252, 73, 56, 12, kStyleNone},
};

// The line with the program's name and version is not wrapped in TR_NOOP, so unlike the other
// texts here it is not marked for translation.
constexpr ControlResource kAboutControls[] = {
    {kNoId, StaticText, "Quillfen v1.4d", 36, 5, 124, 8, kCentred},
    {kIdOk, PushButton, TR_NOOP("&Ok"), 116, 47, 43, 14, kCentred},
    {kNoId, StaticText, TR_NOOP("Written by the Quillfen developers"), 36, 15, 124, 8, kCentred},
    {kNoId, Icon, "", 4, 4, 23, 21, kStyleNone},
    {kNoId, StaticText, TR_NOOP("Comments to quillfen@example.org"), 28, 30, 132, 8, kCentred},
};

// Ok has an id of its own, 108, instead of kIdOk, because Enter in a field arrives as kIdOk and is
// ignored here; giving the button kIdOk would let Enter in the pattern field close the dialog. The
// list is not kSorted, unlike the main dialog's result list, because the patterns are kept in the
// order the list shows them.
constexpr ControlResource kOptionsControls[] = {
    {kOptionsOkButtonId, PushButton, TR_NOOP("&Ok"), 4, 103, 50, 14, kCentred},
    {kNoId, StaticText, TR_NOOP("Editor &location"), 4, 6, 48, 8, kStyleNone},
    {kEditorEditId, Edit, "", 56, 4, 164, 12, kStyleNone},
    {kEditorBrowseButtonId, PushButton, "...", 224, 4, 14, 12, kCentred},
    {kFilterEditId, Edit, "", 96, 22, 140, 12, kStyleNone},
    {kFilterListId, ListBox, "", 4, 22, 88, 81, kNotifyDoubleClick | kVerticalScroll},
    {kAddButtonId, PushButton, TR_NOOP("&Add"), 96, 39, 50, 14, kCentred},
    {kModifyButtonId, PushButton, TR_NOOP("&Modify"), 96, 56, 50, 14, kCentred},
    {kDeleteButtonId, PushButton, TR_NOOP("&Delete"), 96, 73, 50, 14, kCentred},
    {kOptionsCancelButtonId, PushButton, TR_NOOP("&Cancel"), 56, 103, 50, 14, kCentred},
};

// The tree first, so that it has the focus when the window opens.
constexpr ControlResource kReviewControls[] = {
    {kReviewTreeId, TreeList, "", 4, 32, 452, 196, kStretchRight | kStretchBottom},
    {kMatchCaseCheckId, CheckBox, TR_NOOP("Match &case"), 4, 4, 148, 12, kStyleNone},
    {kWholeWordsCheckId, CheckBox, TR_NOOP("&Whole words"), 154, 4, 148, 12, kStyleNone},
    {kPreserveCaseCheckId, CheckBox, TR_NOOP("&Preserve case"), 304, 4, 148, 12, kStyleNone},
    {kRegexCheckId, CheckBox, TR_NOOP("Regular e&xpression"), 4, 17, 148, 12, kStyleNone},
    {kGitignoreCheckId, CheckBox, TR_NOOP("Respect .&gitignore"), 154, 17, 148, 12, kStyleNone},
    {kSkipBinaryCheckId, CheckBox, TR_NOOP("Skip &binary files"), 304, 17, 148, 12, kStyleNone},
    {kReplaceCheckedButtonId, PushButton, TR_NOOP("Replace c&hecked"), 4, 234, 90, 14, kFollowBottom},
    {kRefreshButtonId, PushButton, TR_NOOP("&Refresh"), 98, 234, 56, 14, kFollowBottom},
    {kReviewStopButtonId, PushButton, TR_NOOP("&Stop"), 158, 234, 56, 14, kFollowBottom},
    {kReviewStatusId, StaticText, "", 220, 237, 176, 10, kFollowBottom | kStretchRight},
    {kReviewCloseButtonId, PushButton, TR_NOOP("Cl&ose"), 400, 234, 56, 14, kFollowBottom | kFollowRight},
};

// What a screen reader says for the controls whose label is not theirs or says nothing
// (message ids too: the toolkit gives them in the person's language).
constexpr AccessibleName kMainDialogNames[] = {
    {kFindEditId, TR_NOOP("Find text")},         {kReplaceEditId, TR_NOOP("Replace text")},
    {kDirEditId, TR_NOOP("Starting directory")}, {kBrowseButtonId, TR_NOOP("Choose directory")},
    {kFilterComboId, TR_NOOP("Filter")},         {kResultListId, TR_NOOP("Files with hits")},
};

// The two fields and the list have no text of their own, and the browse button shows only "...".
// Add, Modify, Delete, Ok and Cancel are left out because their own texts name them.
constexpr AccessibleName kOptionsNames[] = {
    {kEditorEditId, TR_NOOP("Editor location")},
    {kEditorBrowseButtonId, TR_NOOP("Choose editor")},
    {kFilterEditId, TR_NOOP("Filter pattern")},
    {kFilterListId, TR_NOOP("Filter patterns")},
};

// The tree and the status line start with no text in the template; the check boxes and buttons
// already carry theirs.
constexpr AccessibleName kReviewNames[] = {
    {kReviewTreeId, TR_NOOP("Files and hits")},
    {kReviewStatusId, TR_NOOP("Review status")},
};

}  // namespace

// A span takes its length from the array, so a new row needs no count changed, and the arrays have
// static storage, so the view stays valid. The header's extern declarations must come first: a
// const at namespace scope would otherwise be local to this file and fail to link elsewhere.
const std::span<const AccessibleName> kReviewAccessibleNames = kReviewNames;
const std::span<const AccessibleName> kMainDialogAccessibleNames = kMainDialogNames;
const std::span<const AccessibleName> kOptionsAccessibleNames = kOptionsNames;

// The size leaves a small margin around the controls: the frame around the result list ends at 108
// + 73 = 181 of 185.
const DialogResource kMainDialogResource = {
    kMainDialogId, "", 313, 185, kDialogPlain, kMainDialogControls,
};

// The caption is a message id like the control texts, so rewording it also changes what the
// translations must match.
const DialogResource kAboutDialogResource = {
    kAboutDialogId, TR_NOOP("A propos..."), 161, 64, kDialogCaption, kAboutControls,
};

// The bottom buttons end at 103 + 14 = 117 of 121; a row added below them needs a taller dialog.
const DialogResource kOptionsDialogResource = {
    kOptionsDialogId, TR_NOOP("Options"), 240, 121, kDialogCaption, kOptionsControls,
};

// The only resizable dialog here, and the only one whose controls carry stretch and follow flags;
// a control added to it needs flags that suit its edge. At the template size the tree ends at 4 +
// 452 = 456 of 460, and the buttons at 234 + 14 = 248 of 252.
const DialogResource kReviewDialogResource = {
    kReviewDialogId, TR_NOOP("Review hits"), 460, 252,
    kDialogCaption | kDialogSystemMenu | kDialogResizable,
    kReviewControls,
};

}  // namespace quillfen
