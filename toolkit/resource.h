// Dialog resources as tables in the code: what each control is, where it stands in dialog
// units and how it behaves. The toolkit turns a table into real controls, converting
// dialog units with the dialog's own font, so a layout keeps its proportions whatever
// font the desktop uses.
#pragma once

#include <cstddef>
#include <span>

namespace quillfen {

// Ids that the toolkit itself gives meaning to.
inline constexpr int kNoId = -1;      // a control no code refers to (labels, lines)
inline constexpr int kIdOk = 1;       // IDOK: runs CmOk
inline constexpr int kIdCancel = 2;   // IDCANCEL: closes unasked

enum class ControlKind {
  PushButton,
  StaticText,   // a label; an '&' marks its mnemonic, which focuses the next control
  Edit,         // single-line edit
  ListBox,
  ComboBox,     // drop-down combo box with an editable text field
  CheckBox,     // automatic check box: changes its state before its click is reported
  EtchedLine,   // a horizontal separator
  EtchedFrame,  // a frame drawn around other controls
  Icon,         // the program's icon, with a border
  TreeList,     // a tree of rows with columns and check boxes (toolkit/tree_list.h)
};

// Style flags of a control, combined with '|'. Only what the dialogs use.
enum ControlStyle : unsigned {
  kStyleNone = 0,
  kDefaultButton = 1u << 0,   // push button pressed by Enter
  kSorted = 1u << 1,          // list box keeps its entries in order
  kNotifyDoubleClick = 1u << 2,
  kLowerCase = 1u << 3,       // combo box shows all it holds in lower case
  kCentred = 1u << 4,         // static text centred
  kAutoHScroll = 1u << 5,     // edit scrolls horizontally; without it the keyboard can
                              // only fill the visible width
  kVerticalScroll = 1u << 6,
  // In a resizable dialog: which edges of the control follow the dialog's right and
  // bottom edges as it grows (the others keep their place from its top left corner).
  kFollowRight = 1u << 7,    // the control moves right with the dialog's right edge
  kFollowBottom = 1u << 8,   // ... down with its bottom edge
  kStretchRight = 1u << 9,   // its right edge follows: it grows wider
  kStretchBottom = 1u << 10, // its bottom edge follows: it grows taller
};

struct ControlResource {
  int Id;
  ControlKind Kind;
  const char* Text;
  int X, Y, Width, Height;  // dialog units
  unsigned Style;
};

// The name a screen reader gives a control whose label is not tied to it or says
// nothing ("..."); nothing of it shows on the screen. Like the resources' texts, `Name`
// is a message id: the toolkit gives it in the person's language.
struct AccessibleName {
  int Id;
  const char* Name;
};

enum DialogStyle : unsigned {
  kDialogPlain = 0,           // no caption: the client of a frame
  kDialogCaption = 1u << 0,   // a title bar with `Caption`
  kDialogSystemMenu = 1u << 1,  // a close box
  // A border to resize it by (with Execute), never smaller than its template, which is
  // where every label is known to fit; its controls follow their kFollow and kStretch
  // styles.
  kDialogResizable = 1u << 2,
};

struct DialogResource {
  int Id;
  const char* Caption;
  int Width, Height;  // dialog units
  unsigned Style;
  std::span<const ControlResource> Controls;  // template order, which is the tab order
};

}  // namespace quillfen
