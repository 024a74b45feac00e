/*
 * Describes the About box purely as constant data: a file-local table of controls, and the dialog
 * resource that refers to it and is visible to other files.
 */
#include "ui/about_box.h"

#include "ui/resources.h"

namespace quillfen {
namespace {

// Only the button has an id of its own.
constexpr ControlResource kAboutControls[] = {
    {kNoId, ControlKind::StaticText, "Quillfen v1.4d", 36, 5, 124, 8, kCentred},
    {kIdOk, ControlKind::PushButton, "&Ok", 116, 47, 43, 14, kCentred},
    {kNoId, ControlKind::StaticText, "Written by the Quillfen developers", 36, 15, 124, 8,
     kCentred},
    {kNoId, ControlKind::Icon, "", 4, 4, 23, 21, kStyleNone},
    {kNoId, ControlKind::StaticText, "Comments to quillfen@example.org", 28, 30, 132, 8, kCentred},
};

}  // namespace

const DialogResource kAboutDialogResource = {
    kAboutDialogId, "A propos...", 161, 64, kDialogCaption, kAboutControls,
};

}  // namespace quillfen
