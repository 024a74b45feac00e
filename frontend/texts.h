// What both front ends say to a person about a run: its refusals, its confirmation and
// its failure to start, word for word the same in the window and on the terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "filters/filter_check.h"

namespace quillfen {

// The caption of every refusal box, and of the failure to start.
inline constexpr const char* kErrorCaption = "Error";
// The caption of the confirmation box.
inline constexpr const char* kConfirmCaption = "Start !!!";

inline constexpr const char* kNoFindText = "You must precise a Find text.";
inline constexpr const char* kNoDirectory = "You must precise a valid directory.";
// The start directory could not be opened.
inline constexpr const char* kRunFailed = "An error has occured !!";

// "Ready to find FIND ?", or "Ready to replace FIND with REPLACE ?" with "<NULL>" for
// an empty REPLACE. The texts are shown whole, however long.
std::string ConfirmationText(const std::string& findText, const std::string& replaceText,
                             bool onlyFinding);

// A confirmation with the warning of a run that cannot be undone (see JournaledRun) on a
// line of its own below it; the confirmation alone when `undoWarning` is empty.
std::string WithUndoWarning(const std::string& confirmation, const std::string& undoWarning);

// A work file that an earlier run left when it died, which a run removed: "PATH:
// removed, a work file left by an earlier run".
std::string LeftoverRemovedText(const std::string& path);
// The end of a replace run whose journal keeps older runs it cannot read in full, which
// its limits would have dropped (ids: those runs).
std::string KeptDamagedText(const std::vector<std::string>& ids);

// The filter a run takes when none is given: every name.
std::string FilterOrAll(const std::string& filter);

// The inputs of a run as a person gave them; the filter with FilterOrAll applied.
struct RunInputs {
  std::string FindText;
  std::string Filter;
  std::string Directory;
};

enum class RunInputFault { None, NoFindText, FrontEnd, Filter, NoDirectory };

struct RunInputCheck {
  RunInputFault Fault = RunInputFault::None;
  FilterFault Filter = FilterFault::None;  // set when Fault is Filter
  std::string Text;                        // the refusal to show; empty for None
};

// A front end's own refusal; an empty text lets the inputs pass.
using FrontEndCheck = std::function<std::string()>;

// The checks of a run's inputs, in the order both front ends make them: the find text,
// then `ownChecks` (if given) for what only that front end refuses, then the filter,
// then the directory. Only the first refusal is reported.
RunInputCheck CheckRunInputs(const RunInputs& inputs, const FrontEndCheck& ownChecks = {});

// The refusal of a starting directory that is, or lies inside, a version-control folder
// (.git, .hg, .svn, .bzr, _darcs, CVS) or the folder of the run journals, judged on its
// real path; empty when a run may start there. Both front ends ask it before the
// confirmation, for only finding too.
std::string StartDirectoryRefusal(const std::string& directory);

}  // namespace quillfen
