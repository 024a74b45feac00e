/*
 * Starts wxWidgets on a throwaway home directory, turns live windows, menus, clipboard text and
 * accessibility objects into plain values, and plays the user by typing and choosing.
 * StartWindowSystemForTests has to run before the helpers that touch windows, and
 * StopWindowSystemForTests after the last of them. Modal dialogs and failed library assertions
 * both end in Unexpected, which passes them to the handler held in g_unexpected. The describing
 * functions hand back default values or an empty list when the window they need does not exist, so
 * a test checks the result rather than guarding the call.
 */
#include "tests/window_support/test_harness.h"

#include <stdlib.h>

#include <filesystem>

#include <gtk/gtk.h>
#include <wx/clipbrd.h>
#include <wx/modalhook.h>
#include <wx/uiaction.h>

#include <wx/wx.h>

#include "toolkit/controls.h"
#include "toolkit/services.h"
#include "toolkit/window.h"

namespace quillfen {

namespace {

std::string g_home;
std::function<void(const std::string&)> g_unexpected;

// With no handler set the report is dropped, so SetUnexpectedWindowHandler has to come before
// whatever a test wants to hear about.
void Unexpected(const std::string& what) {
  if (g_unexpected) g_unexpected(what);
}

// Any real modal dialog in a test would wait for a person: report it and answer Cancel.
class FailingDialogHook : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    Unexpected("unexpected modal dialog \"" + dialog->GetTitle().utf8_string() + "\"");
    // Any value but wxID_NONE makes ShowModal return it at once without showing the dialog.
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

class TestApp : public wxApp {
 public:
  // wxApp's own OnInit parses the command line and could refuse a test program's arguments.
  bool OnInit() override { return true; }
};

FailingDialogHook* g_hook = nullptr;

// Replaces the library's handler, which could put up a dialog of its own. The code that asserted
// carries on after the report.
void AssertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
  Unexpected("wx assertion " + cond.utf8_string() + " (" + msg.utf8_string() + ") in " +
             func.utf8_string() + " at " + file.utf8_string() + ":" + std::to_string(line));
}

// Keeps the handler, with whatever it captured, where the plain function RunExecuteHandler can
// reach it.
std::function<void(TDialog&)>& ExecuteHandler() {
  static std::function<void(TDialog&)> handler;
  return handler;
}

void RunExecuteHandler(TDialog& dialog) {
  ExecuteHandler()(dialog);
}

}  // namespace

// Also false when the temporary directory cannot be made. The environment is set first because GTK
// and GLib read these variables while they start, and later changes could go unnoticed.
bool StartWindowSystemForTests(int& argc, char** argv) {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/quillfen-test-home-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  g_home = pattern;
  namespace fs = std::filesystem;
  // The directory XDG_STATE_HOME names further down is not among these: it does not exist until
  // something creates it.
  for (const char* sub : {"config", "data", "cache", "runtime"})
    fs::create_directory(g_home + "/" + sub);
  // A runtime directory has to be open to its owner alone; create_directory leaves the mode to the
  // umask, commonly giving 0755, so it is set to 0700 here.
  fs::permissions(g_home + "/runtime", fs::perms::owner_all);
  setenv("HOME", g_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_home + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (g_home + "/runtime").c_str(), 1);
  setenv("XDG_STATE_HOME", (g_home + "/state").c_str(), 1);  // the undo journal
  // No session bus of the desktop: a test that wants one starts its own.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + g_home + "/runtime/no-bus").c_str(), 1);

  // Set ahead of wxEntryStart so that an assertion failing during start-up is reported too.
  wxSetAssertHandler(AssertHandler);
  wxApp::SetInstance(new TestApp);
  // These two calls are the opening part of wxEntry. The step that would enter the event loop is
  // left out, so events wait until a test or a helper such as TypeInto yields.
  if (!wxEntryStart(argc, argv)) return false;
  if (!wxTheApp->CallOnInit()) return false;
  g_hook = new FailingDialogHook;
  g_hook->Register();
  return true;
}

