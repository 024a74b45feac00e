/*
 * Builds each sentence by filling a translated pattern with paths. Every path goes through
 * DisplayText first, since a file name may hold bytes that are not UTF-8 and could not be shown as
 * they are.
 */
#include "ui/desktop_texts.h"

#include "base/display_text.h"
#include "frontend/translation.h"

namespace quillfen {

std::string EditorConfirmationText(const std::string& program, const std::string& settingsFile) {
  return Fill(Tr("The editor %s is named by %s. Start it ?"),
              {DisplayText(program), DisplayText(settingsFile)});
}

std::string MissingDefaultEditorText(const std::string& editor) {
  return Fill(Tr("The editor %s is not installed (it comes with xdg-utils): install xdg-utils, "
                 "or choose an editor in Options."),
              {DisplayText(editor)});
}

std::string NoFileManagerText(const std::string& folder) {
  return Fill(Tr("No file manager is installed to show %s."), {DisplayText(folder)});
}

std::string NoFileManagerNorOpenerText(const std::string& folder, const std::string& opener) {
  // The values stand in the order of the pattern's %s: the folder first, then the opener.
  return Fill(Tr("No file manager is installed to show %s, and %s is not installed either (it "
                 "comes with xdg-utils)."),
              {DisplayText(folder), DisplayText(opener)});
}

}  // namespace quillfen
