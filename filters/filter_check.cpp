#include "filters/filter_check.h"

#include "filters/wildcard.h"

namespace quillfen {
namespace {

constexpr const char* kCaption = "Error";
constexpr unsigned kStyle = MB_OK | MB_ICONWARNING;

// CheckPattern reports only these four faults, so every refusal has a message.
const char* FaultMessage(int code) {
  switch (code) {
    case PatternBadEscape:
      return "The pattern filter have invalid literal escape.";
    case PatternNoRangeEnd:
      return "The pattern filter have no end range in a '-' pair.";
    case PatternNoEndBracket:
      return "The pattern filter have no end bracket.";
    case PatternEmptySet:
    default:
      return "The pattern filter have an empty constructor '[]'.";
  }
}

}  // namespace

bool CheckFilterText(const char* text, MessageBoxOwner& owner) {
  if (!HasWildcards(text)) {
    owner.MessageBox("The filter string is not a good pattern.", kCaption, kStyle);
    return false;
  }
  int code = PatternWellFormed;
  if (CheckPattern(text, code)) return true;
  owner.MessageBox(FaultMessage(code), kCaption, kStyle);
  return false;
}

}  // namespace quillfen
