// The editors the user allowed to start although a settings file from a place they did
// not choose names them (see Settings::FromOutsidePlace): each is remembered for that
// file and that program, so that the question comes once.
#pragma once

#include <string>

namespace quillfen {

// The list's file: "trusted-editors" in the state folder, beside the undo journal
// ("" when there is no state folder).
std::string DefaultEditorTrustFile();

// Whether the user allowed `program` from the settings file `settingsFile`. A file
// that cannot be read allows nothing.
bool IsEditorAllowed(const std::string& settingsFile, const std::string& program,
                     const std::string& trustFile = DefaultEditorTrustFile());

// Adds the pair to the list (atomically: a new list replaces the old one whole; the
// folders are made, private to the user, as needed). False when it could not be
// written: the question then comes again next time.
bool AllowEditor(const std::string& settingsFile, const std::string& program,
                 const std::string& trustFile = DefaultEditorTrustFile());

}  // namespace quillfen
