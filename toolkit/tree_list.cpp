#include "toolkit/tree_list.h"

#include <wx/dataview.h>
#include <wx/treelist.h>

#include "toolkit/gtk.h"
#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

namespace quillfen {

namespace {

// The caller's tag of a row.
class TagData : public wxClientData {
 public:
  explicit TagData(std::uint64_t tag) : tag_(tag) {}
  std::uint64_t Tag() const { return tag_; }

 private:
  std::uint64_t tag_;
};

wxTreeListCtrl* AsTree(wxWindow* window) {
  return dynamic_cast<wxTreeListCtrl*>(window);
}

wxTreeListItem ToWxItem(TTreeList::Item item) {
  return wxTreeListItem(static_cast<wxTreeListModelNode*>(item));
}

TTreeList::Item FromWxItem(const wxTreeListItem& item) {
  return item.IsOk() ? item.GetID() : TTreeList::kNone;
}

wxCheckBoxState ToWxState(CheckState state) {
  switch (state) {
    case CheckState::Unchecked:
      return wxCHK_UNCHECKED;
    case CheckState::Checked:
      return wxCHK_CHECKED;
    case CheckState::Mixed:
      return wxCHK_UNDETERMINED;
  }
  return wxCHK_UNCHECKED;
}

// The characters of `bytes` as a tree shows them, escaped for Pango's markup.
wxString Escaped(std::string_view bytes) {
  const wxString text = internal::ToWx(bytes);
  wxString escaped;
  escaped.reserve(text.length());
  for (const wxUniChar c : text) {
    const auto code = c.GetValue();
    if (code == '&') {
      escaped += "&amp;";
    } else if (code == '<') {
      escaped += "&lt;";
    } else if (code == '>') {
      escaped += "&gt;";
    } else if (code < 0x20 && code != '\t') {
      escaped += '^';
      escaped += wxUniChar(code + 0x40);
    } else if (code == 0x7f) {
      escaped += "^?";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The highlight of a mark: the desktop's selection colours would vanish on a selected row.
constexpr const char* kMarkOpen = "<span background=\"#fce94f\" foreground=\"#000000\">";
constexpr const char* kMarkClose = "</span>";

wxString MarkupOf(const TreeCell& cell) {
  wxString markup;
  std::size_t at = 0;
  for (const auto& [first, count] : cell.Marks) {
    if (first < at || first > cell.Text.size()) continue;
    const std::size_t size = std::min(count, cell.Text.size() - first);
    markup += Escaped(std::string_view(cell.Text).substr(at, first - at));
    markup += kMarkOpen;
    markup += Escaped(std::string_view(cell.Text).substr(first, size));
    markup += kMarkClose;
    at = first + size;
  }
  markup += Escaped(std::string_view(cell.Text).substr(at));
  return markup;
}

// The first column's text: no marks.
wxString PlainOf(const TreeCell& cell) {
  wxString text = internal::ToWx(cell.Text);
  for (auto it = text.begin(); it != text.end(); ++it) {
    if ((*it).GetValue() < 0x20 || (*it).GetValue() == 0x7f) *it = ' ';
  }
  return text;
}

}  // namespace

TTreeList::TTreeList(TDialog* parent, int id) : TControl(parent, id) {}

void TTreeList::Attach(wxWindow* window) {
  TControl::Attach(window);
  lastChild_.clear();
  wxTreeListCtrl* tree = AsTree(window);
  if (tree == nullptr) return;
  // A click on a box has changed that row only: the rows below and above follow here.
  tree->Bind(wxEVT_TREELIST_ITEM_CHECKED, [this](wxTreeListEvent& event) {
    wxTreeListCtrl* shown = AsTree(window_);
    if (shown == nullptr) return;
    const wxCheckBoxState now = shown->GetCheckedState(event.GetItem());
    Cascade(FromWxItem(event.GetItem()),
            now == wxCHK_UNCHECKED ? CheckState::Unchecked : CheckState::Checked);
    if (parent_ != nullptr) parent_->Dispatch(TLN_CHECKCHANGE, id_);
  });
  // Enter is the dialog's (see TDialog::HandleKey): only a double-click counts here.
  tree->Bind(wxEVT_TREELIST_ITEM_ACTIVATED, [this](wxTreeListEvent&) {
    if (!gtk::CurrentEventIsKey() && parent_ != nullptr) parent_->Dispatch(TLN_ACTIVATE, id_);
  });
}

void TTreeList::SetColumns(const std::vector<Column>& columns) {
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr) return;
  DeleteAll();
  tree->ClearColumns();
  // The last column takes what the others leave of the view (its scroll bar aside).
  std::vector<int> widths;
  int left = tree->GetClientSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, tree) - 4;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const bool last = i + 1 == columns.size();
    const int width =
        last ? std::max(left, 40) : tree->ConvertDialogToPixels(wxSize(columns[i].Width, 0)).x;
    left -= width;
    widths.push_back(width);
    tree->AppendColumn(wxString::FromUTF8(columns[i].Title), width, wxALIGN_LEFT,
                       wxCOL_RESIZABLE);
    // Every column's text but the first's is markup, so that a mark can be highlighted;
    // the first's renderer (the box, the text) knows no markup.
    wxDataViewColumn* column = tree->GetDataView()->GetColumn(static_cast<unsigned>(i));
    if (column == nullptr) continue;
    if (auto* text = dynamic_cast<wxDataViewTextRenderer*>(column->GetRenderer())) {
      text->EnableMarkup(true);
    }
  }
  // GTK would measure each row as it comes, markup and all: with tens of thousands of
  // hits that costs far more than the search. Rows of one height are measured once.
  gtk::UseFixedTreeRows(*tree->GetDataView(), widths);
}

void TTreeList::DeleteAll() {
  lastChild_.clear();
  if (wxTreeListCtrl* tree = AsTree(window_)) tree->DeleteAllItems();
}

TTreeList::Item TTreeList::Append(Item parent, const std::vector<TreeCell>& cells,
                                  CheckState state, std::uint64_t tag) {
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr) return kNone;
  const wxTreeListItem under = parent == kNone ? tree->GetRootItem() : ToWxItem(parent);
  auto last = lastChild_.find(parent);
  // The library looks for the last child one sibling after another unless told.
  const wxTreeListItem previous = last == lastChild_.end() ? wxTLI_FIRST : ToWxItem(last->second);
  const wxTreeListItem item = tree->InsertItem(
      under, previous, cells.empty() ? wxString() : PlainOf(cells[0]), wxTreeListCtrl::NO_IMAGE,
      wxTreeListCtrl::NO_IMAGE, new TagData(tag));
  for (std::size_t i = 1; i < cells.size() && i < tree->GetColumnCount(); ++i) {
    tree->SetItemText(item, static_cast<unsigned>(i), MarkupOf(cells[i]));
  }
  if (state != CheckState::Unchecked) tree->CheckItem(item, ToWxState(state));
  lastChild_[parent] = FromWxItem(item);
  return FromWxItem(item);
}

