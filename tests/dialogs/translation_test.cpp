// The window in the person's language: with LANG=fr_FR.UTF-8 (and with LANGUAGE=fr over
// C.UTF-8, which needs no generated locale) the dialogs and boxes speak French and every
// label still fits its control; in the C locale and in English every text is the one the
// resources hold, character for character.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "frontend/texts.h"
#include "frontend/translation.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "toolkit/application.h"
#include "ui/resources.h"

namespace quillfen::testing {
namespace {

struct Environment {
  const char* Name;
  const char* Lang;
  const char* Language;  // nullptr: unset
};

bool HasLocale(const char* name) {
  locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
  if (locale == nullptr) return false;
  freelocale(locale);
  return true;
}

// Starts both catalogs (the windowless one and the window system's) as the programs do,
// from the catalogs of this build, in the language `environment` asks for.
void Speak(const Environment& environment) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANGUAGE");
  setenv("LANG", environment.Lang, 1);
  if (environment.Language != nullptr) setenv("LANGUAGE", environment.Language, 1);
  StartTranslations(QUILLFEN_BUILD_LOCALE_DIR);
  StartWindowTranslations(QUILLFEN_BUILD_LOCALE_DIR, kTextDomain);
}

// Every label of the dialog shows whole: a static text's or a button's text within its
// control (a push button keeps a few pixels of its frame), a check box's box and text.
void ExpectShownLabelsFit(const TDialog& dialog) {
  ASSERT_NE(dialog.Handle(), nullptr);
  for (wxWindow* child : dialog.Handle()->GetChildren()) {
    const wxString label = wxStripMenuCodes(child->GetLabel());
    if (label.empty()) continue;
    const wxSize size = child->GetSize();
    const wxSize text = child->GetTextExtent(label);
    SCOPED_TRACE(label.utf8_string());
    if (dynamic_cast<wxButton*>(child) != nullptr) {
      EXPECT_LE(text.x + 8, size.x) << "wide " << text.x << " px in " << size.x << " px";
    } else if (dynamic_cast<wxCheckBox*>(child) != nullptr) {
      EXPECT_LE(child->GetBestSize().x, size.x) << "needs " << child->GetBestSize().x << " px";
    } else if (dynamic_cast<wxStaticText*>(child) != nullptr) {
      EXPECT_LE(text.x, size.x) << "wide " << text.x << " px in " << size.x << " px";
    }
    EXPECT_LE(text.y, size.y) << "high " << text.y << " px in " << size.y << " px";
  }
}

// The texts of a dialog's labels, buttons and check boxes (the controls a person does not
// type into), against `expected`, in any order.
void ExpectLabels(const TDialog& dialog, std::vector<std::string> expected) {
  std::vector<std::string> shown;
  for (const ControlState& c : DescribeAllControls(dialog)) {
    if (!c.Editable && c.Items.empty() && !c.Text.empty()) shown.push_back(c.Text);
  }
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
}

// What the resources hold, in the order ExpectLabels reads them.
std::vector<std::string> ResourceTexts(const DialogResource& resource) {
  std::vector<std::string> texts;
  for (const ControlResource& c : resource.Controls) {
    if (c.Text != nullptr && *c.Text != '\0') texts.emplace_back(c.Text);
  }
  return texts;
}

const std::vector<std::string> kFrenchMain = {
    "&Lancer",       "&Chercher", "&Remplacer",   "&Dossier de départ",      "...",
    "F&iltre",       "&Quitter",  "&Options",     "À &propos...",            "Sans les &sous-dossiers",
    "Sa&ns écrire",
};
const std::vector<std::string> kFrenchAbout = {
    "Quillfen v1.4d", "&Ok", "Par les développeurs de Quillfen",
    "Remarques : quillfen@example.org"};
const std::vector<std::string> kFrenchOptions = {
    "&Ok", "&Éditeur", "...", "&Ajouter", "&Modifier", "&Supprimer", "A&nnuler"};

using TranslationTest = MainWindowTest;

TEST_F(TranslationTest, FrenchShowsInEveryDialogAndBoxAndEveryLabelFits) {
  std::vector<Environment> environments = {{"LANGUAGE=fr over C.UTF-8", "C.UTF-8", "fr"}};
  if (HasLocale("fr_FR.UTF-8")) {
    environments.insert(environments.begin(), {"LANG=fr_FR.UTF-8", "fr_FR.UTF-8", nullptr});
  } else {
    ADD_FAILURE() << "no fr_FR.UTF-8 locale: scripts/install-deps.sh generates it";
  }
  for (const Environment& environment : environments) {
    SCOPED_TRACE(environment.Name);
    Speak(environment);
    TDiag& main = Open();
    ExpectLabels(main, kFrenchMain);
    ExpectShownLabelsFit(main);

    // A refusal: its text and caption from the catalog, by way of the frontend's check.
    boxes_.answers.push_back(IDOK);
    main.ClickControl(kStartButtonId);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].Text, "Vous devez indiquer un texte à chercher.");
    EXPECT_EQ(boxes_.boxes[0].Caption, "Erreur");
    boxes_.boxes.clear();

    EXPECT_TRUE(Play<TDialog>(main, kAboutButtonId, [](TDialog& about) {
      EXPECT_EQ(Caption(about), "À propos...");
      ExpectLabels(about, kFrenchAbout);
      ExpectShownLabelsFit(about);
      about.ClickControl(kIdOk);
    }));
    EXPECT_TRUE(PlayOptions(main, [](TPerso& options) {
      EXPECT_EQ(Caption(options), "Options");
      ExpectLabels(options, kFrenchOptions);
      ExpectShownLabelsFit(options);
      options.ClickControl(kOptionsCancelButtonId);
    }));
    frame_.reset();
    PumpUntil([] { return false; }, 20);
  }
}

TEST_F(TranslationTest, TheCLocaleAndEnglishShowTheResourcesTextsExactly) {
  std::vector<Environment> environments = {{"LANG=C", "C", nullptr},
                                           {"LANGUAGE=en over C.UTF-8", "C.UTF-8", "en"}};
  if (HasLocale("en_US.UTF-8")) environments.push_back({"LANG=en_US.UTF-8", "en_US.UTF-8", nullptr});
  for (const Environment& environment : environments) {
    SCOPED_TRACE(environment.Name);
    Speak(environment);
    TDiag& main = Open();
    ExpectLabels(main, ResourceTexts(kMainDialogResource));
    boxes_.answers.push_back(IDOK);
    main.ClickControl(kStartButtonId);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].Text, kNoFindText);
    EXPECT_EQ(boxes_.boxes[0].Caption, kErrorCaption);
    boxes_.boxes.clear();
    EXPECT_TRUE(Play<TDialog>(main, kAboutButtonId, [](TDialog& about) {
      EXPECT_EQ(Caption(about), kAboutDialogResource.Caption);
      ExpectLabels(about, ResourceTexts(kAboutDialogResource));
      about.ClickControl(kIdOk);
    }));
    EXPECT_TRUE(PlayOptions(main, [](TPerso& options) {
      EXPECT_EQ(Caption(options), kOptionsDialogResource.Caption);
      ExpectLabels(options, ResourceTexts(kOptionsDialogResource));
      options.ClickControl(kOptionsCancelButtonId);
    }));
    frame_.reset();
    PumpUntil([] { return false; }, 20);
  }
}

}  // namespace
}  // namespace quillfen::testing
