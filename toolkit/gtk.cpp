#include <gtk/gtk.h>

#include "toolkit/gtk.h"

#include <X11/Xlib.h>
#include <strings.h>

#include <wayland-client.h>
#include <cstdarg>
#include <vector>

#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/window.h>

namespace quillfen::gtk {

namespace {

GtkWidget* WidgetOf(wxWindow& window) {
  return static_cast<GtkWidget*>(window.GetHandle());
}

// A wxListBox is a tree view inside a scrolled window.
GtkTreeViewColumn* ListColumn(wxWindow& list, GtkTreeView** view) {
  GtkWidget* outer = WidgetOf(list);
  // The macros check the real GTK types, so a null or unexpected widget ends in a null column,
  // which callers take as "not such a list".
  if (outer == nullptr || !GTK_IS_BIN(outer)) return nullptr;
  GtkWidget* inner = gtk_bin_get_child(GTK_BIN(outer));
  if (inner == nullptr || !GTK_IS_TREE_VIEW(inner)) return nullptr;
  *view = GTK_TREE_VIEW(inner);
  return gtk_tree_view_get_column(*view, 0);
}

// What SetAnimations remembers between calls: `saved` holds the desktop's own value and means
// something only while `off` is true.
struct Animations {
  bool off = false;
  gboolean saved = TRUE;
};

}  // namespace

bool OpenDisplay(bool x11, bool wayland) {
  // GTK itself must not start yet: the window library prepares it (its locale handling)
  // before GTK's start. So the display servers are asked directly, each as GTK would
  // reach it.
  if (wayland) {
    // The client library's complaints would be a second line: the caller says it once.
    wl_log_set_handler_client([](const char*, va_list) {});
    if (wl_display* display = wl_display_connect(nullptr)) {
      wl_display_disconnect(display);
      return true;
    }
  }
  // Reached only when Wayland was not asked about or did not open. With neither flag set the
  // answer is false.
  if (x11) {
    if (Display* display = XOpenDisplay(nullptr)) {
      XCloseDisplay(display);
      return true;
    }
  }
  return false;
}

void LeaveListEnterToUs(wxWindow& list) {
  GtkTreeView* view = nullptr;
  if (ListColumn(list, &view) == nullptr) return;
  // The list's own key handler is the first one the library connects to the view, before
  // the one that reports keys to us.
  const guint signal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
  // The handler is recognised by its signal and by its user data, the list object itself. The
  // result is 0 when none matches, and then nothing is blocked.
  const gulong first = g_signal_handler_find(
      view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), signal, 0,
      nullptr, nullptr, &list);
  if (first != 0) g_signal_handler_block(view, first);
}

void SelectFirstMenuItem(wxMenu& menu) {
  if (menu.m_menu != nullptr && GTK_IS_MENU_SHELL(menu.m_menu)) {
    // TRUE makes GTK pass over entries that can't be selected, such as a disabled first one.
    gtk_menu_shell_select_first(GTK_MENU_SHELL(menu.m_menu), TRUE);
  }
}

bool CurrentEventIsKey() {
  // GTK hands out a copy of the event, or null when none is being handled, so the type is read
  // before the copy is freed.
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) return false;
  const bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
  gdk_event_free(event);
  return key;
}

bool IterateOnce() {
  return g_main_context_iteration(nullptr, FALSE) != FALSE;
}

void SetAnimations(bool on) {
  static Animations animations;
  // Leaves when nothing would change: with animations on, `off` is false, so a call with true
  // stops here. A second call with false stops too, which keeps our own FALSE from being read into
  // `saved`.
  if (on != animations.off) return;
  GtkSettings* settings = gtk_settings_get_default();
  // `off` stays as it was, so a later call tries again.
  if (settings == nullptr) return;
  if (!on) {
    g_object_get(settings, "gtk-enable-animations", &animations.saved, nullptr);
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
  } else {
    g_object_set(settings, "gtk-enable-animations", animations.saved, nullptr);
  }
  animations.off = !on;
}

