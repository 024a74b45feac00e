// The window objects of the toolkit: a common base, the dialog built from a resource
// table with its event table, and the frame that holds a dialog as its client.
//
// Nothing here needs a window-library header: the library's types are only named.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/message_box.h"
#include "toolkit/resource.h"

class wxWindow;

namespace quillfen {

class TControl;
class TDialog;
class TFrameWindow;
class TTreeList;

// What a control reports; the dialog routes it through its event table.
enum Notification {
  BN_CLICKED,       // push button or check box clicked (a check box has changed already)
  LBN_DBLCLK,       // list box entry double-clicked
  LBN_SELCHANGE,    // list box selection changed
  LBN_CONTEXTMENU,  // list box: a right-click on a row (which selects it first), the Menu
                    // key or Shift+F10 asks for the row's menu
  EN_CHANGE,        // edit text changed by the user
  CBN_SELCHANGE,    // combo box entry chosen from its list
  CBN_EDITCHANGE,   // combo box text changed by the user
  DN_UNDO,          // the dialog itself (id kNoId): Ctrl+Z while no text field has the
                    // focus (a text field keeps Ctrl+Z for its own typing)
  DN_REVIEW,        // the dialog itself (id kNoId): Ctrl+R
  TLN_ACTIVATE,     // tree list: Enter on the focused row, or a double-click on a row
  TLN_CHECKCHANGE,  // tree list: the user toggled a row's box (the boxes have followed)
};

// The PNG images of one icon in several sizes.
struct IconImage {
  const unsigned char* Data;
  std::size_t Size;
};

// The icon every window of the program shows (the resource "Icon"); set once at start.
void SetProgramIcon(std::span<const IconImage> images);

class TWindow {
 public:
  virtual ~TWindow() = default;
  // The live window, or null before it is created and once it is destroyed.
  virtual wxWindow* Handle() const = 0;
};

// Run by Execute in place of the modal loop while set: the dialog is shown without a
// modal loop and the hook plays the user (setting texts, ClickControl, ...); Execute
// then returns the id the dialog was closed with, or IDCANCEL if the hook left it open.
// None in the program; a test program sets one so that no dialog waits for a person.
using DialogExecuteHook = void (*)(TDialog& dialog);
void SetDialogExecuteHook(DialogExecuteHook hook);

// One row of a dialog class's event table: the notification of a control, by id, and
// the member function without arguments that handles it.
template <class Dialog>
struct EventEntry {
  Notification Code;
  int Id;
  void (Dialog::*Handler)();
};

// A dialog built from a resource table, either as the client of a frame (modeless) or
// modally with Execute(). It owns the control objects its subclass builds for it.
class TDialog : public TWindow, public MessageBoxOwner {
 public:
  TDialog(TWindow* parent, const DialogResource& resource);
  ~TDialog() override;
  TDialog(const TDialog&) = delete;
  TDialog& operator=(const TDialog&) = delete;

  // Creates the window and its controls as a child of `parent`'s window, binds the control
  // objects and runs SetupWindow. Used for the client of a frame.
  void Create(wxWindow* parent);
  // Runs the dialog modally and returns the id it was closed with (IDOK, IDCANCEL, ...).
  // The window is created on entry and destroyed before it returns.
  int Execute();

  wxWindow* Handle() const override;
  const DialogResource& Resource() const { return resource_; }
  TWindow* Parent() const { return parent_; }

  // Called once the window and every control exist.
  virtual void SetupWindow();
  // Asked by CmOk and by the frame before closing; true lets the close go on.
  virtual bool CanClose();
  // The event lookup: a subclass searches its own table first (FindIn), then calls the
  // base. TDialog's own table: IDOK runs CmOk, IDCANCEL runs CmCancel.
  virtual bool Find(Notification code, int id);

  // IDOK: asks CanClose, then closes with IDOK.
  void CmOk();
  // IDCANCEL: closes with IDCANCEL without asking anything.
  void CmCancel();
  // Ends the dialog with `result`. A close asked for inside a handler that is nested in
  // another handler of this dialog (a close during a run) takes effect when the outermost
  // handler returns, so that no handler finds its controls gone.
  void CloseWindow(int result);