void StopWindowSystemForTests() {
  // Null when start-up stopped before the hook was registered; cleared afterwards so that a second
  // call does not delete it twice.
  if (g_hook != nullptr) {
    g_hook->Unregister();
    delete g_hook;
    g_hook = nullptr;
  }
  if (wxTheApp != nullptr) {
    // Destroying a top-level window only schedules its deletion. This idle pass carries it out
    // while the library is still up, for example for the frame LibrarySortedOrder leaves behind.
    wxTheApp->ProcessIdle();
    ReleasePrimarySelection();
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  std::error_code ignored;
  // The error_code overload keeps an undeletable file from throwing at the end of a run.
  if (!g_home.empty()) std::filesystem::remove_all(g_home, ignored);
}

void SetDialogExecuteHandler(std::function<void(TDialog& dialog)> handler) {
  ExecuteHandler() = std::move(handler);
  // The hook goes in only for a non-empty handler, since RunExecuteHandler would throw
  // std::bad_function_call on an empty one.
  SetDialogExecuteHook(ExecuteHandler() ? RunExecuteHandler : nullptr);
}

namespace {

// Finds out by dynamic_cast what the window really is, so one function serves every kind of
// control. `dialog` is the origin for positions; `owner` is asked for what only the control object
// knows.
ControlState Describe(wxWindow* window, wxWindow* dialog, const TDialog& owner) {
  ControlState state;
  if (window == nullptr) return state;
  state.Exists = true;
  state.Enabled = window->IsEnabled();
  // Both wxTextCtrl and wxComboBox derive from wxTextEntry, and their current text is the value,
  // not the label.
  if (auto* text = dynamic_cast<wxTextEntry*>(window)) {
    state.Text = text->GetValue().utf8_string();
    state.Editable = text->IsEditable();
  } else {
    state.Text = window->GetLabel().utf8_string();
  }
  if (auto* button = dynamic_cast<wxButton*>(window)) {
    // The default item is recorded by the top-level window, not by the button.
    wxTopLevelWindow* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(button));
    state.IsDefault = top != nullptr && top->GetDefaultItem() == button;
  }
  // A sorted list's order is kept by its control object, not by the library's list.
  if (auto* list = dynamic_cast<wxListBox*>(window)) {
    auto* control = dynamic_cast<const TListBox*>(owner.Control(window->GetId()));
    state.Sorted = list->HasFlag(wxLB_SORT) || (control != nullptr && control->IsSorted());
  }
  if (auto* items = dynamic_cast<wxItemContainerImmutable*>(window)) {
    for (unsigned i = 0; i < items->GetCount(); ++i) {
      state.Items.push_back(items->GetString(i).utf8_string());
    }
  }
  // Both positions are in screen coordinates, so the difference holds however deeply the control
  // is nested: a dialog at (100, 80) and a control at (112, 120) give X 12 and Y 40.
  const wxPoint pos = window->GetScreenPosition() - dialog->GetScreenPosition();
  const wxSize size = window->GetSize();
  state.X = pos.x;
  state.Y = pos.y;
  state.Width = size.x;
  state.Height = size.y;
  const wxSize best = window->GetBestSize();
  state.BestWidth = best.x;
  state.BestHeight = best.y;
  // Ids 1 to 999 are kept and others become -1: 101 stays 101, while wxID_OK (5100) and the
  // negative ids wxWidgets generates for wxID_ANY turn into -1.
  state.Id = window->GetId() > 0 && window->GetId() < 1000 ? window->GetId() : -1;
  return state;
}

}  // namespace

ControlState DescribeControl(const TDialog& dialog, int id) {
  wxWindow* window = dialog.Handle();
  if (window == nullptr) return {};
  return Describe(window->FindWindow(id), window, dialog);
}

// GetChildren holds direct children only, so a window nested inside a control gets no entry of its
// own.
std::vector<ControlState> DescribeAllControls(const TDialog& dialog) {
  std::vector<ControlState> children;
  wxWindow* window = dialog.Handle();
  if (window == nullptr) return children;
  for (wxWindow* child : window->GetChildren()) children.push_back(Describe(child, window, dialog));
  return children;
}

