// What both front ends say to a person about a run: its refusals, its confirmation and
// its failure to start, word for word the same in the window and on the terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/translatable.h"
#include "engine/journal/run_journal.h"
#include "filters/filter_check.h"

namespace quillfen {

// The texts below are message ids: shown through Tr (frontend/translation.h).

// The caption of every refusal box, and of the failure to start.
inline constexpr const char* kErrorCaption = TR_NOOP("Error");
// The caption of the confirmation box.
inline constexpr const char* kConfirmCaption = TR_NOOP("Start !!!");

inline constexpr const char* kNoFindText = TR_NOOP("You must precise a Find text.");
inline constexpr const char* kNoDirectory = TR_NOOP("You must precise a valid directory.");
// The start directory could not be opened.
inline constexpr const char* kRunFailed = TR_NOOP("An error has occured !!");

// What --version prints after its first line ("quillfen-cli (Quillfen) 1.2.3"), as GNU
// programs say it: the copyright line, the same in every language, then the licence, in
// the person's language; each line ends with a newline.
inline constexpr const char* kCopyrightLine = "Copyright (C) 2026 the Quillfen developers\n";
inline constexpr const char* kLicenceNotice = TR_NOOP(
    // TRANSLATORS: keep the licence's name and its address as they are.
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n");
std::string VersionNotice();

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

// The undo journal's questions and warning, in the person's language: "Ready to undo the
// run of DATE in DIR (N files) ?", "Restore the N files changed by this run ?" and "This
// run cannot be undone: its journal cannot be written (REASON)." (DATE as RunDateText).
std::string UndoQuestionText(const RunInfo& run);
std::string RestoreQuestionText(std::size_t files);
std::string UndoUnavailableText(const Failure& failure);

// When a run began, as --runs and the undo question show it: "2026-12-22 10:15:00", in
// local time.
std::string RunDateText(std::int64_t startedNs);
// One line of --runs (without its newline), in English whatever the language, since
// scripts read it: id, date, directory, find text, replace text, files changed, undone or
// not (and how it is damaged), separated by tabs; tabs, newlines, carriage returns and
// backslashes inside the texts are written as \t, \n, \r and \\.
std::string RunsLine(const RunInfo& run);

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
// then the directory. Only the first refusal is reported, translated; `ownChecks` gives
// its own text already translated.
RunInputCheck CheckRunInputs(const RunInputs& inputs, const FrontEndCheck& ownChecks = {});

// The refusal of a starting directory that is, or lies inside, a version-control folder
// (.git, .hg, .svn, .bzr, _darcs, CVS) or the folder of the run journals, judged on its
// real path; empty when a run may start there. Both front ends ask it before the
// confirmation, for only finding too.
std::string StartDirectoryRefusal(const std::string& directory);

}  // namespace quillfen
