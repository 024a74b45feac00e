/*
 * Gives the dialogs their modal boxes, choosers, popup menus, clipboard, cursor, event pumping and
 * current directory on top of wxWidgets, with GTK calls where wxWidgets falls short. A request for
 * a box, menu or chooser first looks in a function-local slot: a function stored there answers it,
 * and an empty slot lets the real window open. The pumping functions share one step, DispatchOne,
 * and differ in how often they repeat it and how long they rest between. Cursor shape, menu
 * placement and the time of the next poll are plain globals without a lock.
 */
#include "toolkit/services.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>

#include "toolkit/gtk.h"
#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

namespace quillfen {

using internal::ToWx;

namespace {

// A null owner is allowed and gives a box or chooser without a parent.
wxWindow* HandleOf(TWindow* window) {
  return window != nullptr ? window->Handle() : nullptr;
}

// ---- Message boxes ----

int RealMessageBox(TWindow* owner, std::string_view text, std::string_view caption,
                   unsigned style) {
  // The low four bits hold the button set and the next four the icon. Each is compared as a whole,
  // because MB_ICONWARNING (0x30) contains the bit of MB_ICONQUESTION (0x20) and a plain bit test
  // would add both icons. For example 0x0134 splits into 0x4 (Yes/No), 0x30 (warning) and 0x100
  // (No is the default). An unknown button set falls back to OK alone.
  const unsigned buttons = style & 0x0F;
  long wxStyle = buttons == MB_YESNO ? wxYES_NO : buttons == MB_OKCANCEL ? (wxOK | wxCANCEL) : wxOK;
  const unsigned icon = style & 0xF0;
  if (icon == MB_ICONWARNING) wxStyle |= wxICON_WARNING;
  if (icon == MB_ICONQUESTION) wxStyle |= wxICON_QUESTION;
  if (style & MB_DEFBUTTON2) wxStyle |= buttons == MB_YESNO ? wxNO_DEFAULT : wxCANCEL_DEFAULT;
  wxMessageDialog box(HandleOf(owner), ToWx(text), ToWx(caption), wxStyle);
  const int answer = box.ShowModal();
  // Closing a Yes/No box with its close box or Escape answers No.
  if (buttons == MB_YESNO) return answer == wxID_YES ? IDYES : IDNO;
  return answer == wxID_OK ? IDOK : IDCANCEL;
}

// The static is built on first use, so the slot is ready whenever it is first asked for. It starts
// empty, which selects the real box.
MessageBoxFunction& MessageBoxSlot() {
  static MessageBoxFunction function;
  return function;
}

// ---- Choosers ----

std::string WithoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The size test in the loop keeps the root: "/home//" becomes "/home", while "/" stays as it is.
  return path;
}

// The window library hands paths to and from the desktop's directory chooser as UTF-8:
// a directory whose name is not UTF-8 could not be where the chooser opens, and came back
// as an empty path. GTK's chooser itself takes and gives bytes.
void StartChooserIn(wxDialog& chooser, const std::string& folder) {
  // A UTF-8 folder needs nothing here, as the dialog's constructor has already been given it.
  if (!IsUtf8(folder)) gtk::ChooserStartIn(chooser, folder);
}

// The chosen path as bytes; the window library's answer when GTK's is not the same name.
std::string ChooserAnswer(wxDialog& chooser, const wxString& libraryAnswer) {
  std::string answer = libraryAnswer.utf8_string();
  if (std::optional<std::string> bytes = gtk::ChooserFilename(chooser)) {
    // GTK's bytes win when the library has no answer or when both spell the same name. If they
    // differ, the library's path is kept.
    if (libraryAnswer.empty() || ToWx(*bytes) == libraryAnswer) answer = std::move(*bytes);
  }
  return answer;
}

std::optional<std::string> RealDirectoryChooser(TWindow* owner, const std::string& start) {
  wxDirDialog chooser(HandleOf(owner), wxGetTranslation(wxDirSelectorPromptStr), ToWx(start),
                      wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  // Must come before ShowModal, which returns only once the person has finished choosing.
  StartChooserIn(chooser, start);
  if (chooser.ShowModal() != wxID_OK) return std::nullopt;
  return WithoutFinalSlash(ChooserAnswer(chooser, chooser.GetPath()));
}

std::optional<std::string> RealFileChooser(TWindow* owner, const FileChooserRequest& request) {
  // The library's filter form is name, bar, pattern: "Executables" and "*" give "Executables|*".
  const wxString wildcard = ToWx(request.FilterName) + "|" + ToWx(request.FilterPattern);
  long style = wxFD_OPEN;
  if (request.MustExist) style |= wxFD_FILE_MUST_EXIST;
  wxFileDialog chooser(
      HandleOf(owner),
      request.Title.empty() ? wxGetTranslation(wxFileSelectorPromptStr) : ToWx(request.Title),
      ToWx(request.StartDirectory.empty() ? GetCurrentDirectory() : request.StartDirectory),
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

// ---- Popup menus ----

bool g_menuAtPointer = false;

PopupMenuFunction& PopupMenuSlot() {
  static PopupMenuFunction function;
  return function;
}

// From the keyboard the menu stands by the selected row, where the user's eyes are.
wxPoint KeyboardMenuPosition(wxWindow& anchor) {
  auto* list = dynamic_cast<wxListBox*>(&anchor);
  const int x = anchor.GetCharWidth() * 2;
  if (list == nullptr || list->GetSelection() == wxNOT_FOUND)
    return wxPoint(x, anchor.GetCharHeight());
  // Both lower bounds of 1 matter for a list too small to show a row: they prevent a division by
  // zero and a row height of nothing.
  const int perPage = std::max(1, list->GetCountPerPage());
  const int rowHeight = std::max(1, list->GetClientSize().y / perPage);
  // A selection scrolled out of view is clamped to the nearest visible row. With 20-pixel rows,
  // top item 5 and selection 7, the row is 2 and the menu opens at y = 60, the lower edge of that
  // row.
  const int row = std::clamp(list->GetSelection() - list->GetTopItem(), 0, perPage - 1);
  return wxPoint(x, (row + 1) * rowHeight);
}

int RealPopupMenu(TDialog& owner, int anchorId, const std::vector<MenuEntry>& entries) {
  wxWindow* dialog = owner.Handle();
  if (dialog == nullptr || entries.empty()) return 0;
  wxWindow* anchor = dialog->FindWindow(anchorId);
  if (anchor == nullptr) anchor = dialog;
  wxMenu menu;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Menu ids are built from the position in `entries`, not from Command, so commands may have
    // any value without clashing with the library's own ids. The subtraction after the menu closes
    // turns the id back into the position.
    const int id = wxID_HIGHEST + 1 + static_cast<int>(i);
    menu.Append(id, ToWx(entries[i].Text));
    menu.Enable(id, entries[i].Enabled);
  }
  const bool atPointer = internal::MenuAtPointer();
  const wxPoint at = atPointer ? wxDefaultPosition : KeyboardMenuPosition(*anchor);
  // Run from the menu's own loop, once it is up; never once the menu is gone.
  auto shown = std::make_shared<bool>(true);
  if (!atPointer) {
    // The task refers to the local `menu` but holds its own share of the flag. If it runs only
    // after this function has returned, it reads false and leaves the destroyed menu alone.
    wxTheApp->CallAfter([&menu, shown] {
      if (*shown) gtk::SelectFirstMenuItem(menu);
    });
  }
  const int chosen = anchor->GetPopupMenuSelectionFromUser(menu, at);
  *shown = false;
  const int index = chosen - (wxID_HIGHEST + 1);
  if (chosen == wxID_NONE || index < 0 || index >= static_cast<int>(entries.size())) return 0;
  return entries[static_cast<std::size_t>(index)].Enabled
             ? entries[static_cast<std::size_t>(index)].Command
             : 0;
}

// ---- Cursor ----

CursorShape g_cursor = CursorShape::Arrow;

// ---- Pump ----

using Clock = std::chrono::steady_clock;
// Starts at the clock's epoch, so the first PumpMessages polls at once.
Clock::time_point g_nextPoll;
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr auto kLongestRest = std::chrono::milliseconds(40);

// One step of event handling that does not wait. Tasks posted with CallAfter run first and do not
// count in the result, so false can follow even though some of them ran.
bool DispatchOne() {
  if (wxTheApp == nullptr) return false;
  if (wxTheApp->HasPendingEvents()) wxTheApp->ProcessPendingEvents();
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop != nullptr && loop->IsRunning()) {
    // Dispatch would block on an empty queue, hence the check before it.
    if (!loop->Pending()) return false;
    loop->Dispatch();
    return true;
  }
  // Without a running loop (inside start-up, or in a test runner) glib's own iteration
  // does what the loop's Dispatch would.
  return gtk::IterateOnce();
}

}  // namespace

int ShowMessageBox(TWindow* owner, std::string_view text, std::string_view caption,
                   unsigned style) {
  if (MessageBoxSlot()) return MessageBoxSlot()(owner, text, caption, style);
  return RealMessageBox(owner, text, caption, style);
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function) {
  // The slot is overwritten right after the move, so its moved-from state is never used. Handing
  // the old function back lets a caller put it back later.
  MessageBoxFunction old = std::move(MessageBoxSlot());
  MessageBoxSlot() = std::move(function);
  return old;
}

void internal::SetMenuAtPointer(bool atPointer) {
  g_menuAtPointer = atPointer;
}
bool internal::MenuAtPointer() {
  return g_menuAtPointer;
}

int ShowPopupMenu(TDialog& owner, int anchorId, const std::vector<MenuEntry>& entries) {
  if (PopupMenuSlot()) return PopupMenuSlot()(owner, anchorId, entries);
  return RealPopupMenu(owner, anchorId, entries);
}

PopupMenuFunction SetPopupMenuFunction(PopupMenuFunction function) {
  PopupMenuFunction old = std::move(PopupMenuSlot());
  PopupMenuSlot() = std::move(function);
  return old;
}

// Each selection gets a data object of its own, since each SetData takes ownership. SetData stands
// to the left of `||` so that it still runs for the primary selection when the clipboard has
// already succeeded.
bool CopyText(const std::string& text) {
  if (wxTheClipboard == nullptr) return false;
  bool copied = false;
  for (const bool primary : {false, true}) {
    wxTheClipboard->UsePrimarySelection(primary);
    if (!wxTheClipboard->Open()) continue;
    // The clipboard takes ownership of the data object.
    copied = wxTheClipboard->SetData(new wxTextDataObject(ToWx(text))) || copied;
    wxTheClipboard->Close();
  }
  // The choice of selection is a mode of the one shared clipboard object, so it is set back for
  // whoever uses the clipboard next.
  wxTheClipboard->UsePrimarySelection(false);
  return copied;
}

void ReleasePrimarySelection() {
  if (wxTheClipboard == nullptr) return;
  wxTheClipboard->UsePrimarySelection(true);
  wxTheClipboard->Clear();
  wxTheClipboard->UsePrimarySelection(false);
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
    // Busy cursors nest in the library, so each begin needs one end. Comparing with the previous
    // shape keeps them paired when the same shape is set twice, which is why g_cursor is updated
    // last.
    if (g_cursor != CursorShape::AppStarting) wxBeginBusyCursor(&appStarting);
    if (handle != nullptr) handle->SetCursor(appStarting);
  } else {
    if (g_cursor == CursorShape::AppStarting) wxEndBusyCursor();
    if (handle != nullptr) handle->SetCursor(wxNullCursor);
  }
  g_cursor = shape;
}

