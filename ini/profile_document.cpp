/*
 * Keeps the file as a list of lines, each with its own line end, and no index of sections or keys.
 * Reading and writing both walk that list and classify each line afresh, so an edit only has to
 * change the text of lines. The helpers above the class decide what a line means, which names can
 * be written and how a value is quoted; writing relies on the same reading rules, so the two must
 * change together.
 */
#include "ini/profile_document.h"

#include <optional>
#include <utility>

namespace quillfen {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Works on ASCII alone and independently of the locale, so bytes above 127 must match exactly.
char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// What one line means; views point into the line's text.
struct Meaning {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string_view name;
  std::string_view value;  // as written, trimmed, quotes still on
};

// The result points into `line` and is valid only while that text is unchanged. For "[ Main ] x"
// the name is "Main"; without a ']' find gives npos and substr takes the rest of the line.
Meaning Classify(std::string_view line) {
  std::string_view text = Trim(line);
  Meaning meaning;
  if (text.empty() || text.front() == ';' || text.front() == '#') return meaning;
  if (text.front() == '[') {
    text.remove_prefix(1);
    meaning.kind = Meaning::kSection;
    meaning.name = Trim(text.substr(0, text.find(']')));
    return meaning;
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return meaning;
  meaning.name = Trim(text.substr(0, equals));
  if (meaning.name.empty()) return meaning;
  meaning.kind = Meaning::kKey;
  meaning.value = Trim(text.substr(equals + 1));
  return meaning;
}

bool EnclosedInQuotes(std::string_view value) {
  return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
         value.back() == value.front();
}

// Takes off one pair of quotes at most: ""a"" reads as "a" with its inner quotes kept.
std::string ValueAsRead(std::string_view written) {
  if (EnclosedInQuotes(written)) written = written.substr(1, written.size() - 2);
  return std::string(written.substr(0, written.find('\0')));
}

// The length 3 is given because a plain literal would end at its NUL and leave that byte out of
// the search.
std::string_view CutAtLineEnd(std::string_view value) {
  return value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
}

bool HoldsLineEndOrNul(std::string_view name) {
  return name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name with blanks at an end would be trimmed when read and then never match the name asked for.
bool IsWritableName(std::string_view name) {
  return !name.empty() && Trim(name) == name && !HoldsLineEndOrNul(name);
}

bool IsWritableSection(std::string_view section) {
  return IsWritableName(section) && section.find(']') == std::string_view::npos;
}

// Each refused character would make Classify see a section, a comment or a shorter name instead of
// this key.
bool IsWritableKey(std::string_view key) {
  return IsWritableName(key) && key.find('=') == std::string_view::npos && key.front() != '[' &&
         key.front() != ';' && key.front() != '#';
}

// A value that is itself "x" in quotes is written as ""x"", and ValueAsRead removes just the outer
// pair. A lone quote character is not enclosed and goes out bare.
std::string KeyLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  const bool needsQuotes =
      !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                         value.back() == '\t' || EnclosedInQuotes(value));
  if (needsQuotes) line += '"';
  line += value;
  if (needsQuotes) line += '"';
  return line;
}

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

// For the bytes 61 E2 82 AC and a limit of 3, the walk stops at E2, whose three bytes would end at
// 4, so the cut moves to 1 and only 61 stays.
void CutAtCharacterBoundary(std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  // Walk back over at most three continuation bytes to the lead byte of the character
  // that holds the last byte kept; drop that character if it runs past the cut.
  std::size_t start = maxBytes;
  for (int steps = 0; steps < 3 && start > 0; ++steps) {
    const auto c = static_cast<unsigned char>(text[start - 1]);
    --start;
    if (!IsContinuation(c)) break;
  }
  std::size_t cut = maxBytes;
  if (start < maxBytes) {
    const auto lead = static_cast<unsigned char>(text[start]);
    const std::size_t length = Utf8SequenceLength(lead);
    bool wellFormedSoFar = length > 1;
    for (std::size_t i = start + 1; wellFormedSoFar && i < maxBytes; ++i) {
      wellFormedSoFar = IsContinuation(static_cast<unsigned char>(text[i]));
    }
    // A character that ends exactly at the limit is kept.
    if (wellFormedSoFar && start + length > maxBytes) cut = start;
  }
  text.resize(cut);
}

ProfileDocument::ProfileDocument(std::string_view bytes) {
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    byteOrderMark_ = true;
    bytes.remove_prefix(kByteOrderMark.size());
  }
  bool firstEnd = true;
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    Line line;
    if (newline == std::string_view::npos) {
      line.text = std::string(bytes);
      bytes = {};
    } else {
      std::size_t textEnd = newline;
      if (textEnd > 0 && bytes[textEnd - 1] == '\r') --textEnd;
      line.text = std::string(bytes.substr(0, textEnd));
      line.end = std::string(bytes.substr(textEnd, newline + 1 - textEnd));
      bytes.remove_prefix(newline + 1);
      // Later line ends are stored with their own lines but do not alter the one used for added
      // lines.
      if (firstEnd) newline_ = line.end;
      firstEnd = false;
    }
    lines_.push_back(std::move(line));
  }
}

