// The filter combo box as the target of SplitFilters.
#pragma once

#include "settings/settings.h"
#include "toolkit/controls.h"

namespace quillfen {

class FilterComboEntries : public FilterEntries {
 public:
  explicit FilterComboEntries(TComboBox& combo) : combo_(combo) {}
  void Clear() override { combo_.ResetContent(); }
  void Add(std::string_view pattern) override { combo_.AddString(pattern); }

 private:
  TComboBox& combo_;
};

}  // namespace quillfen