CursorShape CurrentCursor() {
  return g_cursor;
}

void SetQuietDrawing(bool quiet) {
  gtk::SetAnimations(!quiet);
}

void PumpMessages() {
  const Clock::time_point now = Clock::now();
  if (now < g_nextPoll) return;
  DispatchOne();
  // A poll at most every few milliseconds, and after an event that took long (a repaint
  // of the window) a rest several times as long, within the time a click may wait: the
  // window system's work then stays a small part of the run.
  const Clock::time_point done = Clock::now();
  // A dispatch of 3 ms is followed by a rest of 24 ms; one of 10 ms would give 80 and is cut to
  // 40; one of 0.2 ms gives 1.6 and is raised to the 5 ms minimum.
  const auto rest = std::min<Clock::duration>((done - now) * 8, kLongestRest);
  g_nextPoll = done + std::max<Clock::duration>(kPollInterval, rest);
}

// Stops at the first step that finds nothing, or after 64. It neither reads nor moves the time of
// PumpMessages' next poll.
void DispatchPending() {
  // Bounded, so that a flood of events cannot keep the caller from its own work.
  for (int handled = 0; handled < 64 && DispatchOne(); ++handled) {
  }
}

void PostTask(std::function<void()> task) {
  // Without an application object the task is dropped.
  if (wxTheApp != nullptr) wxTheApp->CallAfter(std::move(task));
}

