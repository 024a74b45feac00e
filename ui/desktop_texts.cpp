#include "ui/desktop_texts.h"

#include "base/display_text.h"

namespace quillfen {

std::string EditorConfirmationText(const std::string& program, const std::string& settingsFile) {
  return "The editor " + DisplayText(program) + " is named by " + DisplayText(settingsFile) +
         ". Start it ?";
}

std::string MissingDefaultEditorText(const std::string& editor) {
  return "The editor " + DisplayText(editor) +
         " is not installed (it comes with xdg-utils): install xdg-utils, or choose an editor "
         "in Options.";
}

std::string NoFileManagerText(const std::string& folder) {
  return "No file manager is installed to show " + DisplayText(folder) + ".";
}

std::string NoFileManagerNorOpenerText(const std::string& folder, const std::string& opener) {
  return "No file manager is installed to show " + DisplayText(folder) + ", and " +
         DisplayText(opener) + " is not installed either (it comes with xdg-utils).";
}

}  // namespace quillfen
