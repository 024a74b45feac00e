// Shared by the toolkit's sources only: the window library's headers and the helpers
// that turn our texts into its strings. Never included outside toolkit/.
#pragma once

#include <wx/wx.h>
#include <wx/statline.h>

#include <functional>
#include <string>
#include <string_view>

namespace quillfen {
class TDialog;
}

namespace quillfen::internal {

inline wxString ToWx(std::string_view text) {
  return wxString::FromUTF8(text.data(), text.size());
}

// At most size - 1 bytes of `text`, cut at a UTF-8 character boundary.
std::string CutToBuffer(const wxString& text, std::size_t size);

// The icon bundle set by SetProgramIcon (empty until then).
const wxIconBundle& ProgramIcons();

// For tests: run instead of a dialog's modal loop (see test_harness.h).
std::function<void(TDialog&)>& DialogExecuteHandler();

}  // namespace quillfen::internal
