/*
 * Pins the words and the order of decisions that the front ends share: which of a run's inputs is
 * refused first, the confirmation question, the refused start directories and the texts about past
 * runs. Table rows feed a function and compare its result with a literal string, so a changed
 * letter or space fails a test. The start directory test needs a real folder tree, since the
 * refusal depends on resolved paths. Some tests also set process-wide environment variables:
 * XDG_STATE_HOME decides where the journal folder lies, and TZ decides how dates are written.
 */
#include "frontend/texts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillfen {
namespace {

// The find text is judged first, then the filter, then the directory, and only the first fault is
// reported. For {"a", "readme.txt", ""} both the filter and the directory are bad, yet the answer
// is the filter's.
TEST(RunInputs, EachSetOfInputsGetsTheFirstRefusalInOrder) {
  struct Case {
    const char* name;
    // The three inputs are, in order, the find text, the filter and the directory.
    RunInputs inputs;
    RunInputFault fault;
    // Says why the filter was refused, so it stays None in the rows whose fault is not Filter,
    // even where the filter is bad but was not reached.
    FilterFault filterFault;
    const char* text;
  };
  const Case kCases[] = {
      {"all given", {"a", "*", "/tmp"}, RunInputFault::None, FilterFault::None, ""},
      {"all empty",
       {"", "", ""},
       RunInputFault::NoFindText,
       FilterFault::None,
       "You must precise a Find text."},
      {"find empty, the rest bad",
       {"", "readme.txt", ""},
       RunInputFault::NoFindText,
       FilterFault::None,
       "You must precise a Find text."},
      {"filter not a pattern, no directory",
       {"a", "readme.txt", ""},
       RunInputFault::Filter,
       FilterFault::NotAPattern,
       "The filter string is not a good pattern."},
      {"filter unclosed",
       {"a", "[a-z", "/"},
       RunInputFault::Filter,
       FilterFault::NoEndBracket,
       "The pattern filter have no end bracket."},
      {"an empty filter is refused here: the caller applies FilterOrAll",
       {"a", "", "/"},
       RunInputFault::Filter,
       FilterFault::NotAPattern,
       "The filter string is not a good pattern."},
      {"no directory",
       {"a", "*.txt", ""},
       RunInputFault::NoDirectory,
       FilterFault::None,
       "You must precise a valid directory."},
      {"a directory that does not exist passes: opening it is the run's",
       {"a", "*", "/nonexistent"},
       RunInputFault::None,
       FilterFault::None,
       ""},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    const RunInputCheck check = CheckRunInputs(row.inputs);
    // Compared as integers, so a failed check prints plain numbers.
    EXPECT_EQ(static_cast<int>(check.Fault), static_cast<int>(row.fault));
    EXPECT_EQ(static_cast<int>(check.Filter), static_cast<int>(row.filterFault));
    EXPECT_EQ(check.Text, row.text);
  }
}

TEST(RunInputs, AFrontEndsOwnChecksComeAfterTheFindTextAndBeforeTheFilter) {
  // Both callbacks below raise this one counter, so the expected values add up over the whole
  // test: 0, then 1, then 2.
  int asked = 0;
  const FrontEndCheck refuse = [&] {
    ++asked;
    return std::string("own refusal");
  };
  // An empty string means the front end has no objection, and the checking goes on.
  const FrontEndCheck pass = [&] {
    ++asked;
    return std::string();
  };

  // No find text: the own checks are not even asked.
  RunInputCheck check = CheckRunInputs({"", "[", ""}, refuse);
  EXPECT_EQ(check.Text, "You must precise a Find text.");
  EXPECT_EQ(asked, 0);

  // Before a bad filter and a missing directory.
  check = CheckRunInputs({"a", "[", ""}, refuse);
  EXPECT_EQ(check.Fault, RunInputFault::FrontEnd);
  EXPECT_EQ(check.Text, "own refusal");
  EXPECT_EQ(asked, 1);

  // Passing on to the filter and the directory.
  check = CheckRunInputs({"a", "[", ""}, pass);
  EXPECT_EQ(check.Fault, RunInputFault::Filter);
  EXPECT_EQ(asked, 2);
  check = CheckRunInputs({"a", "*", ""}, pass);
  EXPECT_EQ(check.Fault, RunInputFault::NoDirectory);
  // A relative name passes like any other text that is not empty.
  check = CheckRunInputs({"a", "*", "d"}, pass);
  EXPECT_EQ(check.Fault, RunInputFault::None);
  EXPECT_EQ(check.Text, "");
}

TEST(RunInputs, FilterOrAllTakesEveryNameOnlyForAnEmptyFilter) {
  EXPECT_EQ(FilterOrAll(""), "*");
  EXPECT_EQ(FilterOrAll("*.txt"), "*.txt");
  // A single blank is not an empty filter and stays as it was given.
  EXPECT_EQ(FilterOrAll(" "), " ");
  // The two functions in the order a caller uses them: the empty filter becomes "*" first and then
  // passes, whereas CheckRunInputs alone refuses it.
  EXPECT_EQ(CheckRunInputs({"a", FilterOrAll(""), "/"}).Fault, RunInputFault::None);
}

TEST(ConfirmationText, NamesTheTextsWholeWithNullForAnEmptyReplacement) {
  struct Case {
    std::string find, replace;
    bool onlyFinding;
    std::string text;
  };
  // Long enough to show a cut: both texts must appear in full in the question, 6000 characters
  // besides the fixed words.
  const std::string longText(3000, 'x');
  const Case kCases[] = {
      {"hello", "world", false, "Ready to replace hello with world ?"},
      {"hello", "", false, "Ready to replace hello with <NULL> ?"},
      {"hello", "ignored", true, "Ready to find hello ?"},
      {"hello", "", true, "Ready to find hello ?"},
      {"%s", "%d", false, "Ready to replace %s with %d ?"},
      {longText, longText, false, "Ready to replace " + longText + " with " + longText + " ?"},
  };
  for (const Case& row : kCases) {
    // The %s and %d row holds only if the texts are inserted as data and never read as a format.
    EXPECT_EQ(ConfirmationText(row.find, row.replace, row.onlyFinding), row.text)
        << row.find.substr(0, 20) << " / " << row.replace.substr(0, 20);
  }
}

TEST(FixedTexts, AreWordForWordWhatBothFrontEndsShow) {
  // The STREQ form compares the characters; plain equality on C strings would compare addresses.
  EXPECT_STREQ(kErrorCaption, "Error");
  EXPECT_STREQ(kConfirmCaption, "Start !!!");
  EXPECT_STREQ(kNoFindText, "You must precise a Find text.");
  EXPECT_STREQ(kNoDirectory, "You must precise a valid directory.");
  EXPECT_STREQ(kRunFailed, "An error has occured !!");
}

// A start in or below a version-control folder or the journal folder is refused, judged
// on the real path; anything else, and a directory that does not resolve, is not.
TEST(StartDirectory, InsideRecordsOrTheJournalFolderIsRefused) {
  // Must be a writable array, because mkdtemp replaces the X's in place with the name it chose.
  char pattern[] = "/tmp/quillfen-start-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // Refusals name the guarded folder by its resolved path, which differs from root if /tmp is
  // itself a link.
  const std::string real = std::filesystem::canonical(root).string();
  for (const char* dir : {"work/.git/objects/ab", "work/src/.hgx", "work/sub/_darcs/p",
                          "state/quillfen/runs/1", "state/other", "work/cvs"}) {
    std::filesystem::create_directories(root + "/" + dir);
  }
  // Neither link has a guarded name in its own path, so only resolving it reveals where it leads.
  std::filesystem::create_directory_symlink(root + "/work/.git/objects", root + "/work/objects");
  std::filesystem::create_directory_symlink(root + "/state/quillfen", root + "/journal");
  const char* saved = std::getenv("XDG_STATE_HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string savedState = saved != nullptr ? saved : "";
  // Moves the journal folder to state/quillfen under the root. Only that folder is guarded, not
  // state itself or its sibling state/other.
  setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);

  const std::string git = " belongs to the version-control folder " + real + "/work/.git/";
  const std::string journal =
      " belongs to the folder of the run journals " + real + "/state/quillfen/";
  const std::string tail = ", which is never searched or changed.";
  struct Case {
    std::string Directory;  // relative to the root
    std::string Refusal;    // after "The directory DIR/"; empty: none
  };
  const Case cases[] = {
      {"work", ""},
      {"work/.git", git + tail},
      {"work/.git/", git + tail},
      {"work/.git/objects/ab", git + tail},
      {"work/objects", git + tail},  // a link into .git
      {"work/src/.hgx", ""},
      {"work/sub/_darcs/p",
       " belongs to the version-control folder " + real + "/work/sub/_darcs/" + tail},
      {"work/cvs", ""},           // the name is CVS, in capitals
      {"work/missing/.git", ""},  // does not resolve: the open that follows refuses it
      {"state", ""},
      {"state/other", ""},
      {"state/quillfen", journal + tail},
      {"state/quillfen/runs/1/", journal + tail},
      {"journal", journal + tail},
  };
  for (const Case& c : cases) {
    const std::string directory = root + "/" + c.Directory;
    // The message shows the directory as it was given, with exactly one slash at its end. For
    // work/objects it starts with that link's path and then names the real work/.git/.
    const std::string shown = directory.back() == '/' ? directory : directory + "/";
    EXPECT_EQ(StartDirectoryRefusal(directory),
              c.Refusal.empty() ? std::string() : "The directory " + shown + c.Refusal)
        << c.Directory;
  }
  // A variable that was unset is removed again, not left behind as an empty one.
  if (saved != nullptr) {
    setenv("XDG_STATE_HOME", savedState.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
  std::filesystem::remove_all(root);
}


// Moved here from the journal's tests with the texts themselves.
TEST(JournalTexts, QuestionsAndTheDateInLocalTime) {
  RunInfo run;
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the TZ value just set, so that local time is UTC here.
  tzset();
  // The 64-bit type is needed: the seconds fit in 32 bits, but their product with a thousand
  // million does not. The 123 nanoseconds left over do not show in the text.
  run.Header.StartedNs = std::int64_t{1797934500} * 1000000000 + 123;
  run.Header.StartDirectory = "/home/a/src/";
  run.FilesChanged = 17;
  EXPECT_EQ(RunDateText(run.Header.StartedNs), "2026-12-22 10:15:00");
  EXPECT_EQ(UndoQuestionText(run),
            "Ready to undo the run of 2026-12-22 10:15:00 in /home/a/src/ (17 files) ?");
  EXPECT_EQ(RestoreQuestionText(17), "Restore the 17 files changed by this run ?");
  EXPECT_EQ(UndoUnavailableText(Failure::Of(EACCES)),
            "This run cannot be undone: its journal cannot be written (Permission denied).");
}

// --runs is read by scripts: one line a run, its texts escaped, its state in English.
TEST(JournalTexts, TheRunsLineOfEachStateOfARun) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* name;
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    void (*change)(RunInfo&);
    const char* line;
  };
  const Case kCases[] = {
      {"not undone, its texts escaped", [](RunInfo&) {},
       "20261222T101500.123456-42\t2026-12-22 10:15:00\t/home/a/src/\ta\\tb\\\\c\t"
       "line\\nnext\\r\t17 files\tnot undone"},
      {"undone, an empty replacement",
       [](RunInfo& run) {
         run.Undone = true;
         // An empty replacement leaves its column empty, seen as two tabs in a row, so the later
         // columns keep their places. The confirmation question writes <NULL> instead.
         run.Header.ReplaceText = "";
       },
       "20261222T101500.123456-42\t2026-12-22 10:15:00\t/home/a/src/\ta\\tb\\\\c\t\t"
       "17 files\tundone"},
      {"one file",
       [](RunInfo& run) { run.FilesChanged = 1; },
       "20261222T101500.123456-42\t2026-12-22 10:15:00\t/home/a/src/\ta\\tb\\\\c\t"
       "line\\nnext\\r\t1 file\tnot undone"},
      {"partly undone",
       [](RunInfo& run) {
         run.FilesChanged = 6;
         // Some files done while Undone is still false reads as partly undone, with 6 - 2 = 4
         // left.
         run.FilesDone = 2;
       },
       "20261222T101500.123456-42\t2026-12-22 10:15:00\t/home/a/src/\ta\\tb\\\\c\t"
       "line\\nnext\\r\t6 files\tpartly undone (4 of 6 left)"},
      {"more done than changed counts as none left",
       [](RunInfo& run) {
         run.FilesChanged = 2;
         // 2 - 5 would fall below zero, so the count left stops at 0.
         run.FilesDone = 5;
       },
       "20261222T101500.123456-42\t2026-12-22 10:15:00\t/home/a/src/\ta\\tb\\\\c\t"
       "line\\nnext\\r\t2 files\tpartly undone (0 of 2 left)"},
      {"a damaged header",
       [](RunInfo& run) { run.HeaderDamaged = true; },
       "20261222T101500.123456-42\t2026-12-22 10:15:00\t/home/a/src/\ta\\tb\\\\c\t"
       "line\\nnext\\r\t17 files\tnot undone, damaged: its header cannot be read"},
      {"a damaged record",
       [](RunInfo& run) { run.DamagedRecord = 3; },
       "20261222T101500.123456-42\t2026-12-22 10:15:00\t/home/a/src/\ta\\tb\\\\c\t"
       "line\\nnext\\r\t17 files\tnot undone, damaged at record 3"},
      {"entries that cannot be read",
       [](RunInfo& run) { run.EntriesError = Failure::Of(EACCES); },
       "20261222T101500.123456-42\t2026-12-22 10:15:00\t/home/a/src/\ta\\tb\\\\c\t"
       "line\\nnext\\r\t17 files\tnot undone, damaged: its entries cannot be read "
       "(Permission denied)"},
  };
  for (const Case& row : kCases) {
    // A new run for each row, so no row sees the changes of an earlier one.
    RunInfo run;
    run.Id = "20261222T101500.123456-42";
    run.Header.StartedNs = std::int64_t{1797934500} * 1000000000 + 123;
    run.Header.StartDirectory = "/home/a/src/";
    // A raw tab would split the column and a raw line break the line, so they come out as
    // backslash and letter. The backslash itself is doubled, which keeps a real tab distinct from
    // a typed \t.
    run.Header.FindText = "a\tb\\c";
    run.Header.ReplaceText = "line\nnext\r";
    run.FilesChanged = 17;
    // Comes after the common values, which would otherwise overwrite what the row changes.
    row.change(run);
    EXPECT_EQ(RunsLine(run), row.line) << row.name;
  }
}

}  // namespace
}  // namespace quillfen
