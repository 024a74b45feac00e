/*
 * Starts wxWidgets for a test program inside a temporary home directory, and takes both down
 * again. While it runs, FailingDialogHook and AssertHandler turn modal dialogs and failed library
 * assertions into text for Unexpected, which passes it to the handler in g_unexpected or drops it
 * when none is set. StartWindowSystemForTests has to run before windows are made, and
 * StopWindowSystemForTests after the last use of them.
 */
#include "toolkit/test_harness.h"

#include <stdlib.h>

#include <filesystem>

#include <wx/modalhook.h>

#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

namespace quillfen {

namespace {

std::string g_home;
std::function<void(const std::string&)> g_unexpected;

void Unexpected(const std::string& what) {
  if (g_unexpected) g_unexpected(what);
}

// Any real modal dialog in a test would wait for a person: report it and answer Cancel.
class FailingDialogHook : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    Unexpected("unexpected modal dialog \"" + dialog->GetTitle().utf8_string() + "\"");
    // Any value other than wxID_NONE keeps the dialog from being shown and becomes the result of
    // its ShowModal.
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

FailingDialogHook* g_hook = nullptr;

void AssertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
  Unexpected("wx assertion " + cond.utf8_string() + " (" + msg.utf8_string() + ") in " +
             func.utf8_string() + " at " + file.utf8_string() + ":" + std::to_string(line));
}

}  // namespace

std::function<void(TDialog&)>& internal::DialogExecuteHandler() {
  static std::function<void(TDialog&)> handler;
  return handler;
}

bool StartWindowSystemForTests(int& argc, char** argv) {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  char pattern[] = "/tmp/quillfen-test-home-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, which is why the pattern is a writable
  // array.
  if (mkdtemp(pattern) == nullptr) return false;
  g_home = pattern;
  namespace fs = std::filesystem;
  for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directory(g_home + "/" + sub);
  // The XDG rules require the runtime directory to be accessible to its owner alone.
  fs::permissions(g_home + "/runtime", fs::perms::owner_all);
  setenv("HOME", g_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_home + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (g_home + "/runtime").c_str(), 1);

  wxSetAssertHandler(AssertHandler);
  // Set before wxEntryStart, which would otherwise look for an application object of its own
  // making. The environment above must also be ready by then, since GTK reads it while starting.
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv)) return false;
  if (!wxTheApp->CallOnInit()) return false;
  g_hook = new FailingDialogHook;
  g_hook->Register();
  return true;
}

void StopWindowSystemForTests() {
  // The pointer is cleared so that a second call, or one after a failed start, skips this step.
  if (g_hook != nullptr) {
    g_hook->Unregister();
    delete g_hook;
    g_hook = nullptr;
  }
  if (wxTheApp != nullptr) {
    wxTheApp->ProcessIdle();
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  std::error_code ignored;
  // The error code overload reports a failed removal without throwing, so leftover files do not
  // end the test program.
  if (!g_home.empty()) std::filesystem::remove_all(g_home, ignored);
}

void SetDialogExecuteHandler(std::function<void(TDialog& dialog)> handler) {
  internal::DialogExecuteHandler() = std::move(handler);
}

const std::string& TestHomeDirectory() { return g_home; }

void SetUnexpectedWindowHandler(std::function<void(const std::string& what)> handler) {
  g_unexpected = std::move(handler);
}

}  // namespace quillfen