  // Routes a notification as a control's event would: through Find, counting the handler
  // depth that CloseWindow relies on. The controls' own events come here.
  void Dispatch(Notification code, int id);
  // True once a close was asked for that waits for the running handlers to return.
  bool ClosePending() const;

  // Presses `id` as the user would: a check box changes its state first; a disabled
  // control does nothing. For tests and for keyboard handling.
  void ClickControl(int id);

  // Keys as the dialog handles them: Enter presses the default button (IDOK when there
  // is none), also on a list; Escape presses IDCANCEL, Tab moves the focus. On a
  // focused list, Ctrl+Enter opens the selected row (LBN_DBLCLK, for a list that
  // reports double-clicks) and Menu (the Menu key or Shift+F10) asks for its menu
  // (LBN_CONTEXTMENU). Ctrl+Z outside a text field is the dialog's DN_UNDO, Ctrl+R
  // anywhere its DN_REVIEW. On a focused tree list, Enter activates the selected row
  // (TLN_ACTIVATE) and Space toggles its box. With
  // keyboard handling off, these and every Alt shortcut are swallowed; other keys reach
  // the focused control.
  enum class Key { Enter, Escape, Tab, AltLetter, ControlEnter, Menu, ControlZ, ControlR, Space };
  // Returns true when the key was consumed (handled or swallowed).
  bool HandleKey(Key key, bool shiftDown = false);
  void SetKeyboardHandling(bool on);
  bool KeyboardHandling() const;

  // Pending painting is done now (at most every few milliseconds; `force` skips the limit).
  void Repaint(bool force = false);

  // A box owned by this dialog, through the toolkit's replaceable message-box function.
  int MessageBox(std::string_view text, std::string_view caption, unsigned style) override;

  // The text of the status bar of the frame that holds this dialog, if any.
  void SetStatusText(const std::string& text);

  // The control object bound to `id`, or null.
  TControl* Control(int id) const;

  // Gives each control of `names` (by id, bound to an object or not) its name for
  // screen readers. Once the window exists (SetupWindow).
  void SetAccessibleNames(std::span<const AccessibleName> names);

 protected:
  template <class Dialog, std::size_t N>
  bool FindIn(const EventEntry<Dialog> (&table)[N], Notification code, int id) {
    for (const EventEntry<Dialog>& row : table) {
      if (row.Code == code && row.Id == id) {
        (static_cast<Dialog*>(this)->*row.Handler)();
        return true;
      }
    }
    return false;
  }

 private:
  friend class TControl;
  friend class TFrameWindow;
  void Register(TControl* control);
  void Unregister(TControl* control);
  void BuildWindow(wxWindow* window);
  void WindowDestroyed();
  void FollowSize(wxWindow& window);  // places the controls that follow its edges
  void FinishClose();
  void AttachToFrame(TFrameWindow* frame);
  void RunAsHandler(const std::function<void()>& handler);
  bool OnKey(int code, bool shiftDown, bool altDown, bool controlDown);
  TTreeList* FocusedTree(wxWindow* dialog) const;

  TWindow* parent_;
  const DialogResource& resource_;
  std::vector<TControl*> controls_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A top-level window whose client is a dialog. It is sized to its client, can be moved
// and minimised but not resized or maximised, shows a one-field status bar under the
// client, and closes itself once its client is closed.
class TFrameWindow : public TWindow {
 public:
  TFrameWindow(std::string title, std::unique_ptr<TDialog> client);
  ~TFrameWindow() override;
  TFrameWindow(const TFrameWindow&) = delete;
  TFrameWindow& operator=(const TFrameWindow&) = delete;

  // Creates the frame and its client (running the client's SetupWindow) and shows it.
  void Create();
  wxWindow* Handle() const override;
  TDialog* Client() const { return client_.get(); }
  const std::string& Title() const { return title_; }

  // The close box (or Alt+F4): asks the client's CanClose while the client lives, then
  // destroys frame and client. False when the client refused.
  bool CloseRequest();
  void SetStatusText(const std::string& text);
  std::string StatusText() const;

 private:
  friend class TDialog;
  void ClientClosed();
  void FrameDestroyed();

  std::string title_;
  std::unique_ptr<TDialog> client_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen
