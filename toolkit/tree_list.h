// A tree of rows with columns and a check box in front of each row (ControlKind::
// TreeList). A row's box follows its children's: checked when all of them are,
// unchecked when none is, mixed otherwise; a click (or Space on the focused row) sets a
// row and everything below it, checked unless it was checked before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/controls.h"

namespace quillfen {

enum class CheckState { Unchecked, Checked, Mixed };

// What one column of a row shows. Its text may be any bytes (see controls.h for what is
// not UTF-8); a control character other than the tab shows as ^ and a letter (^M for a
// CR, ^? for DEL). Each mark is (first byte, byte count) in Text, in order and apart: it
// shows highlighted, except in the first column, which shows neither marks nor control
// characters (a blank for each).
struct TreeCell {
  std::string Text;
  std::vector<std::pair<std::size_t, std::size_t>> Marks;
};

class TreeListModel;

class TTreeList : public TControl {
 public:
  // A row, or kNone; valid until the row is deleted.
  using Item = void*;
  static constexpr Item kNone = nullptr;

  TTreeList(TDialog* parent, int id);
  ~TTreeList() override;
  TTreeList(const TTreeList&) = delete;
  TTreeList& operator=(const TTreeList&) = delete;

  struct Column {
    std::string Title;  // shown in the header (UTF-8)
    int Width = 0;      // dialog units; the last column takes what is left
  };
  // Replaces every column (and empties the tree). Once the window exists.
  void SetColumns(const std::vector<Column>& columns);

  void DeleteAll();
  // Adds a row after the last child of `parent` (kNone: at the top), its box as `state`,
  // with one cell a column (missing ones empty) and `tag`, for the caller to know it by.
  // A row is added in constant time, however many its parent holds already. The view
  // learns of new rows at Flush (or when a row is opened or selected), a batch at a time.
  Item Append(Item parent, std::vector<TreeCell> cells, CheckState state, std::uint64_t tag);
  // The same for a row whose cells the cell source gives, only when the view shows the
  // row (or Markup asks): with tens of thousands of rows, making each one's text as it
  // comes costs more than the view's own work.
  Item Append(Item parent, CheckState state, std::uint64_t tag);
  // Makes the cell of a column (from 0) of the row tagged so; stays with the list until
  // replaced, and must answer for every row appended without cells while it is shown.
  using CellSource = std::function<TreeCell(std::uint64_t tag, unsigned column)>;
  void SetCellSource(CellSource source);
  // Shows the rows appended since the last time.
  void Flush();
  // How many more rows may be appended before the next Flush costs more than about 20 ms
  // (the view hears of rows one by one, or of the whole list at once, whichever is less).
  std::size_t RowsBeforeFlush() const;
  // The rows the view holds now: the top rows it was told of, and the rows under those
  // open.
  std::size_t RowsInView() const;

  Item FirstChild(Item parent) const;  // kNone: the first row at the top
  Item NextSibling(Item item) const;
  Item Parent(Item item) const;        // kNone for a row at the top
  std::uint64_t Tag(Item item) const;
  // What a column shows: after the first, Pango markup, each mark in a highlighting span.
  std::string Markup(Item item, unsigned column) const;
  // The first column's text as drawn in `width` pixels of the view's font: when too long,
  // cut with "...", a top row's in the middle of what comes before a final part in
  // parentheses (a file's count), which stays whole; any other row's at its end.
  std::string FirstColumnText(Item item, int width) const;

  CheckState GetCheck(Item item) const;
  // As a click would, without the notification: the row and all below it.
  void SetCheck(Item item, CheckState state);
  // The user's toggle of the row's box (a click, Space): checked unless it was checked,
  // the rows below it alike, the rows above it following; then TLN_CHECKCHANGE.
  void Toggle(Item item);

  Item Selection() const;  // kNone when none
  void Select(Item item);  // also makes it the focused row, and shows it
  // A row at the top shows the rows under it once opened (Expand, its expander, Right
  // or +), until closed (Collapse, its expander, Left or -).
  void Expand(Item item);
  void Collapse(Item item);
  bool IsExpanded(Item item) const;

 protected:
  void Attach(wxWindow* window) override;

 private:
  friend class TreeListModel;
  void Cascade(Item item, CheckState state);
  void ToggledInView(Item item);
  void Activated();
  void FitLastColumn();
  static constexpr std::size_t kWholeAbove = 256;        // rows
  static constexpr std::size_t kWholeAtMost = 65536;     // rows: about 20 ms taken whole
  static constexpr std::size_t kOneByOneAtMost = 16384;  // rows: about 20 ms one by one
  TreeListModel* model_ = nullptr;  // its rows; shared with the view (reference counted)
};

}  // namespace quillfen
