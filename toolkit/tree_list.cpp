#include "toolkit/tree_list.h"

#include <algorithm>
#include <deque>

#include <wx/dataview.h>

#include "toolkit/gtk.h"
#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

namespace quillfen {

namespace {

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


// One row: its cells as the caller gave them (made into what the view shows only when
// the view asks, for the rows on screen), its box and its place among its siblings.
struct TreeRow {
  TreeRow* Parent = nullptr;
  std::vector<TreeRow*> Children;
  // How many of Children the view knows of: the others come at the next Flush.
  std::size_t Shown = 0;
  std::size_t Index = 0;  // in Parent's Children (or the top's)
  std::vector<TreeCell> Cells;
  CheckState State = CheckState::Unchecked;
  std::uint64_t Tag = 0;
  bool InView = false;  // the view has been told of this row
};

TreeRow* RowOf(TTreeList::Item item) {
  return static_cast<TreeRow*>(item);
}

TreeRow* RowOf(const wxDataViewItem& item) {
  return static_cast<TreeRow*>(item.GetID());
}

wxDataViewItem ItemOf(const TreeRow* row) {
  return wxDataViewItem(const_cast<TreeRow*>(row));
}

}  // namespace

// The rows themselves, kept as plain data: the view asks for what it shows. A row's box
// is the first column's value (the check box renderer's), the other columns are markup.
class TreeListModel : public wxDataViewModel {
 public:
  explicit TreeListModel(TTreeList* owner) : owner_(owner) {}

  void Disown() { owner_ = nullptr; }
  void SetColumnCount(unsigned count) { columns_ = count; }

  void Clear() {
    // The view asks about the rows it had while it lets go of them: they go after it.
    std::deque<TreeRow> rows = std::move(rows_);
    rows_.clear();
    top_.clear();
    pendingTop_ = 0;
    topShown_ = 0;
    pendingUnder_.clear();
    Cleared();
  }

  TreeRow* Add(TreeRow* parent, std::vector<TreeCell> cells, CheckState state,
               std::uint64_t tag) {
    TreeRow& row = rows_.emplace_back();
    row.Parent = parent;
    row.Cells = std::move(cells);
    row.State = state;
    row.Tag = tag;
    std::vector<TreeRow*>& siblings = parent == nullptr ? top_ : parent->Children;
    row.Index = siblings.size();
    siblings.push_back(&row);
    // A row under one the view does not know yet comes with it; under one it knows,
    // it is told at the next flush.
    if (parent != nullptr && parent->InView &&
        (pendingUnder_.empty() || pendingUnder_.back() != parent)) {
      pendingUnder_.push_back(parent);
    }
    return &row;
  }

  // Tells the view of the rows added since the last time, a batch per parent. Returns
  // the rows that the view knew without children and that have some now.
  std::vector<const TreeRow*> Flush() {
    std::vector<const TreeRow*> parents;
    if (pendingTop_ < top_.size()) {
      wxDataViewItemArray items;
      items.reserve(top_.size() - pendingTop_);
      for (std::size_t i = pendingTop_; i < top_.size(); ++i) {
        Reveal(*top_[i]);
        items.push_back(ItemOf(top_[i]));
      }
      const std::size_t first = pendingTop_;
      pendingTop_ = top_.size();
      topShown_ = top_.size();
      ItemsAdded(wxDataViewItem(), items);
      for (std::size_t i = first; i < top_.size(); ++i) {
        if (top_[i]->Shown > 0) parents.push_back(top_[i]);
      }
    }
    for (TreeRow* parent : pendingUnder_) {
      if (parent->Shown >= parent->Children.size()) continue;
      const bool first = parent->Shown == 0;
      wxDataViewItemArray items;
      for (std::size_t i = parent->Shown; i < parent->Children.size(); ++i) {
        Reveal(*parent->Children[i]);
        items.push_back(ItemOf(parent->Children[i]));
      }
      parent->Shown = parent->Children.size();
      ItemsAdded(ItemOf(parent), items);
      if (first) parents.push_back(parent);
    }
    pendingUnder_.clear();
    return parents;
  }

