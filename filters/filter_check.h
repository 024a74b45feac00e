// The check every filter text passes before a run uses it or the filter list stores it.
#pragma once

namespace quillfen {

// What is wrong with a filter text, if anything.
enum class FilterFault {
  None,          // a well-formed pattern
  NotAPattern,   // no wildcard at all: it would match one name only
  BadEscape,     // a '\' with nothing after it
  NoRangeEnd,    // a '-' pair in a set with no end
  NoEndBracket,  // a set that is never closed
  EmptySet,      // "[]"
};

// Which fault `text` (NUL-terminated) has; the first one found when it has several.
FilterFault CheckFilter(const char* text);

// The refusal a person is shown for `fault`; nullptr for FilterFault::None.
const char* FilterFaultText(FilterFault fault);

}  // namespace quillfen
