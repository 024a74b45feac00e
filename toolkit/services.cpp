#include "toolkit/services.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/evtloop.h>

#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

namespace quillfen {

using internal::ToWx;

namespace {

wxWindow* HandleOf(TWindow* window) { return window != nullptr ? window->Handle() : nullptr; }

// ---- Message boxes ----

int RealMessageBox(TWindow* owner, std::string_view text, std::string_view caption,
                   unsigned style) {
  long wxStyle = (style & MB_OKCANCEL) ? (wxOK | wxCANCEL) : wxOK;
  const unsigned icon = style & 0xF0;
  if (icon == MB_ICONWARNING) wxStyle |= wxICON_WARNING;
  if (icon == MB_ICONQUESTION) wxStyle |= wxICON_QUESTION;
  wxMessageDialog box(HandleOf(owner), ToWx(text), ToWx(caption), wxStyle);
  return box.ShowModal() == wxID_OK ? IDOK : IDCANCEL;
}

MessageBoxFunction& MessageBoxSlot() {
  static MessageBoxFunction function;
  return function;
}

// ---- Choosers ----

std::string WithoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The window library hands paths to and from the desktop's directory chooser as UTF-8:
// a directory whose name is not UTF-8 could not be where the chooser opens, and came back
// as an empty path. The chooser itself (GTK) takes and gives bytes; it comes loaded with
// the window library, and its functions are looked up, not linked.
struct GtkChooserBytes {
  using SetCurrentFolder = int (*)(void* chooser, const char* folder);
  using GetFilename = char* (*)(void* chooser);
  using Free = void (*)(void* memory);
  SetCurrentFolder setCurrentFolder = reinterpret_cast<SetCurrentFolder>(
      dlsym(RTLD_DEFAULT, "gtk_file_chooser_set_current_folder"));
  GetFilename getFilename =
      reinterpret_cast<GetFilename>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_get_filename"));
  Free free = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));

  static const GtkChooserBytes& Get() {
    static const GtkChooserBytes functions;
    return functions;
  }

  // Opens `chooser` in `folder` when the window library could not.
  static void StartIn(wxDialog& chooser, const std::string& folder) {
    const GtkChooserBytes& gtk = Get();
    if (IsUtf8(folder) || gtk.setCurrentFolder == nullptr) return;
    if (chooser.GetHandle() == nullptr) return;
    gtk.setCurrentFolder(chooser.GetHandle(), folder.c_str());
  }

  // The chosen path as bytes; the window library's answer when GTK's is not the same name.
  static std::string Answer(wxDialog& chooser, const wxString& libraryAnswer) {
    const GtkChooserBytes& gtk = Get();
    std::string answer = libraryAnswer.utf8_string();
    if (gtk.getFilename == nullptr || gtk.free == nullptr || chooser.GetHandle() == nullptr) {
      return answer;
    }
    if (char* name = gtk.getFilename(chooser.GetHandle())) {
      const std::string bytes = name;
      gtk.free(name);
      if (libraryAnswer.empty() || ToWx(bytes) == libraryAnswer) answer = bytes;
    }
    return answer;
  }
};

std::optional<std::string> RealDirectoryChooser(TWindow* owner, const std::string& start) {
  wxDirDialog chooser(HandleOf(owner), wxDirSelectorPromptStr, ToWx(start),
                      wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  GtkChooserBytes::StartIn(chooser, start);
  if (chooser.ShowModal() != wxID_OK) return std::nullopt;
  return WithoutFinalSlash(GtkChooserBytes::Answer(chooser, chooser.GetPath()));
}

std::optional<std::string> RealFileChooser(TWindow* owner, const FileChooserRequest& request) {
  const wxString wildcard = ToWx(request.FilterName) + "|" + ToWx(request.FilterPattern);
  long style = wxFD_OPEN;
  if (request.MustExist) style |= wxFD_FILE_MUST_EXIST;
  wxFileDialog chooser(HandleOf(owner),
                       request.Title.empty() ? wxString(wxFileSelectorPromptStr)
                                             : ToWx(request.Title),
                       ToWx(request.StartDirectory.empty() ? GetCurrentDirectory()
                                                           : request.StartDirectory),
                       wxString(), wildcard, style);
  if (chooser.ShowModal() != wxID_OK) return std::nullopt;
  return chooser.GetPath().utf8_string();
}

DirectoryChooserFunction& DirectoryChooserSlot() {
  static DirectoryChooserFunction function;
  return function;
}
FileChooserFunction& FileChooserSlot() {
  static FileChooserFunction function;
  return function;
}

// ---- Cursor ----

CursorShape g_cursor = CursorShape::Arrow;

// ---- Pump ----

using Clock = std::chrono::steady_clock;
Clock::time_point g_nextPoll;
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr auto kLongestRest = std::chrono::milliseconds(40);

// Without a running loop (inside start-up, or in a test runner) glib's own iteration
// does what the loop's Dispatch would. glib is loaded with the window library.
bool GlibIterate() {
  using Iterate = int (*)(void*, int);
  static Iterate iterate =
      reinterpret_cast<Iterate>(dlsym(RTLD_DEFAULT, "g_main_context_iteration"));
  return iterate != nullptr && iterate(nullptr, 0) != 0;
}

bool DispatchOne() {
  if (wxTheApp == nullptr) return false;
  if (wxTheApp->HasPendingEvents()) wxTheApp->ProcessPendingEvents();
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop != nullptr && loop->IsRunning()) {
    if (!loop->Pending()) return false;
    loop->Dispatch();
    return true;
  }
  return GlibIterate();
}

}  // namespace

