// The main dialog's small commands: the About box, the directory chooser, the options
// dialog and the editor start. These first versions do the least that works; the full
// dialogs replace them.
#include <optional>
#include <string>

#include "toolkit/process.h"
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
  if (EditorPath.empty()) return;
  const int index = ResultList->GetSelIndex();
  if (index < 0) return;
  // Whether the editor started is not looked at.
  (void)LaunchProgram(EditorPath, ResultList->GetString(index, 2048));
}

}  // namespace quillfen
