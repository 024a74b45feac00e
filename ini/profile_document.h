// The text of an INI file held in memory: parsed from bytes, queried, edited, and turned
// back into bytes. No file access; TProfile (profile.h) adds that.
//
// What a line is:
// - Lines end at '\n'; a '\r' just before it belongs to the line end. A last line
//   without a line end is a line like any other.
// - Blanks (space, tab, a stray CR) around a line, a name or a value are ignored.
// - "[Name]" starts a section (text after the ']' is ignored; a missing ']' is forgiven).
// - A line whose first non-blank character is ';' or '#' is a comment.
// - "Name=Value" is a key of the section above it; the first '=' splits. A key line
//   before any section header belongs to no section that can be asked for.
// - Anything else (blank lines, lines without '=', "=Value") is kept but means nothing.
// Section and key names compare with ASCII letters folded to one case. Several headers
// of the same section make one section: its keys are the keys of all of them, in order.
// A key given twice in a section reads as its first line; writing it replaces that line
// and drops the later duplicates, so that what is read is what the file holds.
//
// A value enclosed in a matching pair of double or single quotes reads without them.
// Writing quotes a value (with '"') exactly when reading it back would otherwise change
// it (blanks at either end, or enclosed in quotes), so every value written reads back.
// A value cannot hold a line end or a NUL byte: writing cuts it before the first one,
// and reading cuts it before the first NUL.
//
// Every line that an edit does not touch is serialized byte for byte as it was parsed,
// its own line end included. A UTF-8 byte-order mark at the start is kept. Lines that
// an edit adds get the line end of the file's first line (LF in a file without one).
// Nothing here assumes valid UTF-8 or the absence of NUL bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

class ProfileDocument {
 public:
  ProfileDocument() = default;
  explicit ProfileDocument(std::string_view bytes);

  // The key's value, or `defaultValue` when the key or its section is missing; either is
  // cut to at most `size` - 1 bytes, never inside a UTF-8 character (empty for a size of
  // 0 or 1). A key present with an empty value reads as empty, not as the default.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view defaultValue, std::size_t size) const;

  // Replaces the key's first line by "Key=Value" and drops its later duplicates; or adds
  // the line after the section's last key (adding the section at the end when missing).
  // An empty value is written as "Key=". A line that already reads as `value` is left
  // untouched. False, and nothing changed, when `section` or `key` cannot be written as
  // a name (empty, blanks at an end, a line end or NUL; a key holding '=' or starting
  // with '[', ';' or '#'; a section holding ']').
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

  std::string Serialize() const;

  // True once an edit changed what Serialize() gives.
  bool Changed() const { return changed_; }

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\n", "\r\n", or "" for a last line without one
  };
  std::vector<Line> lines_;
  bool byteOrderMark_ = false;
  std::string newline_ = "\n";
  bool changed_ = false;
};

// Cuts `text` to at most `maxBytes` bytes; a UTF-8 character that the cut would split is
// dropped whole. Bytes that are not valid UTF-8 count as characters of one byte.
void CutAtCharacterBoundary(std::string& text, std::size_t maxBytes);

}  // namespace quillfen
