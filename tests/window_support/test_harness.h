// Starting the window system for a test program, without its event loop, and making
// any unexpected modal window a failure instead of a hang.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillfen {

class TDialog;
class TFrameWindow;
class TControl;

// Sets up the environment a window test needs (an in-memory GSettings backend, no
// accessibility bus, the X11 backend, a temporary HOME and XDG directories, a session
// bus address where no bus listens) and starts
// the window system. False when no display can be opened.
bool StartWindowSystemForTests(int& argc, char** argv);
void StopWindowSystemForTests();

// The temporary home made by StartWindowSystemForTests.
const std::string& TestHomeDirectory();

// Called with a description whenever a real modal dialog is about to be shown, or an
// assertion of the window library fails; the dialog is then answered with Cancel at
// once instead of being shown.
// While set, TDialog::Execute shows its dialog without a modal loop and calls `handler`,
// which plays the user (setting texts, ClickControl, ...); the dialog's result is the id
// it was closed with, or IDCANCEL when the handler left it open. An empty function
// restores the real modal loop.
void SetDialogExecuteHandler(std::function<void(TDialog& dialog)> handler);

// What a test may check of a live control, in pixels where it has a position.
struct ControlState {
  bool Exists = false;
  std::string Text;  // label, caption or current text, '&' marks as given
  bool Enabled = false;
  bool Editable = false;                    // edits and combo boxes
  bool IsDefault = false;                   // the default push button
  bool Sorted = false;                      // list boxes
  int X = 0, Y = 0, Width = 0, Height = 0;  // relative to the dialog
  int BestWidth = 0, BestHeight = 0;        // what its text needs
  int Id = -1;                              // -1 for controls without an id
  std::vector<std::string> Items;           // the entries of a list or combo box, as shown
};
ControlState DescribeControl(const TDialog& dialog, int id);

// Every window of the dialog in creation order, which is the keyboard's tab order:
// each entry is the control's id (-1 for those without) and its text.
std::vector<std::pair<int, std::string>> DescribeChildren(const TDialog& dialog);
// The same windows, described in full.
std::vector<ControlState> DescribeAllControls(const TDialog& dialog);
// The ids of the controls that take the focus with Tab, in order.
std::vector<int> TabStops(const TDialog& dialog);

struct FrameState {
  bool Exists = false;
  std::string Title;
  bool Shown = false;
  bool Resizable = false, Maximizable = false, Minimizable = false, HasCloseBox = false;
  int ClientWidth = 0, ClientHeight = 0;  // the frame's client area, status bar excluded
  int DialogWidth = 0, DialogHeight = 0;  // the client dialog's window
  std::vector<int> IconSizes;             // widths of the icons given to the window manager
  bool BusyCursor = false;
};
FrameState DescribeFrame(const TFrameWindow& frame);

// What the accessibility toolkit (ATK, which AT-SPI exports) tells of the frame's status
// bar: its role's name, its name and its description.
struct AccessibleState {
  std::string Role, Name, Description;
  std::map<std::string, std::string> Attributes;  // the object attributes (live regions)
};
AccessibleState DescribeStatusAccessible(const TFrameWindow& frame);

// Each accessible-name change of the frame's status bar, in order, as ATK reports it to
// AT-SPI (a property change), while this object lives.
class StatusNameChanges {
 public:
  explicit StatusNameChanges(const TFrameWindow& frame);
  ~StatusNameChanges();
  StatusNameChanges(const StatusNameChanges&) = delete;
  StatusNameChanges& operator=(const StatusNameChanges&) = delete;
  std::vector<std::string> Names;

 private:
  void* accessible_ = nullptr;
  unsigned long handler_ = 0;
};

// What a screen reader reads for a control of the dialog through ATK: its role and
// name, the name of the part of it that takes the focus (a combo box's entry, a list's
// view), and for a list the names of its columns as its table gives them.
struct ControlAccessible {
  std::string Role, Name, FocusName;
  std::vector<std::string> ColumnNames;
};
ControlAccessible DescribeControlAccessible(const TDialog& dialog, int id);

// Types `text` into the control through the window system's input simulation, as a user
// would (the control takes the focus first).
void TypeInto(TControl& control, const std::string& text);

// The popup menu now shown, if any: each item's label, its accessible name and role (as
// a screen reader gets them through ATK) and whether it can be chosen.
struct MenuItemState {
  std::string Label, AccessibleName, Role;
  bool Sensitive = false;
};
std::vector<MenuItemState> DescribeOpenMenu();
// Chooses item `index` of the popup menu now shown (-1: leaves it without a choice), as a
// click would. False when no menu is shown.
bool ChooseInOpenMenu(int index);

// The text on the clipboard, or in the primary selection; empty when none.
std::string ClipboardText(bool primary);

// The order the window library's own sorted list (wxLB_SORT) gives `texts`, added one
// after the other: what a sorted TListBox must show.
std::vector<std::string> LibrarySortedOrder(const std::vector<std::string>& texts);

void SetUnexpectedWindowHandler(std::function<void(const std::string& what)> handler);

// Calls a step from the event queue about every `everyMs` milliseconds, as a user's
// clicks would arrive during a run, until it answers true or this object goes. A step
// holds references to the test's locals; ending it with them means a run that ends
// sooner than the step expected cannot call it after the test has returned.
class [[nodiscard]] Repeating {
 public:
  Repeating(int everyMs, std::function<bool()> step);
  ~Repeating();
  Repeating(const Repeating&) = delete;
  Repeating& operator=(const Repeating&) = delete;

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace quillfen