TTreeList::Item TTreeList::FirstChild(Item parent) const {
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr) return kNone;
  return FromWxItem(tree->GetFirstChild(parent == kNone ? tree->GetRootItem() : ToWxItem(parent)));
}

TTreeList::Item TTreeList::NextSibling(Item item) const {
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr || item == kNone) return kNone;
  return FromWxItem(tree->GetNextSibling(ToWxItem(item)));
}

TTreeList::Item TTreeList::Parent(Item item) const {
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr || item == kNone) return kNone;
  const wxTreeListItem parent = tree->GetItemParent(ToWxItem(item));
  return parent == tree->GetRootItem() ? kNone : FromWxItem(parent);
}

std::uint64_t TTreeList::Tag(Item item) const {
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr || item == kNone) return 0;
  auto* data = dynamic_cast<TagData*>(tree->GetItemData(ToWxItem(item)));
  return data == nullptr ? 0 : data->Tag();
}

std::string TTreeList::Markup(Item item, unsigned column) const {
  // The first column shows its text as it is (see SetColumns).
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr || item == kNone || column >= tree->GetColumnCount()) return {};
  return tree->GetItemText(ToWxItem(item), column).utf8_string();
}

CheckState TTreeList::GetCheck(Item item) const {
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr || item == kNone) return CheckState::Unchecked;
  switch (tree->GetCheckedState(ToWxItem(item))) {
    case wxCHK_CHECKED:
      return CheckState::Checked;
    case wxCHK_UNDETERMINED:
      return CheckState::Mixed;
    default:
      return CheckState::Unchecked;
  }
}

void TTreeList::SetCheck(Item item, CheckState state) {
  Cascade(item, state);
}

void TTreeList::Cascade(Item item, CheckState state) {
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr || item == kNone) return;
  const wxTreeListItem row = ToWxItem(item);
  tree->CheckItemRecursively(row, ToWxState(state));
  tree->UpdateItemParentStateRecursively(row);
}

void TTreeList::Toggle(Item item) {
  if (window_ == nullptr || item == kNone) return;
  Cascade(item, GetCheck(item) == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked);
  if (parent_ != nullptr) parent_->Dispatch(TLN_CHECKCHANGE, id_);
}

TTreeList::Item TTreeList::Selection() const {
  wxTreeListCtrl* tree = AsTree(window_);
  return tree == nullptr ? kNone : FromWxItem(tree->GetSelection());
}

void TTreeList::Select(Item item) {
  wxTreeListCtrl* tree = AsTree(window_);
  if (tree == nullptr || item == kNone) return;
  tree->Select(ToWxItem(item));
  tree->GetDataView()->SetCurrentItem(wxDataViewItem(item));
  tree->EnsureVisible(ToWxItem(item));
}

void TTreeList::Expand(Item item) {
  if (wxTreeListCtrl* tree = AsTree(window_); tree != nullptr && item != kNone) {
    tree->Expand(ToWxItem(item));
  }
}

bool TTreeList::IsExpanded(Item item) const {
  wxTreeListCtrl* tree = AsTree(window_);
  return tree != nullptr && item != kNone && tree->IsExpanded(ToWxItem(item));
}

}  // namespace quillfen