namespace {
// A timer that owns itself: it must be created with new, and it arranges its own deletion after
// firing.
class OneShot : public wxTimer {
 public:
  explicit OneShot(std::function<void()> task) : task_(std::move(task)) {}
  void Notify() override {
    // Moved to a local, so that what the task captured is released when this callback ends. The
    // deletion is queued only after the task returns; a task that runs an event loop of its own
    // therefore cannot have the timer deleted beneath it.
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
  // Queued before Run, which blocks until Exit. Capturing by reference is sound because this
  // function does not return before the task has run and ended the loop.
  wxTheApp->CallAfter([&] {
    body();
    loop.Exit();
  });
  loop.Run();
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so a timeout of 0 still gives true when the
  // condition already holds.
  while (!done()) {
    if (Clock::now() >= end) return false;
    if (!DispatchOne()) {
      // ProcessIdle answers true when more idle work is wanted, and the loop then goes on without
      // a pause. Otherwise a sleep of 1 ms keeps the wait from using a whole processor.
      if (wxTheApp != nullptr && wxTheApp->ProcessIdle()) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

std::string GetCurrentDirectory() {
  std::vector<char> buffer(4096);
  // ERANGE means the path did not fit, so the buffer doubles from 4096 to 8192 and so on. Any
  // other error gives an empty string.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return WithoutFinalSlash(buffer.data());
}

// The directory belongs to the whole process: relative paths change for every thread, as does the
// folder where a file chooser without a StartDirectory opens.
bool SetCurrentDirectory(const std::string& path) {
  return chdir(path.c_str()) == 0;
}

}  // namespace quillfen
