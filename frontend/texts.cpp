#include "frontend/texts.h"

#include "engine/directory_rules.h"

namespace quillfen {

std::string ConfirmationText(const std::string& findText, const std::string& replaceText,
                             bool onlyFinding) {
  if (onlyFinding) return "Ready to find " + findText + " ?";
  return "Ready to replace " + findText + " with " +
         (replaceText.empty() ? std::string("<NULL>") : replaceText) + " ?";
}

std::string WithUndoWarning(const std::string& confirmation, const std::string& undoWarning) {
  return undoWarning.empty() ? confirmation : confirmation + '\n' + undoWarning;
}

std::string KeptDamagedText(const std::vector<std::string>& ids) {
  std::string text = ids.size() == 1 ? "The undo journal keeps a run it cannot read in full:"
                                     : "The undo journal keeps " + std::to_string(ids.size()) +
                                           " runs it cannot read in full:";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? " " : ", ") + ids[i];
  return text + ". They are not dropped by its limits; quillfen-cli --runs shows them.";
}

std::string LeftoverRemovedText(const std::string& path) {
  return path + ": removed, a work file left by an earlier run";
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

std::string StartDirectoryRefusal(const std::string& directory) {
  const ProtectedFolder folder = FindProtectedFolder(directory);
  const std::string shown =
      directory.empty() || directory.back() == '/' ? directory : directory + '/';
  switch (folder.What) {
    case ProtectedFolder::Kind::None:
      return {};
    case ProtectedFolder::Kind::VersionControl:
      return "The directory " + shown + " belongs to the version-control folder " +
             folder.RealPath + "/, which is never searched or changed.";
    case ProtectedFolder::Kind::Journal:
      return "The directory " + shown + " belongs to the folder of the run journals " +
             folder.RealPath + "/, which is never searched or changed.";
  }
  return {};
}

}  // namespace quillfen
