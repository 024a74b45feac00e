#include "ui/copy_app.h"

#include <memory>

#include "toolkit/window.h"
#include "ui/icon_data.h"
#include "ui/main_dialog.h"

namespace quillfen {

TCopyApp::TCopyApp(std::string startDirectory)
    : TApplication(kApplicationName, kWindowClass), startDirectory_(std::move(startDirectory)) {}

TCopyApp::~TCopyApp() = default;

void TCopyApp::InitMainWindow() {
  // The settings are loaded here, by the dialog's construction, before any window exists.
  auto dialog = std::make_unique<TDiag>();
  dialog->StartDirectory = startDirectory_;
  const IconImage icons[] = {
      {kIconPng16, kIconPng16Size},
      {kIconPng32, kIconPng32Size},
      {kIconPng48, kIconPng48Size},
  };
  SetProgramIcon(icons);
  SetMainWindow(std::make_unique<TFrameWindow>(Name(), std::move(dialog)));
}

}  // namespace quillfen
