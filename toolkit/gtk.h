// The few things the toolkit asks of GTK directly, where wxWidgets offers no way. The
// only place that includes GTK's headers; shared by the toolkit's sources only.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <string_view>

class wxMenu;
class wxWindow;

namespace quillfen::gtk {

// Whether the X display (DISPLAY) or the Wayland display (WAYLAND_DISPLAY) that GTK
// would use opens, for those asked about; GTK is not started. Quiet, where GTK's own
// start would complain and stop the program.
bool OpenDisplay(bool x11, bool wayland);

// The window library's list takes Enter itself, before any key handling of ours: it
// reports a double-click and presses the window's default button, two actions for one
// key. This leaves Enter on `list` to the dialog's keyboard handling, as every other key.
void LeaveListEnterToUs(wxWindow& list);

// Puts the keyboard's highlight on the first entry of `menu` once it is shown, as a menu
// opened from the keyboard has it: Enter then chooses that entry.
void SelectFirstMenuItem(wxMenu& menu);

// True while GTK is handling a key press (a handler runs because of a key).
bool CurrentEventIsKey();

// One round of glib's main context without waiting: what the event loop's Dispatch does
// when no loop is running (during start-up, or in a test runner). True if it handled
// something.
bool IterateOnce();

// GTK's animations on or off for the whole program; the setting found before the first
// call is what turning them back on restores.
void SetAnimations(bool on);

// Directory choosers take and give paths as bytes; wxWidgets converts them as UTF-8, so
// a name that is not UTF-8 needs GTK's own calls.
// Opens the chooser in `folder`.
void ChooserStartIn(wxWindow& chooser, const std::string& folder);
// The chosen path as bytes, or nothing when GTK has none.
std::optional<std::string> ChooserFilename(wxWindow& chooser);

// GTK measures every row of a list to size it, with the text's full shaping: with
// thousands of paths listed during a run that costs more than the run itself. In
// fixed-height mode it measures one row, and the column takes the width we give it.
// False when `list` is not a list of GTK's.
bool UseFixedRows(wxWindow& list, int width);
// The same for a data view (a tree view in a scrolled window): each column takes the
// width given for it, in order. False when `dataView` holds no GTK tree view.
bool UseFixedTreeRows(wxWindow& dataView, const std::vector<int>& widths);
void SetFixedColumnWidth(wxWindow& list, int width);
// The first row a data view of a list shows whole or in part, if any; and a scroll that
// puts row `row` at its top (done once the rows are laid out).
std::optional<int> TreeFirstRowShown(wxWindow& dataView);
void TreeShowFirst(wxWindow& dataView, int row);

// A view told of each row removed spends more on it than the list's store does; taken
// off its model it hears of nothing. DetachListView takes `list`'s view off its model
// (false when `list` is not a list of GTK's, or is detached already); ReattachListView
// puts it back, with nothing selected and the view at its first row. The list's own
// events are held meanwhile: the lost selection is no change the program should hear of.
bool DetachListView(wxWindow& list);
void ReattachListView(wxWindow& list);
// Empties `list` at once: its view gets a new, empty store of the same columns, nobody
// told of each old row. The old store comes back with its rows, for FreeListRows: freeing
// tens of thousands of rows takes tens of milliseconds, which the caller may spend on
// another thread. Null, and nothing done, when `list` is not a list of GTK's or the old
// store is watched by anyone but the view.
struct OldListRows;
OldListRows* ReplaceListStore(wxWindow& list);
// Frees what ReplaceListStore gave back, on any thread. Until it has returned, `list` must
// stay and gain no entry with client data: the rows ask it, as they go, whether they
// carry any.
void FreeListRows(OldListRows* rows);

// The name a screen reader reads for `window`, which shows nothing of it: for a combo
// box also its entry's, for a list also its view's and its column's (whose header is
// hidden).
void SetAccessibleName(wxWindow& window, const std::string& utf8);
// The same for a data view (a tree view in a scrolled window) whose column headers
// show: its view is named, its columns keep their titles.
void SetViewAccessibleName(wxWindow& dataView, const std::string& utf8);

// What a screen reader reads for `window`: its accessible name (and description) set
// to `utf8`, with the role of a status bar, marked as a polite, atomic live region so
// that a change (the end of a run) is read out without the user going there. The
// window library draws its status bar itself, so the accessibility tree would show a
// bare panel without this.
void SetStatusAccessibleText(wxWindow& window, const std::string& utf8);

// The key a sorted GTK list of the window library orders a row by: the desktop's
// collation key of the case-folded text (UTF-8). Two keys compare with CompareListKeys,
// as the library compares them.
std::string ListSortKey(std::string_view utf8);
int CompareListKeys(const std::string& a, const std::string& b);

}  // namespace quillfen::gtk
