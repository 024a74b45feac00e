#include <chrono>
#include <map>

#include "toolkit/controls.h"
#include "toolkit/gtk.h"
#include "toolkit/services.h"
#include "toolkit/tree_list.h"
#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

#include <wx/dataview.h>

namespace quillfen {

using internal::ToWx;

struct TDialog::Impl {
  wxWindow* window = nullptr;
  wxDialog* modal = nullptr;      // set while Execute runs
  bool emulatedModal = false;     // Execute handed to a test's handler
  TFrameWindow* frame = nullptr;  // the frame whose client this dialog is
  std::map<int, wxWindow*> byId;
  int defaultId = kIdOk;
  int depth = 0;  // handlers of this dialog now running
  bool closePending = false;
  int closeResult = kIdCancel;
  bool keyboard = true;
  std::chrono::steady_clock::time_point nextRepaint;
  // Handlers bound on windows that may outlive this object reach it through this.
  std::shared_ptr<TDialog*> self;
  // The controls that follow the edges of a resizable dialog, each with its template.
  std::vector<std::pair<wxWindow*, const ControlResource*>> anchored;
};

TDialog::TDialog(TWindow* parent, const DialogResource& resource)
    : parent_(parent), resource_(resource), impl_(std::make_unique<Impl>()) {
  impl_->self = std::make_shared<TDialog*>(this);
}

TDialog::~TDialog() {
  *impl_->self = nullptr;
  for (TControl* control : controls_) {
    control->Attach(nullptr);
    control->parent_ = nullptr;
  }
  if (impl_->window != nullptr && impl_->modal == nullptr) {
    wxWindow* window = impl_->window;
    WindowDestroyed();
    // Our handlers capture `this`: the window must not outlive the object.
    delete window;
  }
}

wxWindow* TDialog::Handle() const {
  return impl_->window;
}

void TDialog::Register(TControl* control) {
  controls_.push_back(control);
}

void TDialog::Unregister(TControl* control) {
  std::erase(controls_, control);
}

TControl* TDialog::Control(int id) const {
  for (TControl* control : controls_) {
    if (control->Id() == id) return control;
  }
  return nullptr;
}

namespace {

wxPoint ToPixels(wxWindow* window, int x, int y) {
  return window->ConvertDialogToPixels(wxPoint(x, y));
}
wxSize ToPixels(wxWindow* window, wxSize size) {
  return window->ConvertDialogToPixels(size);
}

bool IsFrameKind(ControlKind kind) {
  return kind == ControlKind::EtchedLine || kind == ControlKind::EtchedFrame;
}

// The window of one control of a template, placed in dialog units, its events routed
// through `dialog`.
wxWindow* CreateControl(TDialog& dialog, wxWindow* window, const ControlResource& c) {
  const wxPoint pos = ToPixels(window, c.X, c.Y);
  const wxSize size = ToPixels(window, wxSize(c.Width, c.Height));
  const wxWindowID wid = c.Id == kNoId ? wxID_ANY : c.Id;
  const wxString text = internal::TranslatedText(c.Text);
  TDialog* owner = &dialog;
  switch (c.Kind) {
    case ControlKind::PushButton: {
      // The desktop's button padding is meant for larger buttons than dialog units give.
      auto* button = new wxButton(window, wid, text, pos, size, wxBU_EXACTFIT);
      if (c.Style & kDefaultButton) button->SetDefault();
      const int id = c.Id;
      button->Bind(wxEVT_BUTTON, [owner, id](wxCommandEvent&) { owner->Dispatch(BN_CLICKED, id); });
      return button;
    }
    case ControlKind::StaticText:
      // By its id, when it has one: a label the program writes to (a status line).
      return new wxStaticText(
          window, wid, text, pos, size,
          wxST_NO_AUTORESIZE | ((c.Style & kCentred) ? wxALIGN_CENTRE_HORIZONTAL : 0));
    case ControlKind::Edit: {
      auto* edit = new wxTextCtrl(window, wid, wxString(), pos, size);
      const int id = c.Id;
      edit->Bind(wxEVT_TEXT, [owner, id](wxCommandEvent&) { owner->Dispatch(EN_CHANGE, id); });
      return edit;
    }
    case ControlKind::ListBox: {
      // A sorted list keeps its order in TListBox (see there), never in the library.
      long style = wxLB_SINGLE | wxLB_HSCROLL;
      if (c.Style & kVerticalScroll) style |= wxLB_ALWAYS_SB;
      auto* list = new wxListBox(window, wid, pos, size, 0, nullptr, style);
      const int id = c.Id;
      if (c.Style & kNotifyDoubleClick) {
        // GTK activates a row on Enter too; Enter is the default button's (and Ctrl+Enter
        // opens the row, see HandleKey), so only a double-click counts here.
        list->Bind(wxEVT_LISTBOX_DCLICK, [owner, id](wxCommandEvent&) {
          if (!gtk::CurrentEventIsKey()) owner->Dispatch(LBN_DBLCLK, id);
        });
      }
      gtk::LeaveListEnterToUs(*list);
      list->Bind(wxEVT_CONTEXT_MENU, [owner, id, list](wxContextMenuEvent& event) {
        const wxPoint screen = event.GetPosition();
        if (screen == wxDefaultPosition) {
          internal::SetMenuAtPointer(false);  // the Menu key, Shift+F10
        } else {
          // A right-click: on a row, which it selects; elsewhere in the list, nothing.
          const int row = list->HitTest(list->ScreenToClient(screen));
          if (row == wxNOT_FOUND) return;
          if (list->GetSelection() != row) {
            list->SetSelection(row);
            owner->Dispatch(LBN_SELCHANGE, id);
          }
          internal::SetMenuAtPointer(true);
        }
        owner->Dispatch(LBN_CONTEXTMENU, id);
      });
      list->Bind(wxEVT_LISTBOX,
                 [owner, id](wxCommandEvent&) { owner->Dispatch(LBN_SELCHANGE, id); });
      return list;
    }
    case ControlKind::ComboBox: {
      // The height in the template includes the drop-down list; the text field keeps
      // the height the desktop gives it.
      auto* combo = new wxComboBox(window, wid, wxString(), pos, wxSize(size.x, -1), 0, nullptr,
                                   wxCB_DROPDOWN);
      const int id = c.Id;
      const bool lower = (c.Style & kLowerCase) != 0;
      combo->Bind(wxEVT_TEXT, [owner, id, lower, combo](wxCommandEvent&) {
        if (lower) {
          const wxString value = combo->GetValue();
          const wxString lowered = value.Lower();
          if (lowered != value) {
            const long point = combo->GetInsertionPoint();
            combo->ChangeValue(lowered);
            combo->SetInsertionPoint(point);
          }
        }
        owner->Dispatch(CBN_EDITCHANGE, id);
      });
      combo->Bind(wxEVT_COMBOBOX,
                  [owner, id](wxCommandEvent&) { owner->Dispatch(CBN_SELCHANGE, id); });
      return combo;
    }
    case ControlKind::CheckBox: {
      auto* check = new wxCheckBox(window, wid, text, pos, size);
      const int id = c.Id;
      check->Bind(wxEVT_CHECKBOX,
                  [owner, id](wxCommandEvent&) { owner->Dispatch(BN_CLICKED, id); });
      return check;
    }
    case ControlKind::EtchedLine:
      return new wxStaticLine(window, wxID_ANY, pos, wxSize(size.x, 2), wxLI_HORIZONTAL);
    case ControlKind::EtchedFrame:
      return new wxStaticBox(window, wxID_ANY, wxString(), pos, size);
    case ControlKind::TreeList: {
      // Its rows and boxes are TTreeList's (bound when the control object is attached).
      return new wxDataViewCtrl(window, wid, pos, size, wxDV_SINGLE | wxBORDER_THEME);
    }
    case ControlKind::Icon: {
      const wxIconBundle& icons = internal::ProgramIcons();
      wxBitmap bitmap;
      if (!icons.IsEmpty()) {
        wxIcon icon = icons.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER);
        bitmap.CopyFromIcon(icon);
      }
      return new wxStaticBitmap(window, wxID_ANY, bitmap, pos, size, wxBORDER_SIMPLE);
    }
  }
  return nullptr;
}

}  // namespace