void ChooserStartIn(wxWindow& chooser, const std::string& folder) {
  GtkWidget* widget = WidgetOf(chooser);
  if (widget == nullptr || !GTK_IS_FILE_CHOOSER(widget)) return;
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(widget), folder.c_str());
}

std::optional<std::string> ChooserFilename(wxWindow& chooser) {
  GtkWidget* widget = WidgetOf(chooser);
  if (widget == nullptr || !GTK_IS_FILE_CHOOSER(widget)) return std::nullopt;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(widget));
  if (name == nullptr) return std::nullopt;
  // The name is GTK's allocation, handed to us: copied first, then freed.
  std::string bytes = name;
  g_free(name);
  return bytes;
}

bool UseFixedRows(wxWindow& list, int width) {
  GtkTreeView* view = nullptr;
  GtkTreeViewColumn* column = ListColumn(list, &view);
  if (column == nullptr) return false;
  // Fixed-height mode requires every column to have fixed sizing already, so this comes before the
  // mode is switched on.
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(column, width);
  gtk_tree_view_set_fixed_height_mode(view, TRUE);
  return true;
}

bool UseFixedTreeRows(wxWindow& dataView, const std::vector<int>& widths) {
  GtkWidget* outer = WidgetOf(dataView);
  if (outer == nullptr || !GTK_IS_BIN(outer)) return false;
  GtkWidget* inner = gtk_bin_get_child(GTK_BIN(outer));
  if (inner == nullptr || !GTK_IS_TREE_VIEW(inner)) return false;
  GtkTreeView* view = GTK_TREE_VIEW(inner);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    GtkTreeViewColumn* column = gtk_tree_view_get_column(view, static_cast<int>(i));
    if (column == nullptr) break;
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, std::max(widths[i], 1));
  }
  gtk_tree_view_set_fixed_height_mode(view, TRUE);
  return true;
}

std::optional<int> TreeFirstRowShown(wxWindow& dataView) {
  GtkWidget* outer = WidgetOf(dataView);
  if (outer == nullptr || !GTK_IS_BIN(outer)) return std::nullopt;
  GtkWidget* inner = gtk_bin_get_child(GTK_BIN(outer));
  if (inner == nullptr || !GTK_IS_TREE_VIEW(inner)) return std::nullopt;
  GtkTreePath* first = nullptr;
  GtkTreePath* last = nullptr;
  if (!gtk_tree_view_get_visible_range(GTK_TREE_VIEW(inner), &first, &last)) return std::nullopt;
  std::optional<int> row;
  if (gtk_tree_path_get_depth(first) > 0) row = gtk_tree_path_get_indices(first)[0];
  gtk_tree_path_free(first);
  gtk_tree_path_free(last);
  return row;
}

void TreeShowFirst(wxWindow& dataView, int row) {
  GtkWidget* outer = WidgetOf(dataView);
  if (outer == nullptr || !GTK_IS_BIN(outer) || row < 0) return;
  GtkWidget* inner = gtk_bin_get_child(GTK_BIN(outer));
  if (inner == nullptr || !GTK_IS_TREE_VIEW(inner)) return;
  GtkTreePath* at = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(inner), at, nullptr, TRUE, 0.0F, 0.0F);
  gtk_tree_path_free(at);
}

void SetFixedColumnWidth(wxWindow& list, int width) {
  GtkTreeView* view = nullptr;
  if (GtkTreeViewColumn* column = ListColumn(list, &view)) {
    gtk_tree_view_column_set_fixed_width(column, width);
  }
}

namespace {
// Its presence on the view is also the mark that the list is detached.
constexpr char kDetachedModel[] = "quillfen-detached-model";
}  // namespace

bool DetachListView(wxWindow& list) {
  GtkTreeView* view = nullptr;
  auto* box = dynamic_cast<wxListBox*>(&list);
  if (box == nullptr || ListColumn(list, &view) == nullptr) return false;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  if (model == nullptr || g_object_get_data(G_OBJECT(view), kDetachedModel) != nullptr) {
    return false;
  }
  // Before the model goes, as losing it clears the selection. The events stay off until
  // ReattachListView, so each successful detach needs one reattach.
  box->GTKDisableEvents();
  // The view drops its own reference with the model; this one keeps the rows alive. Given
  // g_object_unref, the view also releases it if destroyed while detached.
  g_object_set_data_full(G_OBJECT(view), kDetachedModel, g_object_ref(model), g_object_unref);
  gtk_tree_view_set_model(view, nullptr);
  return true;
}

