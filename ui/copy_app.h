// The application: builds the main window.
#pragma once

#include <string>

#include "toolkit/application.h"

namespace quillfen {

inline constexpr const char* kApplicationName = "Quillfen v1.4d";
// The class of its windows for the window manager, as the desktop entry's
// StartupWMClass names it.
inline constexpr const char* kWindowClass = "Quillfen";

class TCopyApp : public TApplication {
 public:
  // `startDirectory` (absolute, ending with '/') goes into the starting directory in
  // place of the current one; empty: the current one.
  explicit TCopyApp(std::string startDirectory = {});
  ~TCopyApp() override;
  // Builds the main dialog (which loads the settings), then the frame around it.
  void InitMainWindow() override;

 private:
  std::string startDirectory_;
};

}  // namespace quillfen
