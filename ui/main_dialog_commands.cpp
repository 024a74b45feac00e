// The main dialog's small commands: the About box, the directory chooser, the options
// dialog and the editor start. These first versions do the least that works; the full
// dialogs replace them.
#include <optional>
#include <string>

#include "toolkit/services.h"
#include "ui/main_dialog.h"

namespace quillfen {

void TDiag::ShowAbout() {
  // The About box comes with the other small dialogs.
}

void TDiag::ChooseDirectory() {
  std::optional<std::string> chosen = ChooseDirectoryBox(this, GetCurrentDirectory());
  if (!chosen) return;
  std::string directory = *chosen;
  if (directory.empty() || directory.back() != '/') directory += '/';
  SetCurrentDirectory(*chosen);
  DirEdit->SetText(directory);
}

void TDiag::ShowOptions() {
  // The options dialog comes with the other small dialogs.
}

void TDiag::OpenInEditor() {
  // Starting the editor comes with the other small dialogs.
}

}  // namespace quillfen