void ReattachListView(wxWindow& list) {
  GtkTreeView* view = nullptr;
  auto* box = dynamic_cast<wxListBox*>(&list);
  if (box == nullptr || ListColumn(list, &view) == nullptr) return;
  auto* model = static_cast<GtkTreeModel*>(g_object_get_data(G_OBJECT(view), kDetachedModel));
  if (model == nullptr) return;
  // The view takes its reference before ours is dropped below; the other way round the store could
  // be freed in between.
  gtk_tree_view_set_model(view, model);
  g_object_set_data(G_OBJECT(view), kDetachedModel, nullptr);  // drops our reference
  box->GTKEnableEvents();
}

struct OldListRows {
  GtkListStore* store;  // ours alone
};

OldListRows* ReplaceListStore(wxWindow& list) {
  GtkTreeView* view = nullptr;
  auto* box = dynamic_cast<wxListBox*>(&list);
  if (box == nullptr || ListColumn(list, &view) == nullptr) return nullptr;
  GtkListStore* old = box->m_liststore;
  // This also refuses a detached list, whose view has no model at all.
  if (old == nullptr || gtk_tree_view_get_model(view) != GTK_TREE_MODEL(old)) return nullptr;
  // A handler the library connected to the store would be left on the old one.
  if (g_signal_handler_find(old, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, box) != 0) {
    return nullptr;
  }
  GtkTreeModel* model = GTK_TREE_MODEL(old);
  const gint columns = gtk_tree_model_get_n_columns(model);
  std::vector<GType> types;
  for (gint i = 0; i < columns; ++i) types.push_back(gtk_tree_model_get_column_type(model, i));
  // Same column types in the same order, so column numbers used with the old store fit the new
  // one.
  GtkListStore* fresh = gtk_list_store_newv(columns, types.data());
  // The view holds the only reference to its store: ours keeps the old one from going
  // with the view's.
  g_object_ref(old);
  box->GTKDisableEvents();
  // The list box and its view must name the same store before events are let through again.
  box->m_liststore = fresh;
  gtk_tree_view_set_model(view, GTK_TREE_MODEL(fresh));
  // The view has taken its own reference, so dropping the creating one leaves it the sole owner,
  // as it was of the old store.
  g_object_unref(fresh);
  box->GTKEnableEvents();
  return new OldListRows{old};
}

void FreeListRows(OldListRows* rows) {
  if (rows == nullptr) return;
  // Nothing else refers to the store: its rows go with it.
  g_object_unref(rows->store);
  delete rows;
}

