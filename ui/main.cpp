// The window program. It reads no command line of its own.
#include <csignal>

#include "ui/copy_app.h"

int main(int argc, char** argv) {
  // Under a file size limit a write past it then fails with EFBIG: that file's rewrite
  // fails, its work file is removed and the end-of-run box names it, instead of a death
  // that leaves the work file behind. Programs started from the window get the default
  // back (see LaunchProgram).
  std::signal(SIGXFSZ, SIG_IGN);
  quillfen::TCopyApp app;
  return app.Run(argc, argv);
}
