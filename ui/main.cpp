// The window program. It reads no command line of its own.
#include "ui/copy_app.h"

int main(int argc, char** argv) {
  quillfen::TCopyApp app;
  return app.Run(argc, argv);
}