void TDialog::BuildWindow(wxWindow* window) {
  impl_->window = window;
  window->Bind(wxEVT_DESTROY, [this, window](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == window) WindowDestroyed();
    event.Skip();
  });
  window->SetClientSize(ToPixels(window, wxSize(resource_.Width, resource_.Height)));

  // Lines and frames first, so that they lie beneath the controls they surround; they
  // take no focus, so the tab order stays the template's.
  for (int pass = 0; pass < 2; ++pass) {
    for (const ControlResource& c : resource_.Controls) {
      if (IsFrameKind(c.Kind) != (pass == 0)) continue;
      wxWindow* control = CreateControl(*this, window, c);
      if (c.Kind == ControlKind::PushButton && (c.Style & kDefaultButton)) {
        impl_->defaultId = c.Id;
      }
      if (c.Id != kNoId) impl_->byId[c.Id] = control;
      if (c.Style & (kFollowRight | kFollowBottom | kStretchRight | kStretchBottom)) {
        impl_->anchored.emplace_back(control, &c);
      }
    }
  }

  // On the top-level window, which sees every key, also those that arrive while no
  // control has the focus (as when the focused one was just disabled).
  wxWindow* top = wxGetTopLevelParent(window);
  top->Bind(wxEVT_CHAR_HOOK, [self = impl_->self, window](wxKeyEvent& event) {
    TDialog* dialog = *self;
    if (dialog == nullptr || dialog->Handle() != window) {
      event.Skip();
      return;
    }
    if (!dialog->OnKey(event.GetKeyCode(), event.ShiftDown(), event.AltDown(),
                       event.ControlDown())) {
      event.Skip();
    }
  });

  for (TControl* control : controls_) {
    auto it = impl_->byId.find(control->Id());
    control->Attach(it != impl_->byId.end() ? it->second : nullptr);
  }
}

