// The window program: `quillfen [DIR]`. The command line is read, and the display looked
// for, before the window system starts, so that a wrong use or a terminal without a
// display gets one clear line instead of the window system's own complaints.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/translation.h"
#include "frontend/texts.h"
#include "quillfen/version.h"
#include "toolkit/application.h"
#include "toolkit/services.h"
#include "ui/command_line.h"
#include "ui/copy_app.h"

int main(int argc, char** argv) {
  using quillfen::WindowCommandLine;
  const std::string catalogs = quillfen::CatalogDirectory();
  quillfen::StartTranslations(catalogs);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const WindowCommandLine line =
      quillfen::ParseWindowCommandLine(args, quillfen::GetCurrentDirectory());
  switch (line.What) {
    case WindowCommandLine::Action::Help:
      std::fputs(quillfen::WindowUsageText(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case WindowCommandLine::Action::Version:
      std::printf("quillfen %s\n%s", QUILLFEN_VERSION, quillfen::VersionNotice().c_str());
      return std::fflush(stdout) == 0 ? 0 : 2;
    case WindowCommandLine::Action::Refuse:
      std::fprintf(stderr, "%s\n", line.Message.c_str());
      return 2;
    case WindowCommandLine::Action::Run:
      break;
  }
  if (!quillfen::CanOpenDisplay()) {
    std::fprintf(stderr, "%s\n", quillfen::Tr(quillfen::kNoDisplayText));
    return 1;
  }
  // Under a file size limit a write past it then fails with EFBIG: that file's rewrite
  // fails, its work file is removed and the end-of-run box names it, instead of a death
  // that leaves the work file behind. Programs started from the window get the default
  // back (see LaunchProgram).
  std::signal(SIGXFSZ, SIG_IGN);
  quillfen::TCopyApp app(line.StartDirectory);
  app.UseCatalog(catalogs, quillfen::kTextDomain);
  // The window system sees no argument of ours: DIR is not one of its options.
  int systemArgc = argc > 0 ? 1 : 0;
  return app.Run(systemArgc, argv);
}
