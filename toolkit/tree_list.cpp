#include "toolkit/tree_list.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>

#include <wx/control.h>
#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/renderer.h>

#include "toolkit/gtk.h"
#include "toolkit/window.h"
#include "toolkit/wx_internal.h"

namespace quillfen {

namespace {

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
  std::size_t Index = 0;  // in Parent's Children (or the top's)
  std::vector<TreeCell> Cells;
  bool FromSource = false;  // its cells are asked of the list's cell source when shown
  CheckState State = CheckState::Unchecked;
  std::uint64_t Tag = 0;
  // A top row's place in the view's list: the view holds the row from Start on, and
  // after it the first Shown of its children while it is open.
  bool Told = false;
  bool Open = false;
  std::size_t Shown = 0;
  std::size_t Start = 0;
};

TreeRow* RowOf(TTreeList::Item item) {
  return static_cast<TreeRow*>(item);
}

// The first column's text cut to `width` pixels of `dc`'s font, with "..." where it is
// cut: a top row's in the middle of what comes before its count (a final part in
// parentheses, which stays whole, so that a long name never hides it), any other row's
// at its end.
wxString FitToWidth(const wxString& text, bool top, const wxDC& dc, int width) {
  if (dc.GetTextExtent(text).x <= width) return text;
  if (!top) return wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, width, wxELLIPSIZE_FLAGS_NONE);
  const std::size_t open = text.EndsWith(")") ? text.rfind(" (") : wxString::npos;
  if (open == wxString::npos) {
    return wxControl::Ellipsize(text, dc, wxELLIPSIZE_MIDDLE, width, wxELLIPSIZE_FLAGS_NONE);
  }
  const wxString count = text.Mid(open);
  const int room = width - dc.GetTextExtent(count).x;
  if (room <= dc.GetTextExtent("...").x) return count.Mid(1);
  return wxControl::Ellipsize(text.Left(open), dc, wxELLIPSIZE_MIDDLE, room,
                              wxELLIPSIZE_FLAGS_NONE) +
         count;
}

// Where a row is drawn: the expander's room, then the box, then the text.
constexpr int kExpanderWidth = 16;
constexpr int kGap = 4;
// A hit's box a step in from its file's, where a tree of GTK's puts a child's.
constexpr int kHitIndent = kExpanderWidth + 8 + kGap;

}  // namespace

// The rows themselves, kept as plain data, and shown to the view as one flat list: each
// top row, followed by its children while it is open. wxWidgets keeps no list of its own
// beside GTK's for a list (for a tree it keeps one per parent, and finds a row's parent by
// a scan of it), so the view is told of a row in constant time; the first column draws
// the expander itself (TreeFirstColumn). A row's first column is its kind, its box and
// its text (see FirstColumnValue); the other columns are markup.
class TreeListModel : public wxDataViewVirtualListModel {
 public:
  explicit TreeListModel(TTreeList* owner) : wxDataViewVirtualListModel(0), owner_(owner) {}

  void Disown() { owner_ = nullptr; }
  void SetColumnCount(unsigned count) { columns_ = count; }
  void SetCellSource(TTreeList::CellSource source) { source_ = std::move(source); }

  // What a column of `row` shows, as the caller gave it or as its source makes it now.
  TreeCell CellOf(const TreeRow& row, unsigned column) const {
    if (row.FromSource) return source_ ? source_(row.Tag, column) : TreeCell{};
    return column < row.Cells.size() ? row.Cells[column] : TreeCell{};
  }

  void Clear() {
    // The view asks about the rows it had while it lets go of them: they go after it.
    std::deque<TreeRow> rows = std::move(rows_);
    rows_.clear();
    top_.clear();
    told_ = 0;
    count_ = 0;
    pendingUnder_.clear();
    Reset(0);
  }

  TreeRow* Add(TreeRow* parent, std::vector<TreeCell> cells, bool fromSource, CheckState state,
               std::uint64_t tag) {
    TreeRow& row = rows_.emplace_back();
    row.Parent = parent;
    row.Cells = std::move(cells);
    row.FromSource = fromSource;
    row.State = state;
    row.Tag = tag;
    std::vector<TreeRow*>& siblings = parent == nullptr ? top_ : parent->Children;
    row.Index = siblings.size();
    siblings.push_back(&row);
    // A row under one the view shows open comes at the next flush.
    if (parent != nullptr && parent->Told && parent->Open &&
        (pendingUnder_.empty() || pendingUnder_.back() != parent)) {
      pendingUnder_.push_back(parent);
    }
    return &row;
  }

  // The rows added since the last time that the view has not been told of.
  std::size_t Pending() const {
    std::size_t rows = 0;
    for (const TreeRow* parent : pendingUnder_) {
      if (parent->Open) rows += parent->Children.size() - parent->Shown;
    }
    for (std::size_t i = told_; i < top_.size(); ++i) {
      rows += 1 + (top_[i]->Open ? top_[i]->Children.size() : 0);
    }
    return rows;
  }

  // Tells the view of the rows added since the last time: row by row, or (`whole`) as
  // a new list at once.
  void Flush(bool whole) {
    quiet_ = whole;
    for (TreeRow* parent : pendingUnder_) ShowChildren(*parent);
    pendingUnder_.clear();
    for (; told_ < top_.size(); ++told_) {
      TreeRow& row = *top_[told_];
      row.Told = true;
      row.Start = count_;
      row.Shown = row.Open ? row.Children.size() : 0;
      for (std::size_t i = 0; i <= row.Shown; ++i) Appended();
    }
    quiet_ = false;
    if (whole) Reset(static_cast<unsigned>(count_));
  }

  void Open(TreeRow& row) {
    if (row.Parent != nullptr || row.Open) return;
    row.Open = true;
    if (row.Told && (pendingUnder_.empty() || pendingUnder_.back() != &row)) {
      pendingUnder_.push_back(&row);
    }
  }

  void Close(TreeRow& row) {
    if (row.Parent != nullptr || !row.Open) return;
    row.Open = false;
    if (!row.Told || row.Shown == 0) return;
    const std::size_t gone = row.Shown;
    row.Shown = 0;
    for (std::size_t i = row.Index + 1; i < told_; ++i) top_[i]->Start -= gone;
    count_ -= gone;
    wxArrayInt rows;
    rows.reserve(gone);
    for (std::size_t i = 1; i <= gone; ++i) rows.push_back(static_cast<int>(row.Start + i));
    RowsDeleted(rows);
  }

  const std::vector<TreeRow*>& Top() const { return top_; }

  // The row at `index` of the view's list, or null.
  TreeRow* At(std::size_t index) const {
    if (told_ == 0 || index >= count_) return nullptr;
    const auto after = std::upper_bound(
        top_.begin(), top_.begin() + static_cast<std::ptrdiff_t>(told_), index,
        [](std::size_t at, const TreeRow* row) { return at < row->Start; });
    if (after == top_.begin()) return nullptr;
    TreeRow* top = *(after - 1);
    if (index == top->Start) return top;
    const std::size_t child = index - top->Start - 1;
    return child < top->Shown ? top->Children[child] : nullptr;
  }

  TreeRow* At(const wxDataViewItem& item) const {
    return item.IsOk() ? At(GetRow(item)) : nullptr;
  }

  // Where the view shows `row`, if it does.
  std::optional<std::size_t> IndexOf(const TreeRow& row) const {
    if (row.Parent == nullptr) return row.Told ? std::optional(row.Start) : std::nullopt;
    const TreeRow& top = *row.Parent;
    if (!top.Told || row.Index >= top.Shown) return std::nullopt;
    return top.Start + 1 + row.Index;
  }

  // The view has changed: the rows it shows among `rows`.
  void Changed(const std::vector<TreeRow*>& rows) {
    for (TreeRow* row : rows) {
      if (const auto index = IndexOf(*row)) RowValueChanged(static_cast<unsigned>(*index), 0);
    }
  }

  // The first column's value: a letter for the row's kind (f: a top row that holds
  // nothing, c: one closed, o: one open, h: a row under one), a digit for its box, its
  // text.
  wxString FirstColumnValue(const TreeRow& row) const {
    const TreeCell cell = CellOf(row, 0);
    const char kind = row.Parent != nullptr  ? 'h'
                      : row.Children.empty() ? 'f'
                      : row.Open             ? 'o'
                                             : 'c';
    const char box = row.State == CheckState::Checked ? '1'
                     : row.State == CheckState::Mixed ? '2'
                                                      : '0';
    wxString value;
    value << kind << box << PlainOf(cell);
    return value;
  }

  unsigned int GetColumnCount() const override { return columns_; }

  wxString GetColumnType(unsigned int) const override { return "string"; }

  void GetValueByRow(wxVariant& value, unsigned int index, unsigned int column) const override {
    const TreeRow* row = At(index);
    if (row == nullptr) {
      value = wxString();
      return;
    }
    value = column == 0 ? FirstColumnValue(*row) : MarkupOf(CellOf(*row, column));
  }

  // A click on a box (see TreeFirstColumn): the box follows our rule, whatever the value.
  bool SetValueByRow(const wxVariant&, unsigned int index, unsigned int column) override {
    TreeRow* row = At(index);
    if (column != 0 || row == nullptr || owner_ == nullptr) return false;
    owner_->ToggledInView(row);
    return true;
  }

  // A click on an expander.
  void ToggleOpen(unsigned int index) {
    TreeRow* row = At(index);
    if (row == nullptr || row->Parent != nullptr || row->Children.empty()) return;
    if (row->Open) {
      Close(*row);
    } else {
      Open(*row);
      Flush(false);
    }
    RowValueChanged(static_cast<unsigned>(row->Start), 0);
  }

 private:
  // The children of an open row that the view does not show yet, put in after those it
  // does; the rows after them move down.
  void ShowChildren(TreeRow& row) {
    if (!row.Open || row.Shown >= row.Children.size()) return;
    const std::size_t first = row.Start + 1 + row.Shown;
    const std::size_t added = row.Children.size() - row.Shown;
    row.Shown = row.Children.size();
    for (std::size_t i = row.Index + 1; i < told_; ++i) top_[i]->Start += added;
    const bool atEnd = first == count_;
    for (std::size_t i = 0; i < added; ++i) {
      if (atEnd) {
        Appended();
      } else {
        ++count_;
        if (!quiet_) RowInserted(static_cast<unsigned>(first + i));
      }
    }
    if (added == row.Children.size() && !quiet_) {
      RowValueChanged(static_cast<unsigned>(row.Start), 0);
    }
  }

  void Appended() {
    ++count_;
    if (!quiet_) RowAppended();
  }

  TTreeList* owner_;
  TTreeList::CellSource source_;
  unsigned columns_ = 0;
  std::deque<TreeRow> rows_;  // the rows stay where they are as more come
  std::vector<TreeRow*> top_;
  std::size_t told_ = 0;                // top_ up to here: in the view
  std::size_t count_ = 0;               // the rows of the view's list
  bool quiet_ = false;                  // the view is told of the new list as a whole
  std::vector<TreeRow*> pendingUnder_;  // open rows in the view that have new children
};

namespace {

wxDataViewCtrl* AsView(wxWindow* window) {
  return dynamic_cast<wxDataViewCtrl*>(window);
}

// The first column: the expander of a top row that holds rows, the box, the text.
class TreeFirstColumn : public wxDataViewCustomRenderer {
 public:
  explicit TreeFirstColumn(TreeListModel& model)
      : wxDataViewCustomRenderer("string", wxDATAVIEW_CELL_ACTIVATABLE), model_(model) {}

  bool SetValue(const wxVariant& value) override {
    value_ = value.GetString();
    return true;
  }
  bool GetValue(wxVariant& value) const override {
    value = value_;
    return true;
  }