bool TDialog::OnKey(int code, bool shiftDown, bool altDown, bool controlDown) {
  if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && controlDown && !altDown) {
    return HandleKey(Key::ControlEnter);
  }
  if (code == WXK_WINDOWS_MENU || code == WXK_MENU || (code == WXK_F10 && shiftDown)) {
    return HandleKey(Key::Menu);
  }
  if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
    // A focused push button takes Enter itself, as it does the space bar.
    wxWindow* focus = wxWindow::FindFocus();
    if (impl_->keyboard && focus != nullptr && dynamic_cast<wxButton*>(focus) != nullptr) {
      return false;
    }
    return HandleKey(Key::Enter);
  }
  if ((code == 'Z' || code == 'z') && controlDown && !altDown && !shiftDown) {
    return HandleKey(Key::ControlZ);
  }
  if ((code == 'R' || code == 'r') && controlDown && !altDown && !shiftDown) {
    return HandleKey(Key::ControlR);
  }
  // Elsewhere the space bar stays the focused control's own (a button, a check box).
  if (code == WXK_SPACE && !controlDown && !altDown && !shiftDown &&
      FocusedTree(impl_->window) != nullptr) {
    return HandleKey(Key::Space);
  }
  if (code == WXK_ESCAPE) return HandleKey(Key::Escape);
  if (code == WXK_TAB) return HandleKey(Key::Tab, shiftDown);
  if (altDown && !controlDown) return HandleKey(Key::AltLetter);
  return false;
}

void TDialog::FollowSize(wxWindow& window) {
  // What the window has beyond its template, which is its smallest size.
  const wxSize base = ToPixels(&window, wxSize(resource_.Width, resource_.Height));
  const wxSize now = window.GetClientSize();
  const int dx = std::max(now.x - base.x, 0);
  const int dy = std::max(now.y - base.y, 0);
  for (const auto& [control, c] : impl_->anchored) {
    wxPoint pos = ToPixels(&window, c->X, c->Y);
    wxSize size = ToPixels(&window, wxSize(c->Width, c->Height));
    if (c->Style & kFollowRight) pos.x += dx;
    if (c->Style & kFollowBottom) pos.y += dy;
    if (c->Style & kStretchRight) size.x += dx;
    if (c->Style & kStretchBottom) size.y += dy;
    control->SetSize(wxRect(pos, size));
  }
}

void TDialog::WindowDestroyed() {
  for (TControl* control : controls_) control->Attach(nullptr);
  impl_->anchored.clear();
  impl_->byId.clear();
  impl_->window = nullptr;
}

void TDialog::Create(wxWindow* parent) {
  auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  BuildWindow(panel);
  panel->SetSize(panel->GetClientSize());
  SetupWindow();
}

namespace {
DialogExecuteHook g_executeHook = nullptr;
}  // namespace

void SetDialogExecuteHook(DialogExecuteHook hook) {
  g_executeHook = hook;
}