  const std::vector<TreeRow*>& Top() const { return top_; }

  // The view has changed: the rows it knows of among `rows`.
  void Changed(const std::vector<TreeRow*>& rows) {
    wxDataViewItemArray items;
    for (TreeRow* row : rows) {
      if (row->InView) items.push_back(ItemOf(row));
    }
    if (!items.empty()) ItemsChanged(items);
  }

  unsigned int GetColumnCount() const override { return columns_; }

  wxString GetColumnType(unsigned int column) const override {
    return column == 0 ? wxString("wxDataViewCheckIconText") : wxString("string");
  }

  void GetValue(wxVariant& value, const wxDataViewItem& item,
                unsigned int column) const override {
    const TreeRow* row = RowOf(item);
    if (row == nullptr) return;
    static const TreeCell kEmpty;
    const TreeCell& cell = column < row->Cells.size() ? row->Cells[column] : kEmpty;
    if (column == 0) {
      value << wxDataViewCheckIconText(PlainOf(cell), wxBitmapBundle(), ToWxState(row->State));
    } else {
      value = MarkupOf(cell);
    }
  }

  // The box's renderer sets the value it would cycle to; the box follows our rule instead.
  bool SetValue(const wxVariant&, const wxDataViewItem& item, unsigned int column) override {
    if (column != 0 || RowOf(item) == nullptr || owner_ == nullptr) return false;
    owner_->ToggledInView(item.GetID());
    return true;
  }

  wxDataViewItem GetParent(const wxDataViewItem& item) const override {
    const TreeRow* row = RowOf(item);
    return row == nullptr ? wxDataViewItem() : ItemOf(row->Parent);
  }

  // A top row may get children after the view knew it (a file whose hits come in more
  // than one batch), so the view keeps each as a parent; one without any (a binary
  // file) shows no expander all the same.
  bool IsContainer(const wxDataViewItem& item) const override {
    const TreeRow* row = RowOf(item);
    return row == nullptr || row->Parent == nullptr || row->Shown > 0;
  }

  // The view keeps its own list of each parent's rows. When it keeps them unsorted, it
  // looks for a new parent row's place among all the others it has: a square of their
  // count for each one, seconds for a few thousand files. "Sorted" (here: in the order
  // they were added), it appends and sorts again, which costs little in order.
  bool HasDefaultCompare() const override { return true; }
  int Compare(const wxDataViewItem& first, const wxDataViewItem& second, unsigned int,
              bool ascending) const override {
    const std::size_t a = RowOf(first) == nullptr ? 0 : RowOf(first)->Index;
    const std::size_t b = RowOf(second) == nullptr ? 0 : RowOf(second)->Index;
    const int order = a < b ? -1 : a > b ? 1 : 0;
    return ascending ? order : -order;
  }

  // A file's row shows its other columns too.
  bool HasContainerColumns(const wxDataViewItem&) const override { return true; }

  unsigned int GetChildren(const wxDataViewItem& item,
                           wxDataViewItemArray& children) const override {
    const TreeRow* row = RowOf(item);
    const std::vector<TreeRow*>& all = row == nullptr ? top_ : row->Children;
    const std::size_t shown = row == nullptr ? topShown_ : row->Shown;
    children.reserve(children.size() + shown);
    for (std::size_t i = 0; i < shown; ++i) children.push_back(ItemOf(all[i]));
    return static_cast<unsigned int>(shown);
  }

 private:
  // The row and what came under it before the view knew of it, all at once.
  static void Reveal(TreeRow& row) {
    row.InView = true;
    row.Shown = row.Children.size();
    for (TreeRow* child : row.Children) Reveal(*child);
  }