  // GTK asks each cell's size as it draws it, even with rows of one height: the whole
  // column (the text is cut to it, see Render), one line of the view's font high,
  // measured once.
  wxSize GetSize() const override {
    const wxSize box = BoxSize();
    if (lineHeight_ == 0) {
      if (wxWindow* view = GetView()) lineHeight_ = view->GetTextExtent("Xg").y;
    }
    const wxDataViewColumn* column = GetOwner();
    const int width = column != nullptr ? column->GetWidth() : 0;
    return wxSize(std::max(width, BoxLeft() + box.x + kGap), std::max(box.y, lineHeight_) + 2);
  }

  bool Render(wxRect cell, wxDC* dc, int state) override {
    wxWindow* view = GetView();
    if (view == nullptr || value_.length() < 2) return false;
    const wxChar kind = value_[0];
    if (kind == 'o' || kind == 'c') {
      const wxRect glyph(cell.x, cell.y + (cell.height - kExpanderWidth) / 2, kExpanderWidth,
                         kExpanderWidth);
      wxRendererNative::Get().DrawTreeItemButton(view, *dc, glyph,
                                                 kind == 'o' ? int{wxCONTROL_EXPANDED} : 0);
    }
    const wxSize box = BoxSize();
    int flags = 0;
    if (value_[1] == '1') flags |= wxCONTROL_CHECKED;
    if (value_[1] == '2') flags |= wxCONTROL_UNDETERMINED;
    const wxRect boxAt(cell.x + BoxLeft(), cell.y + (cell.height - box.y) / 2, box.x, box.y);
    dc->DrawBitmap(BoxImage(*view, flags), boxAt.GetTopLeft(), true);
    const int textLeft = BoxLeft() + box.x + kGap;
    dc->SetFont(view->GetFont());
    RenderText(FitToWidth(Text(), value_[0] != 'h', *dc, cell.width - textLeft - kGap), textLeft,
               cell, dc, state);
    return true;
  }

  bool ActivateCell(const wxRect&, wxDataViewModel*, const wxDataViewItem& item, unsigned int,
                    const wxMouseEvent* mouse) override {
    if (value_.length() < 2 || !item.IsOk()) return false;
    const unsigned index = model_.GetRow(item);
    const wxSize box = BoxSize();
    const int x = mouse == nullptr ? int{BoxLeft()} : mouse->GetX();
    if (x < kExpanderWidth && (value_[0] == 'o' || value_[0] == 'c')) {
      model_.ToggleOpen(index);
      return true;
    }
    if (x < BoxLeft() || x >= BoxLeft() + box.x + kGap) return false;
    model_.ChangeValue(wxVariant(value_), item, 0);
    return true;
  }

 private:
  wxString Text() const { return value_.Mid(2); }
  // Asked of the theme once: each time costs a look-up of its style.
  wxSize BoxSize() const {
    if (boxSize_ == wxDefaultSize) {
      wxWindow* view = GetView();
      if (view == nullptr) return wxSize(16, 16);
      boxSize_ = wxRendererNative::Get().GetCheckBoxSize(view);
    }
    return boxSize_;
  }
  int BoxLeft() const {
    const int file = kExpanderWidth;
    return value_.length() > 0 && value_[0] == 'h' ? file + kHitIndent : file;
  }

  // A box drawn by the desktop's theme renders its check mark from the icon theme anew
  // each time, which cost more than all else the fill did. Each of
  // the three is drawn once (for this column: the bitmaps go with the window).
  const wxBitmap& BoxImage(wxWindow& view, int flags) {
    auto it = drawn_.find(flags);
    if (it != drawn_.end()) return it->second;
    const wxSize size = BoxSize();
    wxImage clear(size);
    clear.InitAlpha();
    std::fill_n(clear.GetAlpha(), static_cast<std::size_t>(size.x) * size.y, 0);
    wxBitmap bitmap(clear, 32);
    {
      wxMemoryDC dc(bitmap);
      wxRendererNative::Get().DrawCheckBox(&view, dc, wxRect(size), flags);
    }
    return drawn_.emplace(flags, bitmap).first->second;
  }

