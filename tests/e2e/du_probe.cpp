// Prints where dialog units land in pixels on this display, the way the program's
// windows convert them: a frame's panel (the main dialog) and a modal dialog (the
// options dialog), in the desktop's default font. The session test uses it to put the
// mouse on a control without hard-coding pixel positions.
//
//   du_probe panel|dialog X Y [X Y ...]   prints one "px py" line per pair
#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0 ||
      (std::strcmp(argv[1], "panel") != 0 && std::strcmp(argv[1], "dialog") != 0)) {
    std::fprintf(stderr, "usage: du_probe panel|dialog X Y [X Y ...]\n");
    return 2;
  }
  wxApp::SetInstance(new wxApp);
  int wxArgc = 1;
  if (!wxEntryStart(wxArgc, argv)) {
    std::fprintf(stderr, "du_probe: cannot open the display\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  wxWindow* top = nullptr;
  wxWindow* window = nullptr;
  if (std::strcmp(argv[1], "panel") == 0) {
    top = new wxFrame(nullptr, wxID_ANY, "probe");
    window = new wxPanel(top, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  } else {
    top = window = new wxDialog(nullptr, wxID_ANY, "probe");
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    const wxPoint p = window->ConvertDialogToPixels(wxPoint(std::atoi(argv[i]), std::atoi(argv[i + 1])));
    std::printf("%d %d\n", p.x, p.y);
  }
  std::fflush(stdout);
  top->Destroy();
  wxEntryCleanup();
  return 0;
}