std::string ProfileDocument::GetString(std::string_view section, std::string_view key,
                                       std::string_view defaultValue, std::size_t size) const {
  // Kept optional so that an empty value that was found differs from no value at all.
  std::optional<std::string> found;
  bool inSection = false;
  for (const Line& line : lines_) {
    const Meaning meaning = Classify(line.text);
    if (meaning.kind == Meaning::kSection) {
      inSection = SameName(meaning.name, section);
    } else if (meaning.kind == Meaning::kKey && inSection && SameName(meaning.name, key)) {
      found = ValueAsRead(meaning.value);
      break;
    }
  }
  std::string value = found ? std::move(*found) : std::string(defaultValue);
  CutAtCharacterBoundary(value, size == 0 ? 0 : size - 1);
  return value;
}

bool ProfileDocument::WriteString(std::string_view section, std::string_view key,
                                  std::string_view value) {
  if (!IsWritableSection(section) || !IsWritableKey(key)) return false;
  // Cut before the comparison below, so writing the same overlong text twice changes nothing the
  // second time.
  value = CutAtLineEnd(value);

  std::optional<std::size_t> firstKey;        // the key's first line
  std::optional<std::size_t> firstSection;    // the section's first header
  std::optional<std::size_t> lastKeyOfFirst;  // last key line under that header
  std::vector<std::size_t> duplicates;
  bool inSection = false;
  bool inFirstBlock = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Meaning meaning = Classify(lines_[i].text);
    if (meaning.kind == Meaning::kSection) {
      inSection = SameName(meaning.name, section);
      // Turns false at a second header of the same section, so a new key joins the first block
      // even when the section is repeated.
      inFirstBlock = inSection && !firstSection;
      if (inFirstBlock) firstSection = i;
    } else if (meaning.kind == Meaning::kKey && inSection) {
      if (inFirstBlock) lastKeyOfFirst = i;
      if (SameName(meaning.name, key)) {
        if (firstKey) {
          duplicates.push_back(i);
        } else {
          firstKey = i;
          if (ValueAsRead(meaning.value) != value) {
            // The views in `meaning` point into the text replaced here and must not be used
            // afterwards.
            lines_[i].text = KeyLine(key, value);
            changed_ = true;
          }
        }
      }
    }
  }
  if (firstKey) {
    // One pass, however many duplicates a damaged file holds.
    if (!duplicates.empty()) {
      std::size_t next = 0;
      std::size_t kept = 0;
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (next < duplicates.size() && duplicates[next] == i) {
          ++next;
        } else {
          if (kept != i) lines_[kept] = std::move(lines_[i]);
          ++kept;
        }
      }
      lines_.resize(kept);
      changed_ = true;
    }
    return true;
  }

  std::vector<Line> added;
  std::size_t at;
  if (firstSection) {
    // Placed right after the last key, so blank lines and comments that close the block stay below
    // the new line.
    at = (lastKeyOfFirst ? *lastKeyOfFirst : *firstSection) + 1;
  } else {
    at = lines_.size();
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) added.push_back({"", newline_});
    added.push_back({"[" + std::string(section) + "]", newline_});
  }
  added.push_back({KeyLine(key, value), newline_});
  // Only the last line can lack a line end; a line put after it needs one there.
  if (at == lines_.size() && !lines_.empty() && lines_.back().end.empty()) {
    // Without this, adding j=2 to a file ending in "k=1" would give "k=1j=2", a single key with
    // the wrong value.
    lines_.back().end = newline_;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  changed_ = true;
  return true;
}

// Leaves changed_ as it is; TProfile::Flush gets a cleared flag by parsing the saved bytes into a
// new document.
std::string ProfileDocument::Serialize() const {
  std::string bytes;
  if (byteOrderMark_) bytes += kByteOrderMark;
  for (const Line& line : lines_) {
    bytes += line.text;
    bytes += line.end;
  }
  return bytes;
}

}  // namespace quillfen
