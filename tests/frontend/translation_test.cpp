#include "frontend/translation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/commit.h"
#include "engine/fs/file_io.h"
#include "engine/journal/run_journal.h"
#include "frontend/texts.h"

namespace quillfen {
namespace {

TEST(Fill, EachPlaceholderTakesItsValueAndNothingElseIsRead) {
  struct Case {
    const char* name;
    const char* format;
    std::initializer_list<std::string> values;
    const char* filled;
  } cases[] = {
      {"in order", "%s of %s", {"1", "2"}, "1 of 2"},
      {"numbered, turned round", "%2$s of %1$s", {"1", "2"}, "2 of 1"},
      {"a value that looks like a format", "[%s]", {"%s %1$s %%"}, "[%s %1$s %%]"},
      {"a percent sign", "10 %% of %s", {"x"}, "10 % of x"},
      {"a lone percent at the end", "50%", {}, "50%"},
      {"a percent before another letter", "%d %s", {"x"}, "%d x"},
      {"fewer values than places", "%s and %s", {"a"}, "a and "},
      {"a number out of range", "%3$s.", {"a"}, "."},
      {"no placeholder", "plain", {"unused"}, "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fill(c.format, c.values), c.filled) << c.name;
  }
}

// Without a catalog (the C locale, as every test process starts), the undo journal's
// questions and warning are their English message ids with the values in place, character
// for character, as the engine wrote them before they moved to the front ends.
TEST(JournalTexts, InTheCLocaleTheyAreTheEnglishTextsWordForWord) {
  RunInfo run;
  run.Header.StartedNs = 1798000000LL * 1000000000LL;
  run.Header.StartDirectory = "/data/a dir (1) %s/";
  for (std::uint64_t files : {0u, 1u, 17u, 12345u}) {
    run.FilesChanged = files;
    EXPECT_EQ(UndoQuestionText(run), "Ready to undo the run of " +
                                         RunDateText(run.Header.StartedNs) + " in " +
                                         run.Header.StartDirectory + " (" +
                                         std::to_string(files) + " files) ?")
        << files;
    EXPECT_EQ(RestoreQuestionText(files),
              "Restore the " + std::to_string(files) + " files changed by this run ?")
        << files;
  }
  for (const Failure& failure : {Failure::Of(EACCES), Failure::Of(ENOSPC), Failure::Of(EROFS),
                                  Failure(FailureKind::WorkFileTaken)}) {
    EXPECT_EQ(UndoUnavailableText(failure),
              "This run cannot be undone: its journal cannot be written (" +
                  FailureText(failure) + ").")
        << FailureText(failure);
  }
}

// The engine's failures as the front ends show them: each part from the catalog, the
// system's and the walk's own words kept.
TEST(TrReason, TheEnginesFailuresAreTranslatedPartByPart) {
  setenv("LANGUAGE", "fr", 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  StartTranslations(QUILLFEN_BUILD_LOCALE_DIR);
  struct Case {
    std::string reason;
    std::string shown;
  } cases[] = {
      {kChangedWhileRead, "le fichier a changé pendant sa lecture"},
      {"in place, but not durably on disk (" + FailureText(Failure(FailureKind::WorkFileTaken)) +
           ")",
       "en place, mais pas durablement sur le disque (un autre programme a pris le nom de son "
       "fichier de travail)"},
      {"not searched: a pseudo file system (proc)",
       "non parcouru : un pseudo-système de fichiers (proc)"},
      {"read-only", "en lecture seule"},
      {"something else (read-only)", "something else (read-only)"},
      {"no catalog text", "no catalog text"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrReason(c.reason), c.shown) << c.reason;
  EXPECT_EQ(std::string(Tr("")), "");  // not the catalog's header
  EXPECT_EQ(ConfirmationText("a", "", false), "Prêt à remplacer a par <NULL> ?");
  unsetenv("LANGUAGE");
}

}  // namespace
}  // namespace quillfen
