// The application: builds the main window.
#pragma once

#include "toolkit/application.h"

namespace quillfen {

inline constexpr const char* kApplicationName = "Quillfen v1.4d";

class TCopyApp : public TApplication {
 public:
  TCopyApp();
  ~TCopyApp() override;
  // Builds the main dialog (which loads the settings), then the frame around it.
  void InitMainWindow() override;
};

}  // namespace quillfen