int ShowMessageBox(TWindow* owner, std::string_view text, std::string_view caption,
                   unsigned style) {
  if (MessageBoxSlot()) return MessageBoxSlot()(owner, text, caption, style);
  return RealMessageBox(owner, text, caption, style);
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function) {
  MessageBoxFunction old = std::move(MessageBoxSlot());
  MessageBoxSlot() = std::move(function);
  return old;
}

std::optional<std::string> ChooseDirectoryBox(TWindow* owner, const std::string& startDirectory) {
  if (DirectoryChooserSlot()) return DirectoryChooserSlot()(owner, startDirectory);
  return RealDirectoryChooser(owner, startDirectory);
}

DirectoryChooserFunction SetDirectoryChooserFunction(DirectoryChooserFunction function) {
  DirectoryChooserFunction old = std::move(DirectoryChooserSlot());
  DirectoryChooserSlot() = std::move(function);
  return old;
}

std::optional<std::string> ChooseFileBox(TWindow* owner, const FileChooserRequest& request) {
  if (FileChooserSlot()) return FileChooserSlot()(owner, request);
  return RealFileChooser(owner, request);
}

FileChooserFunction SetFileChooserFunction(FileChooserFunction function) {
  FileChooserFunction old = std::move(FileChooserSlot());
  FileChooserSlot() = std::move(function);
  return old;
}

void SetWindowCursor(TWindow& window, CursorShape shape) {
  wxWindow* handle = window.Handle();
  if (shape == CursorShape::AppStarting) {
    static const wxCursor appStarting(wxCURSOR_ARROWWAIT);
    if (g_cursor != CursorShape::AppStarting) wxBeginBusyCursor(&appStarting);
    if (handle != nullptr) handle->SetCursor(appStarting);
  } else {
    if (g_cursor == CursorShape::AppStarting) wxEndBusyCursor();
    if (handle != nullptr) handle->SetCursor(wxNullCursor);
  }
  g_cursor = shape;
}

CursorShape CurrentCursor() { return g_cursor; }

namespace {
struct Animations {
  using GetSettings = void* (*)();
  using GetSet = void (*)(void* object, const char* first, ...);
  GetSettings getSettings =
      reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
  GetSet get = reinterpret_cast<GetSet>(dlsym(RTLD_DEFAULT, "g_object_get"));
  GetSet set = reinterpret_cast<GetSet>(dlsym(RTLD_DEFAULT, "g_object_set"));
  bool quiet = false;
  int saved = 1;
};
Animations& TheAnimations() {
  static Animations animations;
  return animations;
}
}  // namespace

void SetQuietDrawing(bool quiet) {
  Animations& a = TheAnimations();
  if (quiet == a.quiet || a.getSettings == nullptr || a.get == nullptr || a.set == nullptr) return;
  void* settings = a.getSettings();
  if (settings == nullptr) return;
  if (quiet) {
    a.get(settings, "gtk-enable-animations", &a.saved, nullptr);
    a.set(settings, "gtk-enable-animations", 0, nullptr);
  } else {
    a.set(settings, "gtk-enable-animations", a.saved, nullptr);
  }
  a.quiet = quiet;
}

void PumpMessages() {
  const Clock::time_point now = Clock::now();
  if (now < g_nextPoll) return;
  DispatchOne();
  // A poll at most every few milliseconds, and after an event that took long (a repaint
  // of the window) a rest several times as long, within the time a click may wait: the
  // window system's work then stays a small part of the run.
  const Clock::time_point done = Clock::now();
  const auto rest = std::min<Clock::duration>((done - now) * 8, kLongestRest);
  g_nextPoll = done + std::max<Clock::duration>(kPollInterval, rest);
}

void PostTask(std::function<void()> task) {
  if (wxTheApp != nullptr) wxTheApp->CallAfter(std::move(task));
}

namespace {
class OneShot : public wxTimer {
 public:
  explicit OneShot(std::function<void()> task) : task_(std::move(task)) {}
  void Notify() override {
    std::function<void()> task = std::move(task_);
    task();
    // Deleted from the queue, once this callback has returned.
    wxTheApp->CallAfter([this] { delete this; });
  }

 private:
  std::function<void()> task_;
};
}  // namespace

void RunLater(int delayMs, std::function<void()> task) {
  auto* timer = new OneShot(std::move(task));
  timer->StartOnce(delayMs);
}

void RunInsideEventLoop(const std::function<void()>& body) {
  wxGUIEventLoop loop;
  wxTheApp->CallAfter([&] {
    body();
    loop.Exit();
  });
  loop.Run();
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() >= end) return false;
    if (!DispatchOne()) {
      if (wxTheApp != nullptr && wxTheApp->ProcessIdle()) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

std::string GetCurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return WithoutFinalSlash(buffer.data());
}

bool SetCurrentDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

}  // namespace quillfen
