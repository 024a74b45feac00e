// The one way a command asks a person something: a message box owned by the
// window whose command runs. The toolkit implements it over the real window library;
// tests implement it to record and answer.
#pragma once

#include <string_view>

namespace quillfen {

// Style flags, combined with '|': one button set and at most one icon.
enum MessageStyle : unsigned {
  MB_OK = 0x0000,
  MB_OKCANCEL = 0x0001,
  MB_YESNO = 0x0004,
  MB_ICONQUESTION = 0x0020,
  MB_ICONWARNING = 0x0030,
  MB_DEFBUTTON2 = 0x0100,  // the second button (No, Cancel) is the one Enter presses
};

// What the person answered.
enum MessageAnswer : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// A window that can own a modal message box. Shows it and returns once it is closed.
class MessageBoxOwner {
 public:
  virtual ~MessageBoxOwner() = default;
  virtual int MessageBox(std::string_view text, std::string_view caption, unsigned style) = 0;
};

}  // namespace quillfen
