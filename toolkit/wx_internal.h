// Shared by the toolkit's sources only: the window library's headers and the helpers
// that turn our texts into its strings. Never included outside toolkit/.
#pragma once

#include <wx/statline.h>
#include <wx/wx.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/display_text.h"

namespace quillfen::internal {

// Our texts are UTF-8 but paths are bytes: a byte that is not part of a well-formed
// character shows as U+FFFD (see DisplayText), where the library's own conversion would
// give an empty text. Built code point by code point, so that nothing depends on the
// library judging UTF-8 as we do.
inline wxString ToWx(std::string_view text) {
  static_assert(sizeof(wchar_t) == 4, "a wchar_t holds any code point");
  // Most texts (paths above all) are ASCII: each byte is its character.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    return wxString(std::wstring(text.begin(), text.end()));
  }
  std::wstring wide;
  wide.reserve(text.size());
  ForEachDisplayedCharacter(text, [&](char32_t code) { wide += static_cast<wchar_t>(code); });
  return wxString(wide);
}

// A text of a dialog resource (or another text of ours the toolkit shows) in the
// person's language, through the catalog StartWindowTranslations set up; the text itself
// when there is none for it. An empty text stays empty (gettext's empty id is the
// catalog's header).
inline wxString TranslatedText(const char* text) {
  if (text == nullptr || *text == '\0') return wxString();
  return wxGetTranslation(wxString::FromUTF8(text));
}

// At most size - 1 bytes of `bytes`, cut before a continuation byte: the bytes a control
// keeps for an entry it can only show changed (see DisplayText).
std::string CutBytes(std::string_view bytes, std::size_t size);

// At most size - 1 bytes of `text`, cut at a UTF-8 character boundary.
std::string CutToBuffer(const wxString& text, std::size_t size);

// Whether the next popup menu was asked for by a click (shown at the pointer) or from
// the keyboard (shown by the control's selected row); set by the control that asks.
void SetMenuAtPointer(bool atPointer);
bool MenuAtPointer();

// The icon bundle set by SetProgramIcon (empty until then).
const wxIconBundle& ProgramIcons();

}  // namespace quillfen::internal
