/*
 * Builds the wording both front ends show around a run and makes the checks that can refuse one
 * before it starts. Most texts are message ids looked up through Tr and completed by Fill, so the
 * translated format decides where each value lands; RunsLine skips that lookup and escapes what a
 * person typed. RunSession::Run calls CheckRunInputs first, then StartDirectoryRefusal once the
 * directory has its final slash. The functions keep no state between calls.
 */
#include "frontend/texts.h"

#include <algorithm>
#include <ctime>

#include "engine/directory_rules.h"
#include "engine/fs/file_io.h"
#include "frontend/translation.h"

namespace quillfen {

std::string ConfirmationText(const std::string& findText, const std::string& replaceText,
                             bool onlyFinding) {
  // `replaceText` is ignored here, so a run that only finds never mentions a replacement even when
  // one was typed.
  if (onlyFinding) return Fill(Tr("Ready to find %s ?"), {findText});
  return Fill(Tr("Ready to replace %s with %s ?"),
              {findText, replaceText.empty() ? std::string(Tr("<NULL>")) : replaceText});
}

std::string WithUndoWarning(const std::string& confirmation, const std::string& undoWarning) {
  return undoWarning.empty() ? confirmation : confirmation + '\n' + undoWarning;
}

std::string KeptDamagedText(const std::vector<std::string>& ids) {
  std::string list;
  for (std::size_t i = 0; i < ids.size(); ++i) list += (i == 0 ? "" : ", ") + ids[i];
  // One run and several are separate messages. An empty `ids` would take the second and read
  // "keeps 0 runs", so call this with at least one id.
  if (ids.size() == 1) {
    return Fill(Tr("The undo journal keeps a run it cannot read in full: %s. It is not dropped "
                   "by its limits; quillfen-cli --runs shows it."),
                {list});
  }
  return Fill(Tr("The undo journal keeps %s runs it cannot read in full: %s. They are not "
                 "dropped by its limits; quillfen-cli --runs shows them."),
              {std::to_string(ids.size()), list});
}

std::string LeftoverRemovedText(const std::string& path) {
  return Fill(Tr("%s: removed, a work file left by an earlier run"), {path});
}

std::string UndoQuestionText(const RunInfo& run) {
  return Fill(Tr("Ready to undo the run of %s in %s (%s files) ?"),
              {RunDateText(run.Header.StartedNs), run.Header.StartDirectory,
               std::to_string(run.FilesChanged)});
}

std::string RestoreQuestionText(std::size_t files) {
  return Fill(Tr("Restore the %s files changed by this run ?"), {std::to_string(files)});
}

// The reason is translated on its own before it goes into the sentence, since Fill inserts values
// as they are.
std::string UndoUnavailableText(const Failure& failure) {
  return Fill(Tr("This run cannot be undone: its journal cannot be written (%s)."),
              {TrReason(FailureText(failure))});
}

std::string RunDateText(std::int64_t startedNs) {
  // Whole seconds only: 1500000000 ns becomes 1 s, and the fraction is dropped.
  const time_t seconds = static_cast<time_t>(startedNs / 1000000000);
  struct tm parts = {};
  localtime_r(&seconds, &parts);
  // The pattern is all digits and separators, so no locale changes it; a four-digit year takes 19
  // characters and the final NUL, well within the buffer.
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

namespace {

// A text of --runs on one line, and its tabs kept apart from the separators.
std::string OneLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t':
        line += "\\t";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      // The backslash is escaped as well so that the line can be read back: a real tab gives \t,
      // while a typed backslash followed by t gives \\t.
      case '\\':
        line += "\\\\";
        break;
      default:
        line += c;
    }
  }
  return line;
}

}  // namespace

