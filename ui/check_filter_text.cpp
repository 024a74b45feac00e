/*
 * Turns CheckFilter's verdict into a yes or no, telling the user the reason in a box unless the
 * fault is None.
 */
#include "ui/check_filter_text.h"

#include "filters/filter_check.h"
#include "frontend/texts.h"
#include "frontend/translation.h"

namespace quillfen {

bool CheckFilterText(const char* text, MessageBoxOwner& owner) {
  const FilterFault fault = CheckFilter(text);
  if (fault == FilterFault::None) return true;
  owner.MessageBox(Tr(FilterFaultText(fault)), Tr(kErrorCaption), MB_OK | MB_ICONWARNING);
  return false;
}

}  // namespace quillfen
