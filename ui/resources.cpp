#include "ui/resources.h"

namespace quillfen {

namespace {

using enum ControlKind;

// Template order is the tab order. Positions and sizes in dialog units.
constexpr ControlResource kMainDialogControls[] = {
    {kStartButtonId, PushButton, "&Start", 4, 90, 55, 14, kDefaultButton},
    {kNoId, StaticText, "&Find text", 4, 6, 44, 8, kStyleNone},
    {kFindEditId, Edit, "", 52, 4, 256, 12, kAutoHScroll},
    {kNoId, StaticText, "&Replace text", 4, 19, 44, 8, kStyleNone},
    {kReplaceEditId, Edit, "", 52, 17, 256, 12, kAutoHScroll},
    {kNoId, StaticText, "Starting &directory", 5, 41, 59, 8, kStyleNone},
    {kDirEditId, Edit, "", 64, 39, 224, 12, kAutoHScroll},
    {kBrowseButtonId, PushButton, "...", 292, 39, 16, 12, kStyleNone},
    {kNoId, StaticText, "F&ilter", 4, 54, 20, 8, kStyleNone},
    {kFilterComboId, ComboBox, "", 64, 52, 224, 94, kLowerCase | kVerticalScroll},
    {kExitButtonId, PushButton, "E&xit", 64, 90, 55, 14, kStyleNone},
    {kOptionsButtonId, PushButton, "&Options", 200, 90, 50, 14, kStyleNone},
    {kAboutButtonId, PushButton, "&About...", 256, 90, 52, 14, kStyleNone},
    // The list ends inside the frame drawn around it.
    {kResultListId, ListBox, "", 8, 112, 296, 65, kSorted | kNotifyDoubleClick | kVerticalScroll},
    {kNoId, EtchedLine, "", 4, 34, 304, 1, kStyleNone},
    {kNoId, EtchedLine, "", 4, 87, 304, 1, kStyleNone},
    {kNoId, EtchedFrame, "", 4, 108, 304, 73, kStyleNone},
    {kNoId, EtchedLine, "", 4, 69, 304, 1, kStyleNone},
    // Wider than on Windows: the desktop font needs the room.
    {kNoRecurseCheckId, CheckBox, "Don't &recurse directories", 4, 73, 104, 12, kStyleNone},
    {kOnlyFindCheckId, CheckBox, "&Only finding", 252, 73, 56, 12, kStyleNone},
};

constexpr ControlResource kAboutControls[] = {
    {kNoId, StaticText, "Quillfen v1.4d", 36, 5, 124, 8, kCentred},
    {kIdOk, PushButton, "&Ok", 116, 47, 43, 14, kCentred},
    {kNoId, StaticText, "Written by the Quillfen developers", 36, 15, 124, 8, kCentred},
    {kNoId, Icon, "", 4, 4, 23, 21, kStyleNone},
    {kNoId, StaticText, "Comments to quillfen@example.org", 28, 30, 132, 8, kCentred},
};

constexpr ControlResource kOptionsControls[] = {
    {kOptionsOkButtonId, PushButton, "&Ok", 4, 103, 50, 14, kCentred},
    {kNoId, StaticText, "Editor &location", 4, 6, 48, 8, kStyleNone},
    {kEditorEditId, Edit, "", 56, 4, 164, 12, kStyleNone},
    {kEditorBrowseButtonId, PushButton, "...", 224, 4, 14, 12, kCentred},
    {kFilterEditId, Edit, "", 96, 22, 140, 12, kStyleNone},
    {kFilterListId, ListBox, "", 4, 22, 88, 81, kNotifyDoubleClick | kVerticalScroll},
    {kAddButtonId, PushButton, "&Add", 96, 39, 50, 14, kCentred},
    {kModifyButtonId, PushButton, "&Modify", 96, 56, 50, 14, kCentred},
    {kDeleteButtonId, PushButton, "&Delete", 96, 73, 50, 14, kCentred},
    {kOptionsCancelButtonId, PushButton, "&Cancel", 56, 103, 50, 14, kCentred},
};

// What a screen reader says for the controls whose label is not theirs or says nothing.
constexpr AccessibleName kMainDialogNames[] = {
    {kFindEditId, "Find text"},
    {kReplaceEditId, "Replace text"},
    {kDirEditId, "Starting directory"},
    {kBrowseButtonId, "Choose directory"},
    {kFilterComboId, "Filter"},
    {kResultListId, "Files with hits"},
};

constexpr AccessibleName kOptionsNames[] = {
    {kEditorEditId, "Editor location"},
    {kEditorBrowseButtonId, "Choose editor"},
    {kFilterEditId, "Filter pattern"},
    {kFilterListId, "Filter patterns"},
};

}  // namespace

const std::span<const AccessibleName> kMainDialogAccessibleNames = kMainDialogNames;
const std::span<const AccessibleName> kOptionsAccessibleNames = kOptionsNames;

const DialogResource kMainDialogResource = {
    kMainDialogId, "", 313, 185, kDialogPlain, kMainDialogControls,
};

const DialogResource kAboutDialogResource = {
    kAboutDialogId, "A propos...", 161, 64, kDialogCaption, kAboutControls,
};

const DialogResource kOptionsDialogResource = {
    kOptionsDialogId, "Options", 240, 121, kDialogCaption, kOptionsControls,
};

}  // namespace quillfen
