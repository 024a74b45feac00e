// System services for the dialogs: message boxes, cursors, the one-message pump, tasks
// posted to the event queue, the current directory and the two choosers.
//
// Message boxes and choosers each go through one replaceable function, so that a test
// can record what was asked and answer without a real modal window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

class TWindow;
class TDialog;

// ---- Message boxes ------------------------------------------------------------------

// Shows a modal box owned by `owner` (may be null) and returns IDOK or IDCANCEL. `style`
// combines the MessageStyle flags of toolkit/message_box.h.
using MessageBoxFunction = std::function<int(TWindow* owner, std::string_view text,
                                             std::string_view caption, unsigned style)>;
int ShowMessageBox(TWindow* owner, std::string_view text, std::string_view caption, unsigned style);
// Replaces the function every box goes through; an empty function restores the real
// one. Returns the function that was in place.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);

// ---- Popup menus --------------------------------------------------------------------

// One entry of a popup menu: the text it shows (which is also its name for a screen
// reader), and the command it gives back when chosen.
struct MenuEntry {
  int Command;
  std::string Text;
  bool Enabled = true;
};
// Shows `entries` as a popup menu over the control `anchorId` of `owner` (at the
// pointer after a click on it, else by the control's selected row or corner) and returns
// the chosen entry's Command, or 0 when the menu was left without a choice.
using PopupMenuFunction =
    std::function<int(TDialog& owner, int anchorId, const std::vector<MenuEntry>& entries)>;
int ShowPopupMenu(TDialog& owner, int anchorId, const std::vector<MenuEntry>& entries);
// Replaces the function every menu goes through; an empty one restores the real menu.
PopupMenuFunction SetPopupMenuFunction(PopupMenuFunction function);

// ---- Clipboard ----------------------------------------------------------------------

// Puts `text` (UTF-8) on the clipboard and into the primary selection, so that Ctrl+V
// and a middle click both paste it. False when neither could be set.
bool CopyText(const std::string& text);
// Gives up what CopyText put into the primary selection: the window library frees the
// clipboard's copy at its end, but not that one. Called as the program ends.
void ReleasePrimarySelection();

// ---- The desktop's file manager ----------------------------------------------------

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the session bus, which
// may start one) to show the file `path` selected in its folder. Returns at once; `done`
// runs later from the event loop, with true when a file manager took the request and
// false when none answered (no session bus, no file manager on it, an error, no answer
// in time). Nothing else is tried here: the fallback is the caller's.
void ShowInFileManager(const std::string& path, std::function<void(bool shown)> done);

// ---- Cursors -------------------------------------------------------------------------

enum class CursorShape {
  Arrow,        // IDC_ARROW
  AppStarting,  // IDC_APPSTARTING: the arrow with a small hourglass
};
// Shown over the window's windows at once, also while the pointer is already there.
void SetWindowCursor(TWindow& window, CursorShape shape);
CursorShape CurrentCursor();

// While quiet, the window system plays no animations: a state change of a dozen controls
// would otherwise have it repaint the window at every frame for a while, which a run
// that holds the thread pays for. Restores the desktop's setting when turned off.
void SetQuietDrawing(bool quiet);

// ---- The message pump ----------------------------------------------------------------

// Hands at most one pending window event to the window system and returns at once; it
// never waits. Polls the real event queue at most every couple of milliseconds (a clock
// check in between), so that calling it in a tight loop costs almost nothing; wx's own
// queue of posted tasks is run at each poll.
void PumpMessages();
// Handles the events pending now (a bounded number), without waiting and without the rests
// PumpMessages takes: for a thread that has nothing else to do while another works.
void DispatchPending();

// Runs `task` from the event loop (or from the next PumpMessages poll), after the
// current handler has returned.
void PostTask(std::function<void()> task);

// Runs `task` once, `delayMs` milliseconds from now, from the event loop or from a
// PumpMessages poll (as a timer of the window system, like any other event).
void RunLater(int delayMs, std::function<void()> task);

// Runs `body` from inside a running event loop, as the program's handlers run, and
// returns when it has returned. For code that starts without a loop (benchmarks).
void RunInsideEventLoop(const std::function<void()>& body);

// Runs the event loop until `done` answers true or `timeoutMs` has passed; true when done.
// For tests and for waiting on the window system.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

// ---- Current directory ---------------------------------------------------------------

// The process's current directory, without a final '/' except for the root; empty when
// it cannot be read.
std::string GetCurrentDirectory();
bool SetCurrentDirectory(const std::string& path);

// ---- Choosers ------------------------------------------------------------------------

// A modal directory chooser owned by `owner`, opening in `startDirectory`: the chosen
// directory (an absolute path), or nothing on Cancel.
using DirectoryChooserFunction =
    std::function<std::optional<std::string>(TWindow* owner, const std::string& startDirectory)>;
std::optional<std::string> ChooseDirectoryBox(TWindow* owner, const std::string& startDirectory);
DirectoryChooserFunction SetDirectoryChooserFunction(DirectoryChooserFunction function);

// What a file chooser shows: one filter with a name and a wildcard pattern ("*" shows
// every file); the chosen file must exist when `MustExist`.
struct FileChooserRequest {
  std::string Title;           // empty: the system's default title
  std::string FilterName;      // e.g. "Executables"
  std::string FilterPattern;   // e.g. "*"
  std::string StartDirectory;  // empty: the current directory
  bool MustExist = true;
};
// The chosen file's full path, or nothing on Cancel.
using FileChooserFunction =
    std::function<std::optional<std::string>(TWindow* owner, const FileChooserRequest& request)>;
std::optional<std::string> ChooseFileBox(TWindow* owner, const FileChooserRequest& request);
FileChooserFunction SetFileChooserFunction(FileChooserFunction function);

}  // namespace quillfen