  TTreeList* owner_;
  unsigned columns_ = 0;
  std::deque<TreeRow> rows_;  // the rows stay where they are as more come
  std::vector<TreeRow*> top_;
  std::size_t pendingTop_ = 0;  // top_ from here on: not in the view yet
  std::size_t topShown_ = 0;
  std::vector<TreeRow*> pendingUnder_;  // rows in the view that have new children
};

namespace {

wxDataViewCtrl* AsView(wxWindow* window) {
  return dynamic_cast<wxDataViewCtrl*>(window);
}

}  // namespace

TTreeList::TTreeList(TDialog* parent, int id) : TControl(parent, id) {}

TTreeList::~TTreeList() {
  Attach(nullptr);
}

void TTreeList::Attach(wxWindow* window) {
  TControl::Attach(window);
  if (model_ != nullptr) {
    model_->Disown();
    model_->DecRef();
    model_ = nullptr;
  }
  wxDataViewCtrl* view = AsView(window);
  if (view == nullptr) return;
  model_ = new TreeListModel(this);
  view->AssociateModel(model_);
  // A hit's box sits under its file's text, as wxTreeListCtrl placed it.
  view->SetIndent(8);
  // Enter is the dialog's (see TDialog::HandleKey): only a double-click counts here.
  view->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) {
    if (!gtk::CurrentEventIsKey()) Activated();
  });
}

void TTreeList::Activated() {
  if (parent_ != nullptr) parent_->Dispatch(TLN_ACTIVATE, id_);
}

void TTreeList::ToggledInView(Item item) {
  Toggle(item);
}

void TTreeList::SetColumns(const std::vector<Column>& columns) {
  wxDataViewCtrl* view = AsView(window_);
  if (view == nullptr || model_ == nullptr) return;
  DeleteAll();
  view->ClearColumns();
  model_->SetColumnCount(static_cast<unsigned>(columns.size()));
  // The last column takes what the others leave of the view (its scroll bar aside).
  std::vector<int> widths;
  int left = view->GetClientSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, view) - 4;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const bool last = i + 1 == columns.size();
    const int width =
        last ? std::max(left, 40) : view->ConvertDialogToPixels(wxSize(columns[i].Width, 0)).x;
    left -= width;
    widths.push_back(width);
    wxDataViewRenderer* renderer = nullptr;
    if (i == 0) {
      // The box and the text; the box is ours to cycle (see TreeListModel::SetValue).
      auto* check = new wxDataViewCheckIconTextRenderer(wxDATAVIEW_CELL_ACTIVATABLE);
      check->Allow3rdStateForUser(false);
      renderer = check;
    } else {
      // Markup, so that a mark can be highlighted; the first column's renderer knows none.
      auto* text = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT);
      text->EnableMarkup(true);
      renderer = text;
    }
    auto* column = new wxDataViewColumn(wxString::FromUTF8(columns[i].Title), renderer,
                                        static_cast<unsigned>(i), width, wxALIGN_LEFT,
                                        wxDATAVIEW_COL_RESIZABLE);
    view->AppendColumn(column);
    if (i == 0) view->SetExpanderColumn(column);
  }
  // GTK would measure each row as it comes, markup and all: with tens of thousands of
  // hits that costs far more than the search. Rows of one height are measured once.
  gtk::UseFixedTreeRows(*view, widths);
}

void TTreeList::DeleteAll() {
  if (model_ != nullptr) model_->Clear();
}

TTreeList::Item TTreeList::Append(Item parent, std::vector<TreeCell> cells, CheckState state,
                                  std::uint64_t tag) {
  if (model_ == nullptr) return kNone;
  return model_->Add(RowOf(parent), std::move(cells), state, tag);
}

void TTreeList::Flush() {
  if (model_ == nullptr || window_ == nullptr) return;
  for (const TreeRow* parent : model_->Flush()) {
    std::vector<int> path;
    for (const TreeRow* row = parent; row != nullptr; row = row->Parent) {
      path.insert(path.begin(), static_cast<int>(row->Index));
    }
    gtk::TreeRowHasChildren(*window_, path);
  }
}

