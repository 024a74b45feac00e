/*
 * Turns the wildcard checker's verdict on a filter text into one fault, and a fault into the
 * message for it. CheckFilter passes on the first fault met from the left: "a[b-]" gives
 * NoRangeEnd.
 */
#include "filters/filter_check.h"

#include "base/translatable.h"
#include "filters/wildcard.h"

namespace quillfen {

FilterFault CheckFilter(const char* text) {
  // Asked first because CheckPattern accepts plain text: "abc" and the empty text are well formed
  // there, yet refused here.
  if (!HasWildcards(text)) return FilterFault::NotAPattern;
  int code = PatternWellFormed;
  if (CheckPattern(text, code)) return FilterFault::None;
  // CheckPattern reports only these four faults, so every refusal has a message.
  switch (code) {
    case PatternBadEscape:
      return FilterFault::BadEscape;
    case PatternNoRangeEnd:
      return FilterFault::NoRangeEnd;
    case PatternNoEndBracket:
      return FilterFault::NoEndBracket;
    case PatternEmptySet:
    default:
      return FilterFault::EmptySet;
  }
}

const char* FilterFaultText(FilterFault fault) {
  switch (fault) {
    case FilterFault::None:
      return nullptr;
    case FilterFault::NotAPattern:
      return TR_NOOP("The filter string is not a good pattern.");
    case FilterFault::BadEscape:
      return TR_NOOP("The pattern filter have invalid literal escape.");
    case FilterFault::NoRangeEnd:
      return TR_NOOP("The pattern filter have no end range in a '-' pair.");
    case FilterFault::NoEndBracket:
      return TR_NOOP("The pattern filter have no end bracket.");
    case FilterFault::EmptySet:
      return TR_NOOP("The pattern filter have an empty constructor '[]'.");
  }
  // Reached only by a value outside the enumeration, which then gets no message, like None.
  return nullptr;
}

}  // namespace quillfen
