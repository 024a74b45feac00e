// The application object: owns the main window and runs the event loop.
#pragma once

#include <memory>
#include <string>

namespace quillfen {

class TFrameWindow;

// Whether a window can be shown at all: a display is named (DISPLAY or WAYLAND_DISPLAY)
// and opens. Asked before the window system starts, which on a failure would only
// complain and stop.
bool CanOpenDisplay();

// The window system's translations, in the language the environment asks for (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG): wxWidgets' own texts, and the catalog `domain`
// (`catalogDirectory`/LANG/LC_MESSAGES/`domain`.mo) that the texts of dialog resources
// and the choosers' titles are looked up in. Call once the window system has started;
// without a catalog for the language every text stays as it is written.
void StartWindowTranslations(const std::string& catalogDirectory, const std::string& domain);

class TApplication {
 public:
  // `windowClass` is the class the window manager knows the program's windows by
  // (WM_CLASS, which a desktop entry's StartupWMClass names); empty: the name.
  explicit TApplication(std::string name, std::string windowClass = {});
  virtual ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& WindowClass() const { return windowClass_.empty() ? name_ : windowClass_; }

  // Builds the main window; SetMainWindow hands it over.
  virtual void InitMainWindow() = 0;
  void SetMainWindow(std::unique_ptr<TFrameWindow> frame);
  TFrameWindow* MainWindow() const { return mainWindow_.get(); }

  // Starts the window system, runs InitMainWindow, creates and shows the main window and
  // runs the event loop until the main window is destroyed. The exit status.
  int Run(int argc, char** argv);

  // For a program whose window system is already started (tests): InitMainWindow, then
  // create and show the main window, without running a loop.
  void Start();

  // Run starts the window system's translations with this catalog (see
  // StartWindowTranslations) before InitMainWindow.
  void UseCatalog(std::string directory, std::string domain);

 private:
  friend class ProgramApp;
  std::string name_;
  std::string catalogDirectory_;
  std::string catalogDomain_;
  std::string windowClass_;
  std::unique_ptr<TFrameWindow> mainWindow_;
};

}  // namespace quillfen