TTreeList::Item TTreeList::FirstChild(Item parent) const {
  if (model_ == nullptr) return kNone;
  const std::vector<TreeRow*>& rows = parent == kNone ? model_->Top() : RowOf(parent)->Children;
  return rows.empty() ? kNone : rows.front();
}

TTreeList::Item TTreeList::NextSibling(Item item) const {
  if (model_ == nullptr || item == kNone) return kNone;
  const TreeRow* row = RowOf(item);
  const std::vector<TreeRow*>& rows = row->Parent == nullptr ? model_->Top() : row->Parent->Children;
  return row->Index + 1 < rows.size() ? rows[row->Index + 1] : kNone;
}

TTreeList::Item TTreeList::Parent(Item item) const {
  if (model_ == nullptr || item == kNone) return kNone;
  return RowOf(item)->Parent;
}

std::uint64_t TTreeList::Tag(Item item) const {
  if (model_ == nullptr || item == kNone) return 0;
  return RowOf(item)->Tag;
}

std::string TTreeList::Markup(Item item, unsigned column) const {
  // The first column shows its text as it is (see SetColumns).
  if (model_ == nullptr || item == kNone || column >= model_->GetColumnCount()) return {};
  const TreeRow* row = RowOf(item);
  if (column >= row->Cells.size()) return {};
  const TreeCell& cell = row->Cells[column];
  return (column == 0 ? PlainOf(cell) : MarkupOf(cell)).utf8_string();
}

CheckState TTreeList::GetCheck(Item item) const {
  if (model_ == nullptr || item == kNone) return CheckState::Unchecked;
  return RowOf(item)->State;
}

void TTreeList::SetCheck(Item item, CheckState state) {
  Cascade(item, state);
}

namespace {

void SetBelow(TreeRow& row, CheckState state, std::vector<TreeRow*>& changed) {
  if (row.State != state) changed.push_back(&row);
  row.State = state;
  for (TreeRow* child : row.Children) SetBelow(*child, state, changed);
}

}  // namespace

void TTreeList::Cascade(Item item, CheckState state) {
  if (model_ == nullptr || item == kNone) return;
  std::vector<TreeRow*> changed;
  SetBelow(*RowOf(item), state, changed);
  // The rows above: one state when all their children share it, mixed otherwise.
  for (TreeRow* above = RowOf(item)->Parent; above != nullptr; above = above->Parent) {
    CheckState now = above->Children.front()->State;
    for (const TreeRow* child : above->Children) {
      if (child->State != now) {
        now = CheckState::Mixed;
        break;
      }
    }
    if (above->State == now) break;
    above->State = now;
    changed.push_back(above);
  }
  model_->Changed(changed);
}

void TTreeList::Toggle(Item item) {
  if (window_ == nullptr || item == kNone) return;
  Cascade(item, GetCheck(item) == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked);
  if (parent_ != nullptr) parent_->Dispatch(TLN_CHECKCHANGE, id_);
}

TTreeList::Item TTreeList::Selection() const {
  wxDataViewCtrl* view = AsView(window_);
  return view == nullptr ? kNone : view->GetSelection().GetID();
}

void TTreeList::Select(Item item) {
  wxDataViewCtrl* view = AsView(window_);
  if (view == nullptr || item == kNone) return;
  Flush();
  view->Select(wxDataViewItem(item));
  view->SetCurrentItem(wxDataViewItem(item));
  view->EnsureVisible(wxDataViewItem(item));
}

void TTreeList::Expand(Item item) {
  if (wxDataViewCtrl* view = AsView(window_); view != nullptr && item != kNone) {
    Flush();
    view->Expand(wxDataViewItem(item));
  }
}

bool TTreeList::IsExpanded(Item item) const {
  wxDataViewCtrl* view = AsView(window_);
  return view != nullptr && item != kNone && view->IsExpanded(wxDataViewItem(item));
}

}  // namespace quillfen
