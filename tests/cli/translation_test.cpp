// quillfen-cli in the person's language: French under LANG=fr_FR.UTF-8 (and under
// LANGUAGE=fr over C.UTF-8, which needs no generated locale), and exactly the English
// texts in the C locale and in English.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quillfen/version.h"
#include "tests/cli/cli_harness.h"
#include "tests/support/language.h"

namespace quillfen::testing {
namespace {

using test_support::Environment;
using test_support::HasLocale;

// The child inherits the environment: the language for the next RunCli.
void Speak(const Environment& environment) {
  test_support::SetLanguage(environment);
}

// One launch of the program with the text expected in each language. The arguments are the same
// for both languages, so a row shows that only the wording of standard error changes.
struct Case {
  const char* Name;
  std::vector<std::string> Args;  // "TREE" stands for the test tree
  std::string French;             // standard error, or its start when Prefix
  std::string English;
  // Set for the summaries: their expected text ends at a comma, and what the program writes after
  // it is not compared.
  bool Prefix = false;
};

// The rows run one after another on the same tree and state folder, once per environment, so no
// row may change a file or leave a run in the journal. A real replacement here would alter the
// counts in the summaries and give --undo something to restore.
std::vector<Case> Cases() {
  // The numbers in the summaries follow from the tree RunCases writes: a.txt holds "hello" twice,
  // hence 1 file and 2 occurrences, and b.txt makes 2 searched. The file below .git is not
  // counted.
  return {
      {"no find text", {"-o", ""}, "Vous devez indiquer un texte à chercher.\n",
       "You must precise a Find text.\n"},
      {"a bad filter", {"-o", "-f", "abc", "x"}, "Le filtre n'est pas un motif valable.\n",
       "The filter string is not a good pattern.\n"},
      {"a bad number of jobs",
       {"-j", "0", "-o", "x"},
       "quillfen-cli: nombre de tâches '0' invalide (de 1 à 1024)\n"
       "Essayez 'quillfen-cli --help' pour plus d'informations.\n",
       "quillfen-cli: invalid number of jobs '0' (1 to 1024)\n"
       "Try 'quillfen-cli --help' for more information.\n"},
      {"no terminal to confirm on",
       {"-d", "TREE", "hello", "bye"},
       "quillfen-cli: pas de terminal pour confirmer le remplacement ; donnez --yes pour "
       "remplacer sans demander.\n",
       "quillfen-cli: no terminal to confirm the replacement on; give --yes to replace without "
       "asking.\n"},
      {"the summary of a find",
       {"-o", "-d", "TREE", "hello"},
       "quillfen-cli: 1 fichier avec occurrences, 2 examinés, ",
       "quillfen-cli: 1 file with hits, 2 searched, ",
       true},
      {"the summary of a dry run",
       {"--dry-run", "-d", "TREE", "hello"},
       "quillfen-cli: 1 fichier à modifier (2 occurrences), 2 examinés, ",
       "quillfen-cli: 1 file to change (2 occurrences), 2 searched, ",
       true},
      {"a start inside a repository's records",
       {"-o", "-d", "TREE/.git", "hello"},
       "Le dossier TREE/.git/ appartient au dossier de gestion de versions TREE/.git/, qui "
       "n'est jamais parcouru ni modifié.\n",
       "The directory TREE/.git/ belongs to the version-control folder TREE/.git/, which is "
       "never searched or changed.\n"},
      {"nothing to undo", {"--undo", "-y"}, "quillfen-cli: aucune exécution à annuler.\n",
       "quillfen-cli: no run to undo.\n"},
  };
}

// Works on its own copy of the text and fills in every placeholder, since a message may name the
// tree twice, as the refusal for .git does.
std::string Replaced(std::string text, const std::string& tree) {
  for (std::size_t at = text.find("TREE"); at != std::string::npos; at = text.find("TREE", at)) {
    text.replace(at, 4, tree);
    // Continues behind the inserted path. With the tree "/tmp/t", "TREE/.git/" becomes
    // "/tmp/t/.git/" and the search resumes at index 6. Without this step a path that itself
    // contains "TREE" would be matched again without end.
    at += tree.size();
  }
  return text;
}

void RunCases(const std::vector<Environment>& environments, bool french) {
  TempTree tree;
  tree.Write("a.txt", "hello hello\n");
  tree.Write("b.txt", "nothing\n");
  // Gives the row that starts in TREE/.git an existing folder to be refused.
  tree.Write(".git/HEAD", "ref: refs/heads/main\n");
  // The journal goes into the test's own state folder.
  TempTree state;
  // Must be set before the first launch, because the child takes it from this process. The empty
  // folder is what makes "no run to undo" the right answer.
  setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
  const std::string root = tree.Path();
  for (const Environment& environment : environments) {
    Speak(environment);
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(environment.Name) + ": " + c.Name);
      CliLaunch launch;
      for (const std::string& arg : c.Args) launch.Args.push_back(Replaced(arg, root));
      const CliResult result = RunCli(launch);
      // The same path goes into the arguments and the expected text, so the two agree although the
      // tree's path is known only at run time.
      const std::string expected = Replaced(french ? c.French : c.English, root);
      if (c.Prefix) {
        // Output shorter than the expected start fails the comparison rather than throwing, as
        // substr from 0 just returns what there is.
        EXPECT_EQ(result.Err.substr(0, expected.size()), expected) << result.Err;
      } else {
        EXPECT_EQ(result.Err, expected);
      }
    }
    CliLaunch help;
    help.Args = {"--help"};
    const CliResult shown = RunCli(help);
    // rfind with position 0 can match only at the very start, so this checks how the help begins.
    EXPECT_EQ(shown.Out.rfind(french ? "Utilisation : quillfen-cli" : "Usage: quillfen-cli", 0), 0u)
        << environment.Name << ": " << shown.Out.substr(0, 80);
    // The copyright line stays as it is in every language; the licence is translated.
    CliLaunch version;
    version.Args = {"--version"};
    // The whole output is compared, not just its start. The parentheses around the choice of
    // licence text are needed because + binds tighter than ?:.
    EXPECT_EQ(RunCli(version).Out,
              std::string("quillfen-cli (Quillfen) " QUILLFEN_VERSION "\n"
                          "Copyright (C) 2026 the Quillfen developers\n") +
                  (french ? "Licence MIT : <https://opensource.org/licenses/MIT>.\n"
                            "Ceci est un logiciel libre : vous êtes libre de le modifier et de le "
                            "redistribuer.\n"
                            "Il n'y a AUCUNE GARANTIE, dans les limites permises par la loi.\n"
                          : "License MIT: <https://opensource.org/licenses/MIT>.\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n"))
        << environment.Name;
  }
  // The environment belongs to the whole test process, so a language left set here would reach
  // programs launched by later tests.
  unsetenv("LANGUAGE");
  unsetenv("LANG");
}

