#include "cli/checks.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "filters/filter_check.h"

namespace quillfen {
namespace {

void Refuse(MessageBoxOwner& refusals, const std::string& text) {
  refusals.MessageBox(text, "Error", MB_OK | MB_ICONWARNING);
}

std::string CurrentDirectory() {
  char* path = getcwd(nullptr, 0);  // an empty text when the directory is gone
  std::string result = path ? path : "";
  std::free(path);
  return result;
}

}  // namespace

bool BuildRunRequest(const CliOptions& options, MessageBoxOwner& refusals, RunRequest& request) {
  if (options.FindText.empty()) {
    Refuse(refusals, "You must precise a Find text.");
    return false;
  }
  if (options.FindText.size() > kMaxTextBytes) {
    Refuse(refusals, "quillfen-cli: the find text is longer than " + std::to_string(kMaxTextBytes) +
                         " bytes.");
    return false;
  }
  if (options.OnlyFinding && options.ReplaceGiven) {
    Refuse(refusals, "quillfen-cli: --only-find takes no REPLACE text.");
    return false;
  }
  if (!options.OnlyFinding && !options.ReplaceGiven) {
    Refuse(refusals,
           "quillfen-cli: give a REPLACE text ('' deletes the occurrences), or --only-find.");
    return false;
  }
  if (options.ReplaceText.size() > kMaxTextBytes) {
    Refuse(refusals, "quillfen-cli: the replace text is longer than " +
                         std::to_string(kMaxTextBytes) + " bytes.");
    return false;
  }

  const std::string filter = options.Filter.empty() ? "*" : options.Filter;
  if (filter.size() > kMaxFilterBytes) {
    Refuse(refusals, "quillfen-cli: the filter is longer than " + std::to_string(kMaxFilterBytes) +
                         " bytes.");
    return false;
  }
  if (!CheckFilterText(filter.c_str(), refusals)) return false;

  std::string directory = options.DirectoryGiven ? options.Directory : CurrentDirectory();
  if (directory.empty()) {
    Refuse(refusals, "You must precise a valid directory.");
    return false;
  }
  if (directory.back() != '/') directory += '/';

  request.FindText = options.FindText;
  request.ReplaceText = options.OnlyFinding ? std::string() : options.ReplaceText;
  request.StartDirectory = directory;
  request.FileFilter = filter;
  request.NoRecurse = options.NoRecurse;
  request.OnlyFinding = options.OnlyFinding;
  return true;
}

}  // namespace quillfen
