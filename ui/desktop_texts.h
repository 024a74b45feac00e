// What the main window says when it hands a file or a folder to another program: the
// editor named by a settings file from another place, a missing opener, no file manager.
#pragma once

#include <string>

#include "base/translatable.h"

namespace quillfen {

// The texts below are in the person's language; the caption is a message id, shown
// through Tr.
inline constexpr const char* kEditorCaption = TR_NOOP("Editor");

// "The editor PROGRAM is named by FILE. Start it ?"
std::string EditorConfirmationText(const std::string& program, const std::string& settingsFile);

// The default editor /usr/bin/xdg-open is not there (xdg-utils is only recommended).
std::string MissingDefaultEditorText(const std::string& editor);

// No file manager answered, and the fallback would start Quillfen itself (the desktop's
// program for folders is our own desktop entry) or none at all.
std::string NoFileManagerText(const std::string& folder);

// No file manager answered, and the fallback `opener` is missing too.
std::string NoFileManagerNorOpenerText(const std::string& folder, const std::string& opener);

}  // namespace quillfen