std::vector<std::pair<int, std::string>> DescribeChildren(const TDialog& dialog) {
  std::vector<std::pair<int, std::string>> children;
  for (const ControlState& state : DescribeAllControls(dialog)) {
    children.emplace_back(state.Id, state.Text);
  }
  return children;
}

std::vector<int> TabStops(const TDialog& dialog) {
  std::vector<int> ids;
  wxWindow* window = dialog.Handle();
  if (window == nullptr) return ids;
  for (wxWindow* child : window->GetChildren()) {
    // The raw id goes in here, without the narrowing to -1 that Describe applies.
    if (child->AcceptsFocusFromKeyboard()) ids.push_back(child->GetId());
  }
  return ids;
}

namespace {
// GTK puts a shown menu in a popup window of its own, so the visible popups are searched for one
// whose child is a menu; the first found wins. The result still belongs to GTK and is valid only
// while the menu exists.
GtkMenuShell* OpenMenu() {
  GtkMenuShell* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr && found == nullptr; at = at->next) {
    auto* window = static_cast<GtkWidget*>(at->data);
    if (!GTK_IS_WINDOW(window) || !gtk_widget_get_visible(window)) continue;
    if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_POPUP) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child != nullptr && GTK_IS_MENU(child)) found = GTK_MENU_SHELL(child);
  }
  g_list_free(windows);
  return found;
}

// Separators are left out but insensitive items are not: for Open, a separator and Close, Close
// has index 1. DescribeOpenMenu and ChooseInOpenMenu both count this way, so an index read from
// one fits the other.
std::vector<GtkWidget*> MenuItems(GtkMenuShell* menu) {
  std::vector<GtkWidget*> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* at = children; at != nullptr; at = at->next) {
    auto* item = static_cast<GtkWidget*>(at->data);
    if (GTK_IS_MENU_ITEM(item) && !GTK_IS_SEPARATOR_MENU_ITEM(item)) items.push_back(item);
  }
  g_list_free(children);
  return items;
}
}  // namespace

std::vector<MenuItemState> DescribeOpenMenu() {
  std::vector<MenuItemState> states;
  GtkMenuShell* menu = OpenMenu();
  if (menu == nullptr) return states;
  for (GtkWidget* item : MenuItems(menu)) {
    MenuItemState state;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    state.Label = label != nullptr ? label : "";
    // Takes the parents into account too: an item of an insensitive menu counts as insensitive.
    state.Sensitive = gtk_widget_is_sensitive(item) != FALSE;
    if (AtkObject* accessible = gtk_widget_get_accessible(item)) {
      const char* name = atk_object_get_name(accessible);
      state.AccessibleName = name != nullptr ? name : "";
      state.Role = atk_role_get_name(atk_object_get_role(accessible));
    }
    states.push_back(state);
  }
  return states;
}

// Any index outside the list, not just -1, closes the menu without a choice and still answers
// true.
bool ChooseInOpenMenu(int index) {
  GtkMenuShell* menu = OpenMenu();
  if (menu == nullptr) return false;
  const std::vector<GtkWidget*> items = MenuItems(menu);
  if (index >= 0 && index < static_cast<int>(items.size())) {
    gtk_menu_shell_activate_item(menu, items[static_cast<std::size_t>(index)], TRUE);
  } else {
    gtk_menu_shell_deactivate(menu);
  }
  return true;
}

std::string ClipboardText(bool primary) {
  std::string text;
  wxTheClipboard->UsePrimarySelection(primary);
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data)) {
      text = data.GetText().utf8_string();
    }
    wxTheClipboard->Close();
  }
  // Which selection is used is a setting of the one shared clipboard object, so it is put back
  // even when opening failed.
  wxTheClipboard->UsePrimarySelection(false);
  return text;
}