  TreeListModel& model_;
  wxString value_;
  std::map<int, wxBitmap> drawn_;
  mutable wxSize boxSize_ = wxDefaultSize;
  mutable int lineHeight_ = 0;
};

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
  // The last column keeps taking what the others leave as the view grows or shrinks.
  view->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    FitLastColumn();
    event.Skip();
  });
  // Enter is the dialog's (see TDialog::HandleKey): only a double-click counts here.
  view->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) {
    if (!gtk::CurrentEventIsKey()) Activated();
  });
  // The tree keys: Right and + open a row, Left and - close it (or go up to it from a
  // row under it).
  view->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    const bool open = code == WXK_RIGHT || code == '+' || code == WXK_NUMPAD_ADD;
    const bool close = code == WXK_LEFT || code == '-' || code == WXK_NUMPAD_SUBTRACT;
    if ((!open && !close) || event.HasAnyModifiers()) {
      event.Skip();
      return;
    }
    const Item row = Selection();
    if (row == kNone) return;
    if (open) {
      Expand(row);
    } else if (Parent(row) != kNone) {
      Select(Parent(row));
    } else {
      Collapse(row);
    }
  });
}

void TTreeList::FitLastColumn() {
  wxDataViewCtrl* view = AsView(window_);
  if (view == nullptr || view->GetColumnCount() < 2) return;
  // What the others leave of the view, its scroll bar aside.
  int left = view->GetClientSize().x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, view) - 4;
  const unsigned last = view->GetColumnCount() - 1;
  for (unsigned i = 0; i < last; ++i) left -= view->GetColumn(i)->GetWidth();
  const int width = std::max(left, 40);
  if (view->GetColumn(last)->GetWidth() != width) view->GetColumn(last)->SetWidth(width);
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
  // The last column takes what the others leave of the view (see LastColumnWidth).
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
      renderer = new TreeFirstColumn(*model_);
    } else {
      // Markup, so that a mark can be highlighted; the first column's renderer knows none.
      auto* text = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT);
      text->EnableMarkup(true);
      // Cut with "..." at the column's edge; a line's occurrence stands near its start.
      text->EnableEllipsize(wxELLIPSIZE_END);
      renderer = text;
    }
    auto* column = new wxDataViewColumn(wxString::FromUTF8(columns[i].Title), renderer,
                                        static_cast<unsigned>(i), width, wxALIGN_LEFT,
                                        wxDATAVIEW_COL_RESIZABLE);
    view->AppendColumn(column);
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
  return model_->Add(RowOf(parent), std::move(cells), false, state, tag);
}

TTreeList::Item TTreeList::Append(Item parent, CheckState state, std::uint64_t tag) {
  if (model_ == nullptr) return kNone;
  return model_->Add(RowOf(parent), {}, true, state, tag);
}

void TTreeList::SetCellSource(CellSource source) {
  if (model_ != nullptr) model_->SetCellSource(std::move(source));
}

void TTreeList::Flush() {
  if (model_ == nullptr || window_ == nullptr) return;
  // GTK hears of each new row apart, about a microsecond each; the whole list taken anew
  // costs about a quarter of that a row, the old rows included. So the view takes the
  // whole list when that is cheaper, the old rows fewer than three times the new (then
  // the lists it takes grow geometrically, and all of them together cost less than the
  // rows told one by one), and the list is not so long that taking it keeps the window
  // deaf; and it keeps its selection, its cursor and its first row on screen.
  const std::size_t pending = model_->Pending();
  const std::size_t shown = model_->GetCount();
  auto* view = AsView(window_);
  if (view == nullptr || pending < kWholeAbove || shown >= 3 * pending ||
      pending + shown > kWholeAtMost) {
    model_->Flush(false);
    return;
  }
  const Item selected = Selection();
  const Item current = model_->At(view->GetCurrentItem());
  const std::optional<int> top = gtk::TreeFirstRowShown(*view);
  const TreeRow* topRow = top ? model_->At(static_cast<std::size_t>(*top)) : nullptr;
  model_->Flush(true);
  if (current != kNone) {
    if (const auto index = model_->IndexOf(*RowOf(current))) {
      view->SetCurrentItem(model_->GetItem(static_cast<unsigned>(*index)));
    }
  }
  if (selected != kNone) {
    if (const auto index = model_->IndexOf(*RowOf(selected))) {
      view->Select(model_->GetItem(static_cast<unsigned>(*index)));
    }
  }
  if (topRow != nullptr) {
    if (const auto index = model_->IndexOf(*topRow)) {
      gtk::TreeShowFirst(*view, static_cast<int>(*index));
    }
  }
}

