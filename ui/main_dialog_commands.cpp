// The main dialog's small commands: the About box, the directory chooser, the options
// dialog and the editor start.
#include <optional>
#include <string>

#include "base/process.h"
#include "toolkit/services.h"
#include "ui/about_box.h"
#include "ui/main_dialog.h"
#include "ui/options_dialog.h"

namespace quillfen {

void TDiag::ShowAbout() {
  TDialog about(this, kAboutDialogResource);
  about.Execute();
}

// The process follows the chooser, so that the next one opens where this one ended and
// a relative directory typed later means what the user last saw.
void TDiag::ChooseDirectory() {
  const std::optional<std::string> chosen = ChooseDirectoryBox(this, GetCurrentDirectory());
  if (!chosen || chosen->empty()) return;
  std::string directory = *chosen;
  if (directory.back() != '/') directory += '/';
  SetCurrentDirectory(*chosen);
  DirEdit->SetText(directory);
}

void TDiag::ShowOptions() {
  TPerso options(this);
  options.Execute();  // whatever Ok applies is applied before it closes
}

// Runs during a run too: a listed file is complete before it is listed. The whole path
// is passed on, however long: a cut path could name another file. The list gives back
// the bytes it was given, also for a name that is not UTF-8. An empty entry names no file.
void TDiag::OpenInEditor() {
  if (EditorPath.empty()) return;
  const int index = ResultList->GetSelIndex();
  if (index < 0) return;
  const std::string path = ResultList->GetString(index);
  if (path.empty()) return;
  (void)LaunchProgram(EditorPath, path);
}

}  // namespace quillfen