AccessibleState DescribeStatusAccessible(const TFrameWindow& frame) {
  AccessibleState state;
  auto* window = dynamic_cast<wxFrame*>(frame.Handle());
  if (window == nullptr || window->GetStatusBar() == nullptr) return state;
  auto* widget = static_cast<GtkWidget*>(window->GetStatusBar()->GetHandle());
  AtkObject* accessible = widget != nullptr ? gtk_widget_get_accessible(widget) : nullptr;
  if (accessible == nullptr) return state;
  state.Role = atk_role_get_name(atk_object_get_role(accessible));
  const char* name = atk_object_get_name(accessible);
  const char* description = atk_object_get_description(accessible);
  state.Name = name != nullptr ? name : "";
  state.Description = description != nullptr ? description : "";
  // The caller owns this set, so its strings are copied into the map before it is freed.
  AtkAttributeSet* attributes = atk_object_get_attributes(accessible);
  for (GSList* at = attributes; at != nullptr; at = at->next) {
    const auto* attribute = static_cast<const AtkAttribute*>(at->data);
    state.Attributes[attribute->name] = attribute->value;
  }
  atk_attribute_set_free(attributes);
  return state;
}

namespace {
// The object returned is borrowed from the widget; a caller that keeps it must take its own
// reference.
AtkObject* StatusAccessible(const TFrameWindow& frame) {
  auto* window = dynamic_cast<wxFrame*>(frame.Handle());
  if (window == nullptr || window->GetStatusBar() == nullptr) return nullptr;
  auto* widget = static_cast<GtkWidget*>(window->GetStatusBar()->GetHandle());
  return widget != nullptr ? gtk_widget_get_accessible(widget) : nullptr;
}

// Runs after the name has changed, so asking the object gives the new one. The parameters must
// match ATK's signal, because G_CALLBACK hides a mismatch from the compiler.
void NameChanged(AtkObject* object, AtkPropertyValues*, gpointer data) {
  const char* name = atk_object_get_name(object);
  static_cast<StatusNameChanges*>(data)->Names.push_back(name != nullptr ? name : "");
}

std::string NameOf(AtkObject* accessible) {
  const char* name = accessible != nullptr ? atk_object_get_name(accessible) : nullptr;
  return name != nullptr ? name : "";
}
}  // namespace

StatusNameChanges::StatusNameChanges(const TFrameWindow& frame) {
  AtkObject* accessible = StatusAccessible(frame);
  if (accessible == nullptr) return;
  // The reference keeps the accessible alive even if the status bar goes first, so the destructor
  // can still disconnect from it.
  accessible_ = g_object_ref(accessible);
  handler_ = g_signal_connect(accessible, "property-change::accessible-name",
                              G_CALLBACK(NameChanged), this);
}

StatusNameChanges::~StatusNameChanges() {
  if (accessible_ == nullptr) return;
  // The handler holds a bare pointer to this object, so it has to be gone before the object is.
  g_signal_handler_disconnect(accessible_, handler_);
  g_object_unref(accessible_);
}

ControlAccessible DescribeControlAccessible(const TDialog& dialog, int id) {
  ControlAccessible state;
  wxWindow* window = dialog.Handle() != nullptr ? dialog.Handle()->FindWindow(id) : nullptr;
  auto* widget = window != nullptr ? static_cast<GtkWidget*>(window->GetHandle()) : nullptr;
  AtkObject* accessible = widget != nullptr ? gtk_widget_get_accessible(widget) : nullptr;
  if (accessible == nullptr) return state;
  state.Role = atk_role_get_name(atk_object_get_role(accessible));
  state.Name = NameOf(accessible);
  // The focus lands on the inner widget, whose name can differ from the outer one's, so both are
  // read.
  GtkWidget* focusPart = nullptr;
  if (GTK_IS_COMBO_BOX(widget)) focusPart = gtk_bin_get_child(GTK_BIN(widget));
  if (GTK_IS_SCROLLED_WINDOW(widget)) focusPart = gtk_bin_get_child(GTK_BIN(widget));
  if (focusPart == nullptr) return state;
  AtkObject* part = gtk_widget_get_accessible(focusPart);
  state.FocusName = NameOf(part);
  if (ATK_IS_TABLE(part)) {
    AtkTable* table = ATK_TABLE(part);
    for (int column = 0; column < atk_table_get_n_columns(table); ++column) {
      // A column without a header gives an empty string, keeping one entry per column.
      state.ColumnNames.push_back(NameOf(atk_table_get_column_header(table, column)));
    }
  }
  return state;
}