std::size_t TTreeList::RowsBeforeFlush() const {
  if (model_ == nullptr) return kOneByOneAtMost;
  const std::size_t pending = model_->Pending();
  const std::size_t shown = model_->GetCount();
  // Up to kWholeAtMost rows in all the view takes as a whole list, as long as the old
  // rows stay below three times the new: true for any number of new ones once the old are
  // at most three quarters of it. A quarter of kWholeAtMost is kOneByOneAtMost, so that
  // fewer rows than that go one by one within the same time.
  static_assert(kWholeAtMost / 4 <= kOneByOneAtMost);
  std::size_t room = kOneByOneAtMost > pending ? kOneByOneAtMost - pending : 0;
  if (4 * shown < 3 * kWholeAtMost && shown + pending < kWholeAtMost) {
    room = std::max(room, kWholeAtMost - shown - pending);
  }
  return room;
}

std::size_t TTreeList::RowsInView() const {
  return model_ == nullptr ? 0 : model_->GetCount();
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

std::string TTreeList::FirstColumnText(Item item, int width) const {
  if (model_ == nullptr || item == kNone || window_ == nullptr) return {};
  const TreeRow* row = RowOf(item);
  wxBitmap canvas(1, 1);
  wxMemoryDC dc(canvas);
  dc.SetFont(window_->GetFont());
  return FitToWidth(PlainOf(model_->CellOf(*row, 0)), row->Parent == nullptr, dc, width)
      .utf8_string();
}

std::string TTreeList::Markup(Item item, unsigned column) const {
  // The first column shows its text as it is (see SetColumns).
  if (model_ == nullptr || item == kNone || column >= model_->GetColumnCount()) return {};
  const TreeCell cell = model_->CellOf(*RowOf(item), column);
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
  return view == nullptr || model_ == nullptr ? kNone : model_->At(view->GetSelection());
}

void TTreeList::Select(Item item) {
  wxDataViewCtrl* view = AsView(window_);
  if (view == nullptr || model_ == nullptr || item == kNone) return;
  Flush();
  if (Parent(item) != kNone) Expand(Parent(item));
  const auto index = model_->IndexOf(*RowOf(item));
  if (!index) return;
  const wxDataViewItem row = model_->GetItem(static_cast<unsigned>(*index));
  view->Select(row);
  view->SetCurrentItem(row);
  view->EnsureVisible(row);
}

void TTreeList::Expand(Item item) {
  if (model_ == nullptr || item == kNone) return;
  // Opened before the view knew of it, it comes open with its rows at the next flush.
  model_->Open(*RowOf(item));
  if (RowOf(item)->Told) Flush();
}

void TTreeList::Collapse(Item item) {
  if (model_ == nullptr || item == kNone) return;
  model_->Close(*RowOf(item));
  if (const auto index = model_->IndexOf(*RowOf(item))) {
    model_->RowValueChanged(static_cast<unsigned>(*index), 0);
  }
}

bool TTreeList::IsExpanded(Item item) const {
  return model_ != nullptr && item != kNone && RowOf(item)->Parent == nullptr &&
         RowOf(item)->Open && !RowOf(item)->Children.empty();
}

}  // namespace quillfen