int TDialog::Execute() {
  long style = 0;
  if (resource_.Style & kDialogCaption) style |= wxCAPTION;
  if (resource_.Style & kDialogSystemMenu) style |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if (resource_.Style & kDialogResizable) style |= wxRESIZE_BORDER | wxMAXIMIZE_BOX;
  wxWindow* owner = parent_ != nullptr ? parent_->Handle() : nullptr;
  auto* dialog = new wxDialog(owner, wxID_ANY, internal::TranslatedText(resource_.Caption),
                              wxDefaultPosition, wxDefaultSize, style);
  dialog->SetEscapeId(wxID_NONE);
  impl_->modal = dialog;
  impl_->closePending = false;
  impl_->closeResult = kIdCancel;
  BuildWindow(dialog);
  dialog->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    // The close box reports IDCANCEL, as Escape does.
    Dispatch(BN_CLICKED, kIdCancel);
    if (!impl_->closePending && event.CanVeto()) event.Veto();
  });
  if (resource_.Style & kDialogResizable) {
    dialog->SetMinClientSize(dialog->GetClientSize());
    dialog->Bind(wxEVT_SIZE, [this, dialog](wxSizeEvent& event) {
      if (impl_->window == dialog) FollowSize(*dialog);
      event.Skip();
    });
  }
  dialog->CentreOnParent();
  SetupWindow();

  int result = kIdCancel;
  if (g_executeHook != nullptr) {
    impl_->emulatedModal = true;
    dialog->Show();
    g_executeHook(*this);
    impl_->emulatedModal = false;
    result = impl_->closePending ? impl_->closeResult : kIdCancel;
  } else {
    result = dialog->ShowModal();
  }
  impl_->modal = nullptr;
  impl_->closePending = false;
  delete dialog;  // sends the destroy event, which detaches the controls
  return result;
}

void TDialog::AttachToFrame(TFrameWindow* frame) {
  impl_->frame = frame;
}

void TDialog::SetupWindow() {}

bool TDialog::CanClose() {
  return true;
}

bool TDialog::Find(Notification code, int id) {
  if (code != BN_CLICKED) return false;
  if (id == kIdOk) {
    CmOk();
    return true;
  }
  if (id == kIdCancel) {
    CmCancel();
    return true;
  }
  return false;
}

void TDialog::CmOk() {
  if (CanClose()) CloseWindow(kIdOk);
}

void TDialog::CmCancel() {
  CloseWindow(kIdCancel);
}

void TDialog::CloseWindow(int result) {
  if (impl_->closePending || impl_->window == nullptr) return;
  impl_->closePending = true;
  impl_->closeResult = result;
  if (impl_->modal != nullptr) {
    if (!impl_->emulatedModal) impl_->modal->EndModal(result);
    return;
  }
  if (impl_->depth > 1) {
    // Closed from inside a handler nested in another one (during a run): the outer
    // handler still uses the controls. Hide now, destroy when it has returned.
    wxWindow* top = wxGetTopLevelParent(impl_->window);
    if (top != nullptr) top->Hide();
    return;
  }
  if (impl_->depth == 0) FinishClose();
}

void TDialog::FinishClose() {
  wxWindow* window = impl_->window;
  if (window == nullptr) return;
  WindowDestroyed();
  if (impl_->frame != nullptr) {
    impl_->frame->ClientClosed();
  } else {
    window->Hide();
    wxTheApp->CallAfter([window] { window->Destroy(); });
  }
}

void TDialog::Dispatch(Notification code, int id) {
  RunAsHandler([&] { Find(code, id); });
}

void TDialog::RunAsHandler(const std::function<void()>& handler) {
  ++impl_->depth;
  handler();
  --impl_->depth;
  if (impl_->depth == 0 && impl_->closePending && impl_->modal == nullptr) FinishClose();
}

bool TDialog::ClosePending() const {
  return impl_->closePending;
}

void TDialog::ClickControl(int id) {
  auto it = impl_->byId.find(id);
  if (it == impl_->byId.end()) {
    // IDOK and IDCANCEL exist as commands even without a button.
    if (id == kIdOk || id == kIdCancel) Dispatch(BN_CLICKED, id);
    return;
  }
  wxWindow* control = it->second;
  if (!control->IsEnabled()) return;
  if (auto* check = dynamic_cast<wxCheckBox*>(control)) check->SetValue(!check->GetValue());
  Dispatch(BN_CLICKED, id);
}

namespace {
// The focused list of `dialog`, or null.
wxListBox* FocusedList(wxWindow* dialog) {
  auto* list = dynamic_cast<wxListBox*>(wxWindow::FindFocus());
  return list != nullptr && dialog != nullptr && list->GetParent() == dialog ? list : nullptr;
}
}  // namespace

// The tree list of this dialog that holds the focus (its view, or the control itself).
TTreeList* TDialog::FocusedTree(wxWindow* dialog) const {
  for (wxWindow* focus = wxWindow::FindFocus(); focus != nullptr && dialog != nullptr;
       focus = focus->GetParent()) {
    if (focus == dialog) return nullptr;
    if (dynamic_cast<wxDataViewCtrl*>(focus) != nullptr && focus->GetParent() == dialog) {
      return dynamic_cast<TTreeList*>(Control(focus->GetId()));
    }
  }
  return nullptr;
}