// The list needs a parent, so it gets a frame that is never shown and that takes the list with it
// when destroyed.
std::vector<std::string> LibrarySortedOrder(const std::vector<std::string>& texts) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "order");
  auto* list = new wxListBox(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                             wxLB_SINGLE | wxLB_SORT);
  for (const std::string& text : texts) list->Append(wxString::FromUTF8(text));
  std::vector<std::string> order;
  for (unsigned i = 0; i < list->GetCount(); ++i) order.push_back(list->GetString(i).utf8_string());
  frame->Destroy();
  return order;
}

FrameState DescribeFrame(const TFrameWindow& frame) {
  FrameState state;
  auto* window = dynamic_cast<wxFrame*>(frame.Handle());
  if (window == nullptr) return state;
  state.Exists = true;
  state.Title = window->GetTitle().utf8_string();
  state.Shown = window->IsShown();
  // These flags are the styles the frame carries, not what the window manager makes of them.
  state.Resizable = window->HasFlag(wxRESIZE_BORDER);
  state.Maximizable = window->HasFlag(wxMAXIMIZE_BOX);
  state.Minimizable = window->HasFlag(wxMINIMIZE_BOX);
  state.HasCloseBox = window->HasFlag(wxCLOSE_BOX);
  const wxSize client = window->GetClientSize();
  state.ClientWidth = client.x;
  state.ClientHeight = client.y;
  if (frame.Client() != nullptr && frame.Client()->Handle() != nullptr) {
    const wxSize size = frame.Client()->Handle()->GetSize();
    state.DialogWidth = size.x;
    state.DialogHeight = size.y;
  }
  const wxIconBundle icons = window->GetIcons();
  for (size_t i = 0; i < icons.GetIconCount(); ++i) {
    state.IconSizes.push_back(icons.GetIconByIndex(i).GetWidth());
  }
  state.BusyCursor = wxIsBusy();
  return state;
}

void TypeInto(TControl& control, const std::string& text) {
  wxWindow* window = control.Handle();
  if (window == nullptr) return;
  wxWindow* top = wxGetTopLevelParent(window);
  top->Raise();
  window->SetFocus();
  // Simulated keys go to whichever window has the focus, so the raise and focus change are handled
  // first. The second yield lets the keys arrive before the caller reads the text.
  wxYield();
  wxUIActionSimulator simulator;
  simulator.Text(text.c_str());
  wxYield();
}

const std::string& TestHomeDirectory() {
  return g_home;
}

void SetUnexpectedWindowHandler(std::function<void(const std::string& what)> handler) {
  g_unexpected = std::move(handler);
}

}  // namespace quillfen

namespace quillfen {
namespace {

// Each call queues one run, and the next is queued only after the step returns false. Steps of one
// chain therefore do not pile up, and the time a step takes adds to the interval.
void ScheduleStep(int everyMs, std::shared_ptr<bool> alive,
                  std::shared_ptr<std::function<bool()>> step) {
  RunLater(everyMs, [everyMs, alive = std::move(alive), step = std::move(step)]() mutable {
    // The flag is tested first because the step may refer to locals that are already gone.
    if (!*alive || (*step)()) return;
    ScheduleStep(everyMs, std::move(alive), std::move(step));
  });
}

}  // namespace

// The first step comes after `everyMs`, not from within the constructor. The queued call shares
// the flag, which therefore outlives this object.
Repeating::Repeating(int everyMs, std::function<bool()> step)
    : alive_(std::make_shared<bool>(true)) {
  ScheduleStep(everyMs, alive_, std::make_shared<std::function<bool()>>(std::move(step)));
}

// The queued call is not cancelled: it still fires once, finds the flag false and ends the chain,
// releasing the step.
Repeating::~Repeating() {
  *alive_ = false;
}

}  // namespace quillfen
