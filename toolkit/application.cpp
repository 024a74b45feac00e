/*
 * Runs a program under wxWidgets, with a small wxApp subclass passing the library's start and exit
 * calls on to TApplication. Run gives that object to wxEntry, whose OnInit call sets the names,
 * loads translations and then has Start build and create the main window. UseCatalog therefore has
 * to be called before Run.
 */
#include "toolkit/application.h"

#include <cstdlib>

#include "toolkit/gtk.h"
#include "toolkit/services.h"
#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

namespace quillfen {

class ProgramApp : public wxApp {
 public:
  // Keeps only a reference, so the TApplication must outlive the event loop; Run ensures this by
  // returning after wxEntry.
  explicit ProgramApp(TApplication& owner) : owner_(owner) {}

  // The program reads no command line of its own, so wxApp's option parsing is skipped.
  bool OnInit() override {
    SetAppName(internal::ToWx(owner_.Name()));
    if (!owner_.catalogDomain_.empty()) {
      StartWindowTranslations(owner_.catalogDirectory_, owner_.catalogDomain_);
    }
    // The library gives each top-level window the display name as its WM_CLASS class.
    SetAppDisplayName(internal::ToWx(owner_.WindowClass()));
    owner_.Start();
    // False makes wxEntry give up before the event loop, which without a main window would have
    // nothing to end it.
    return owner_.MainWindow() != nullptr && owner_.MainWindow()->Handle() != nullptr;
  }

  int OnExit() override {
    // Done before the base class's exit work, while the toolkit is still running.
    ReleasePrimarySelection();
    return wxApp::OnExit();
  }

 private:
  TApplication& owner_;
};

void StartWindowTranslations(const std::string& catalogDirectory, const std::string& domain) {
  // wxWidgets owns the object once it is set.
  auto* translations = new wxTranslations;
  wxTranslations::Set(translations);
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix(internal::ToWx(catalogDirectory));
  // The path and language come before the catalogs, because adding a catalog looks for its file
  // right away.
  translations->SetLanguage(wxLANGUAGE_DEFAULT);
  (void)translations->AddStdCatalog();
  (void)translations->AddCatalog(internal::ToWx(domain));
}

bool CanOpenDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset.
  const bool hasX11 = x11 != nullptr && *x11 != '\0';
  const bool hasWayland = wayland != nullptr && *wayland != '\0';
  return (hasX11 || hasWayland) && gtk::OpenDisplay(hasX11, hasWayland);
}

TApplication::TApplication(std::string name, std::string windowClass)
    : name_(std::move(name)), windowClass_(std::move(windowClass)) {}

TApplication::~TApplication() = default;

void TApplication::UseCatalog(std::string directory, std::string domain) {
  catalogDirectory_ = std::move(directory);
  catalogDomain_ = std::move(domain);
}

void TApplication::SetMainWindow(std::unique_ptr<TFrameWindow> frame) {
  mainWindow_ = std::move(frame);
}

void TApplication::Start() {
  InitMainWindow();
  if (mainWindow_ != nullptr) mainWindow_->Create();
}

int TApplication::Run(int argc, char** argv) {
  // The library takes ownership of this object and deletes it during its cleanup.
  wxApp::SetInstance(new ProgramApp(*this));
  const int status = wxEntry(argc, argv);
  return status;
}

}  // namespace quillfen
