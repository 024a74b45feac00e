#include "frontend/texts.h"

namespace quillfen {

std::string ConfirmationText(const std::string& findText, const std::string& replaceText,
                             bool onlyFinding) {
  if (onlyFinding) return "Ready to find " + findText + " ?";
  return "Ready to replace " + findText + " with " +
         (replaceText.empty() ? std::string("<NULL>") : replaceText) + " ?";
}

std::string FilterOrAll(const std::string& filter) {
  return filter.empty() ? std::string(1, '*') : filter;
}

RunInputCheck CheckRunInputs(const RunInputs& inputs, const FrontEndCheck& ownChecks) {
  RunInputCheck check;
  if (inputs.FindText.empty()) {
    check.Fault = RunInputFault::NoFindText;
    check.Text = kNoFindText;
    return check;
  }
  if (ownChecks) {
    check.Text = ownChecks();
    if (!check.Text.empty()) {
      check.Fault = RunInputFault::FrontEnd;
      return check;
    }
  }
  check.Filter = CheckFilter(inputs.Filter.c_str());
  if (check.Filter != FilterFault::None) {
    check.Fault = RunInputFault::Filter;
    check.Text = FilterFaultText(check.Filter);
    return check;
  }
  if (inputs.Directory.empty()) {
    check.Fault = RunInputFault::NoDirectory;
    check.Text = kNoDirectory;
  }
  return check;
}

}  // namespace quillfen