namespace {

// ATK of GTK 3 has no call that announces a text. What a screen reader watches for a
// region whose changes it should read out by itself is the region's object attributes
// (the web's live regions): "live" and "container-live" polite (read once the user is
// idle, without cutting in), "atomic" (the whole text, not the changed part). ATK takes
// attributes from a class function, so the accessible's class gets one that adds them
// for the objects marked as live regions and gives every other object what it gave.
using GetAttributes = AtkAttributeSet* (*)(AtkObject*);
struct PatchedClass {
  GType Type;
  GetAttributes Original;
};
std::vector<PatchedClass>& PatchedClasses() {
  static std::vector<PatchedClass> classes;
  return classes;
}
GQuark LiveRegionMark() {
  static const GQuark mark = g_quark_from_static_string("quillfen-live-region");
  return mark;
}

AtkAttributeSet* AddAttribute(AtkAttributeSet* set, const char* name, const char* value) {
  auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  attribute->name = g_strdup(name);
  attribute->value = g_strdup(value);
  return g_slist_prepend(set, attribute);
}

AtkAttributeSet* LiveRegionAttributes(AtkObject* object) {
  GetAttributes original = nullptr;
  for (GType type = G_OBJECT_TYPE(object); type != 0 && original == nullptr;
       type = g_type_parent(type)) {
    for (const PatchedClass& patched : PatchedClasses()) {
      if (patched.Type == type) original = patched.Original;
    }
  }
  AtkAttributeSet* set = original != nullptr ? original(object) : nullptr;
  if (g_object_get_qdata(G_OBJECT(object), LiveRegionMark()) == nullptr) return set;
  set = AddAttribute(set, "live", "polite");
  set = AddAttribute(set, "container-live", "polite");
  set = AddAttribute(set, "atomic", "true");
  set = AddAttribute(set, "container-atomic", "true");
  return set;
}

void MarkLiveRegion(AtkObject* accessible) {
  if (g_object_get_qdata(G_OBJECT(accessible), LiveRegionMark()) != nullptr) return;
  auto* objectClass = ATK_OBJECT_GET_CLASS(accessible);
  if (objectClass->get_attributes != LiveRegionAttributes) {
    PatchedClasses().push_back({G_OBJECT_CLASS_TYPE(objectClass), objectClass->get_attributes});
    objectClass->get_attributes = LiveRegionAttributes;
  }
  g_object_set_qdata(G_OBJECT(accessible), LiveRegionMark(), GINT_TO_POINTER(1));
}

void NameAccessible(GtkWidget* widget, const char* name) {
  if (widget == nullptr) return;
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
    atk_object_set_name(accessible, name);
  }
}

}  // namespace

void SetAccessibleName(wxWindow& window, const std::string& utf8) {
  GtkWidget* widget = WidgetOf(window);
  if (widget == nullptr) return;
  NameAccessible(widget, utf8.c_str());
  // A combo box's typing goes to its entry, which is what has the focus.
  if (GTK_IS_COMBO_BOX(widget) && gtk_combo_box_get_has_entry(GTK_COMBO_BOX(widget))) {
    NameAccessible(gtk_bin_get_child(GTK_BIN(widget)), utf8.c_str());
  }
  // A list is a tree view in a scrolled window; its one column has a header nobody sees,
  // whose title a screen reader reads as the column's name.
  GtkTreeView* view = nullptr;
  if (GtkTreeViewColumn* column = ListColumn(window, &view)) {
    NameAccessible(GTK_WIDGET(view), utf8.c_str());
    gtk_tree_view_column_set_title(column, utf8.c_str());
    NameAccessible(gtk_tree_view_column_get_button(column), utf8.c_str());
  }
}

void SetViewAccessibleName(wxWindow& dataView, const std::string& utf8) {
  GtkWidget* outer = WidgetOf(dataView);
  if (outer == nullptr) return;
  NameAccessible(outer, utf8.c_str());
  if (!GTK_IS_BIN(outer)) return;
  GtkWidget* inner = gtk_bin_get_child(GTK_BIN(outer));
  if (inner != nullptr && GTK_IS_TREE_VIEW(inner)) NameAccessible(inner, utf8.c_str());
}

void SetStatusAccessibleText(wxWindow& window, const std::string& utf8) {
  GtkWidget* widget = WidgetOf(window);
  if (widget == nullptr) return;
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  if (accessible == nullptr) return;
  MarkLiveRegion(accessible);
  atk_object_set_role(accessible, ATK_ROLE_STATUSBAR);
  atk_object_set_name(accessible, utf8.c_str());
  atk_object_set_description(accessible, utf8.c_str());
}

std::string ListSortKey(std::string_view utf8) {
  // The length is passed because a string_view need not end in a null byte; the folded copy does,
  // hence the -1 below.
  gchar* folded = g_utf8_casefold(utf8.data(), static_cast<gssize>(utf8.size()));
  gchar* key = g_utf8_collate_key(folded, -1);
  std::string bytes = key != nullptr ? key : "";
  g_free(key);
  g_free(folded);
  return bytes;
}

int CompareListKeys(const std::string& a, const std::string& b) {
  // Only the sign of the result has meaning: below, equal to or above zero.
  return strcasecmp(a.c_str(), b.c_str());
}

}  // namespace quillfen::gtk