bool TDialog::HandleKey(Key key, bool shiftDown) {
  if (!impl_->keyboard) return true;  // swallowed
  switch (key) {
    case Key::ControlEnter: {
      wxListBox* list = FocusedList(impl_->window);
      if (list == nullptr) return HandleKey(Key::Enter);
      for (const ControlResource& c : resource_.Controls) {
        if (c.Id == list->GetId() && (c.Style & kNotifyDoubleClick) != 0 &&
            list->GetSelection() != wxNOT_FOUND) {
          Dispatch(LBN_DBLCLK, c.Id);
        }
      }
      return true;
    }
    case Key::Menu: {
      wxListBox* list = FocusedList(impl_->window);
      if (list == nullptr) return false;  // the focused control's own menu, if any
      internal::SetMenuAtPointer(false);
      Dispatch(LBN_CONTEXTMENU, list->GetId());
      return true;
    }
    case Key::Enter:
      if (TTreeList* tree = FocusedTree(impl_->window)) {
        if (tree->Selection() != TTreeList::kNone) Dispatch(TLN_ACTIVATE, tree->Id());
        return true;
      }
      ClickControl(impl_->defaultId);
      return true;
    case Key::Escape:
      Dispatch(BN_CLICKED, kIdCancel);
      return true;
    case Key::Tab:
      if (impl_->window != nullptr && wxWindow::FindFocus() == nullptr) {
        impl_->window->NavigateIn(shiftDown ? wxNavigationKeyEvent::IsBackward
                                            : wxNavigationKeyEvent::IsForward);
        return true;
      }
      return false;  // the window system moves the focus along the tab order
    case Key::ControlZ: {
      // An edit or a combo box's text takes back its own typing.
      wxWindow* focus = wxWindow::FindFocus();
      if (focus != nullptr && dynamic_cast<wxTextEntry*>(focus) != nullptr) return false;
      Dispatch(DN_UNDO, kNoId);
      return true;
    }
    case Key::ControlR:
      Dispatch(DN_REVIEW, kNoId);
      return true;
    case Key::Space: {
      TTreeList* tree = FocusedTree(impl_->window);
      if (tree == nullptr) return false;
      if (tree->Selection() != TTreeList::kNone) tree->Toggle(tree->Selection());
      return true;
    }
    case Key::AltLetter:
      return false;
  }
  return false;
}

void TDialog::SetKeyboardHandling(bool on) {
  impl_->keyboard = on;
  if (on || impl_->window == nullptr) return;
  // Keys reach our handling only through a focused control: when the focused one was
  // just disabled, the window system would apply the shortcuts itself.
  wxWindow* focus = wxWindow::FindFocus();
  if (focus != nullptr && focus->IsEnabled() &&
      wxGetTopLevelParent(focus) == wxGetTopLevelParent(impl_->window)) {
    return;
  }
  for (wxWindow* child : impl_->window->GetChildren()) {
    if (child->IsEnabled() && child->AcceptsFocusFromKeyboard()) {
      child->SetFocus();
      return;
    }
  }
}
bool TDialog::KeyboardHandling() const {
  return impl_->keyboard;
}

void TDialog::Repaint(bool force) {
  if (impl_->window == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now < impl_->nextRepaint) return;
  impl_->nextRepaint = now + std::chrono::milliseconds(40);
  impl_->window->Update();
}

int TDialog::MessageBox(std::string_view text, std::string_view caption, unsigned style) {
  return ShowMessageBox(this, text, caption, style);
}

void TDialog::SetAccessibleNames(std::span<const AccessibleName> names) {
  wxWindow* window = Handle();
  if (window == nullptr) return;
  for (const AccessibleName& name : names) {
    wxWindow* control = window->FindWindow(name.Id);
    if (control == nullptr) continue;
    const std::string text = internal::TranslatedText(name.Name).utf8_string();
    if (auto* tree = dynamic_cast<wxDataViewCtrl*>(control)) {
      // Its view takes the focus; its header shows the columns' own titles.
      gtk::SetViewAccessibleName(*tree, text);
      continue;
    }
    gtk::SetAccessibleName(*control, text);
  }
}

void TDialog::SetStatusText(const std::string& text) {
  if (impl_->frame != nullptr) impl_->frame->SetStatusText(text);
}

}  // namespace quillfen