TEST(CliTranslation, FrenchShowsInRefusalsQuestionsSummariesAndHelp) {
  std::vector<Environment> environments = {{"LANGUAGE=fr over C.UTF-8", "C.UTF-8", "fr"}};
  if (HasLocale("fr_FR.UTF-8")) {
    environments.insert(environments.begin(), {"LANG=fr_FR.UTF-8", "fr_FR.UTF-8", nullptr});
  } else {
    // Not fatal: the test is marked as failed, yet the run under LANGUAGE=fr still takes place.
    ADD_FAILURE() << "no fr_FR.UTF-8 locale: scripts/install-deps.sh generates it";
  }
  RunCases(environments, true);
}

TEST(CliTranslation, TheCLocaleAndEnglishKeepTheEnglishTexts) {
  std::vector<Environment> environments = {{"LANG=C", "C", nullptr},
                                           {"LANGUAGE=en over C.UTF-8", "C.UTF-8", "en"}};
  // Unlike the French locale, a missing en_US.UTF-8 is passed over without a failure, as the two
  // environments above already check the English texts.
  if (HasLocale("en_US.UTF-8")) environments.push_back({"LANG=en_US.UTF-8", "en_US.UTF-8", nullptr});
  RunCases(environments, false);
}

}  // namespace
}  // namespace quillfen::testing