std::string RunsLine(const RunInfo& run) {
  std::string state = run.Undone ? "undone" : "not undone";
  if (!run.Undone && run.FilesDone > 0) {
    // `left` is unsigned, so std::min keeps a FilesDone above FilesChanged from wrapping to a huge
    // number. With 5 changed and 2 done the text is "partly undone (3 of 5 left)"; with 7 done it
    // would be 0 of 5.
    const std::size_t left = run.FilesChanged - std::min(run.FilesDone, run.FilesChanged);
    state = "partly undone (" + std::to_string(left) + " of " + std::to_string(run.FilesChanged) +
            " left)";
  }
  // The damage joins the undo state in the same field, and only the first that applies is told:
  // header, then record, then entries. A DamagedRecord of 0 means no record is damaged.
  if (run.HeaderDamaged) {
    state += ", damaged: its header cannot be read";
  } else if (run.DamagedRecord != 0) {
    state += ", damaged at record " + std::to_string(run.DamagedRecord);
  } else if (run.EntriesError) {
    state += ", damaged: its entries cannot be read (" + FailureText(run.EntriesError) + ")";
  }
  // Seven tab-separated fields whose order scripts depend on. The directory and the two texts go
  // through OneLine, since a raw tab or newline in them would shift the fields or split the line.
  std::string line = run.Id + '\t' + RunDateText(run.Header.StartedNs) + '\t' +
                     OneLine(run.Header.StartDirectory) + '\t' + OneLine(run.Header.FindText) +
                     '\t' + OneLine(run.Header.ReplaceText) + '\t' +
                     std::to_string(run.FilesChanged) +
                     (run.FilesChanged == 1 ? " file\t" : " files\t") + state;
  // The options that chose what the run walked and how it matched, as typed, in a field
  // of their own that a run without them does not have.
  std::string options;
  const auto add = [&options](const char* option) {
    if (!options.empty()) options += ' ';
    options += option;
  };
  if (run.Header.RespectGitignore) add("--gitignore");
  if (run.Header.SkipBinary) add("--skip-binary");
  const MatchOptions& match = run.Header.Match;
  if (match.Regex) add("--regex");
  // Preserving case is tested first, so a run with both flags set lists --preserve-case alone.
  if (match.PreserveCase) {
    add("--preserve-case");
  } else if (match.IgnoreCase) {
    add("--ignore-case");
  }
  if (match.WholeWords) add("--word-regexp");
  // This optional eighth field comes last, so the first seven keep their places whether it is
  // there or not.
  if (!options.empty()) line += '\t' + options;
  return line;
}

std::string VersionNotice() {
  return std::string(kCopyrightLine) + Tr(kLicenceNotice);
}

std::string FilterOrAll(const std::string& filter) {
  return filter.empty() ? std::string(1, '*') : filter;
}

RunInputCheck CheckRunInputs(const RunInputs& inputs, const FrontEndCheck& ownChecks) {
  RunInputCheck check;
  if (inputs.FindText.empty()) {
    check.Fault = RunInputFault::NoFindText;
    check.Text = Tr(kNoFindText);
    return check;
  }
  // An empty std::function tests false; calling it would throw, hence the test.
  if (ownChecks) {
    check.Text = ownChecks();
    if (!check.Text.empty()) {
      check.Fault = RunInputFault::FrontEnd;
      return check;
    }
  }
  // The filter is checked as given: an empty one is not turned into "*" here, which is why callers
  // apply FilterOrAll first.
  check.Filter = CheckFilter(inputs.Filter.c_str());
  if (check.Filter != FilterFault::None) {
    check.Fault = RunInputFault::Filter;
    check.Text = Tr(FilterFaultText(check.Filter));
    return check;
  }
  // Only emptiness is checked; a directory that cannot be opened shows up later, when the listing
  // is opened. RunSession::Run calls back() on the directory after this check, which needs it
  // non-empty.
  if (inputs.Directory.empty()) {
    check.Fault = RunInputFault::NoDirectory;
    check.Text = Tr(kNoDirectory);
  }
  return check;
}

std::string StartDirectoryRefusal(const std::string& directory) {
  const ProtectedFolder folder = FindProtectedFolder(directory);
  // The directory is shown with one final slash, "/src/.git" as "/src/.git/". Emptiness is tested
  // first because back() on an empty string is undefined.
  const std::string shown =
      directory.empty() || directory.back() == '/' ? directory : directory + '/';
  switch (folder.What) {
    case ProtectedFolder::Kind::None:
      return {};
    case ProtectedFolder::Kind::VersionControl:
      return Fill(Tr("The directory %s belongs to the version-control folder %s/, which is "
                     "never searched or changed."),
                  {shown, folder.RealPath});
    case ProtectedFolder::Kind::Journal:
      return Fill(Tr("The directory %s belongs to the folder of the run journals %s/, which "
                     "is never searched or changed."),
                  {shown, folder.RealPath});
  }
  // Reached only when `What` matches none of the cases above; such a value refuses nothing.
  return {};
}

}  // namespace quillfen
