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
#include <filesystem>
#include <optional>
#include <utility>
#include <locale.h>

#include "frontend/texts.h"
#include "frontend/translation.h"
#include "settings/editor_trust.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "tests/support/language.h"
#include "toolkit/application.h"
#include "ui/resources.h"
#include "ui/review_window.h"

namespace quillfen::testing {
namespace {

using test_support::Environment;
using test_support::HasLocale;

const std::vector<std::string> kFrenchReview = {
    "Respecter la &casse",    "&Mots entiers",          "&Préserver la casse",
    "E&xpression régulière",  "Respecter .&gitignore",  "Ignorer les fichiers &binaires",
    "Remplacer les coc&hées", "Ac&tualiser",            "&Arrêter",
    "&Fermer"};

// Opens the review window from `main` with Ctrl+R (over a find text, in an empty
// folder) and hands it to `play` once its search has ended.
bool PlayReviewWindow(TDiag& main, const std::function<void(TReview&)>& play) {
  main.FindEdit->SetText("nowhere to be found");
  bool played = false;
  SetDialogExecuteHandler([&](TDialog& shown) {
    auto* review = dynamic_cast<TReview*>(&shown);
    if (review == nullptr) return;
    played = PumpUntil([&] { return review->SearchesEnded() > 0; }, 20000);
    play(*review);
  });
  main.HandleKey(TDialog::Key::ControlR);
  SetDialogExecuteHandler(nullptr);
  return played;
}

// The texts of the review window's buttons and boxes (its status line changes).
void ExpectReviewLabels(const TReview& review, std::vector<std::string> expected) {
  std::vector<std::string> shown;
  const std::string status = review.StatusText->GetText(256);
  for (const ControlState& c : DescribeAllControls(review)) {
    if (!c.Editable && c.Items.empty() && !c.Text.empty() && c.Text != status) {
      shown.push_back(c.Text);
    }
  }
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
}

// Starts both catalogs (the windowless one and the window system's) as the programs do,
// from the catalogs of this build, in the language `environment` asks for.
void Speak(const Environment& environment) {
  test_support::SetLanguage(environment);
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

// What the main window says when it hands a file to another program, and what a screen
// reader calls the controls that show no label of their own, in one language; FOLDER,
// OPENER, PROGRAM and FILE stand for the values.
struct DesktopTexts {
  std::string NoFileManagerNorOpener, MissingDefaultEditor, EditorQuestion;
  std::string WarningCaption, EditorCaption;
  std::vector<std::pair<int, std::string>> MainNames, OptionsNames;
  std::string FilterName, ResultColumn;
};

const DesktopTexts kFrenchDesktop = {
    "Aucun gestionnaire de fichiers n'est installé pour afficher FOLDER, et OPENER n'est pas "
    "installé non plus (il vient avec xdg-utils).",
    "L'éditeur OPENER n'est pas installé (il vient avec xdg-utils) : installez xdg-utils, ou "
    "choisissez un éditeur dans Options.",
    "L'éditeur PROGRAM est désigné par FILE. Le lancer ?",
    "Avertissement",
    "Éditeur",
    {{kFindEditId, "Texte à chercher"},
     {kReplaceEditId, "Texte de remplacement"},
     {kDirEditId, "Dossier de départ"},
     {kBrowseButtonId, "Choisir le dossier"},
     {kFilterComboId, "Filtre"},
     {kResultListId, "Fichiers avec occurrences"}},
    {{kEditorEditId, "Emplacement de l'éditeur"},
     {kEditorBrowseButtonId, "Choisir l'éditeur"},
     {kFilterEditId, "Motif de filtre"},
     {kFilterListId, "Motifs de filtre"}},
    "Filtre",
    "Fichiers avec occurrences",
};

// Today's English texts, written out: the catalog leaves them exactly as they were.
const DesktopTexts kEnglishDesktop = {
    "No file manager is installed to show FOLDER, and OPENER is not installed either (it "
    "comes with xdg-utils).",
    "The editor OPENER is not installed (it comes with xdg-utils): install xdg-utils, or "
    "choose an editor in Options.",
    "The editor PROGRAM is named by FILE. Start it ?",
    "Warning",
    "Editor",
    {{kFindEditId, "Find text"},
     {kReplaceEditId, "Replace text"},
     {kDirEditId, "Starting directory"},
     {kBrowseButtonId, "Choose directory"},
     {kFilterComboId, "Filter"},
     {kResultListId, "Files with hits"}},
    {{kEditorEditId, "Editor location"},
     {kEditorBrowseButtonId, "Choose editor"},
     {kFilterEditId, "Filter pattern"},
     {kFilterListId, "Filter patterns"}},
    "Filter",
    "Files with hits",
};

std::string WithValues(std::string text,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::size_t at = text.find(name);
    if (at != std::string::npos) text.replace(at, name.size(), value);
  }
  return text;
}

class TranslationTest : public MainWindowTest {
 protected:
  void ExpectDesktopTexts(const DesktopTexts& texts);
};

// The screen readers' names in both dialogs, and the boxes of the question for a
// folder's editor, of the missing default editor and of the folder opener, in the
// language the caller started. The main window opens in a current directory whose
// Quillfen.ini names an editor, which is asked for and refused.
void TranslationTest::ExpectDesktopTexts(const DesktopTexts& texts) {
  namespace fs = std::filesystem;
  const std::string editor = QUILLFEN_FAKE_EDITOR;
  const std::string ini = (root_ / "Quillfen.ini").string();
  WriteFile(ini, "[Init]\nNotePad=" + editor + "\n");
  fs::remove(DefaultEditorTrustFile());
  TDiag& main = Open();

  for (const auto& [id, name] : texts.MainNames) {
    EXPECT_EQ(DescribeControlAccessible(main, id).Name, name) << id;
  }
  EXPECT_EQ(DescribeControlAccessible(main, kFilterComboId).FocusName, texts.FilterName);
  EXPECT_EQ(DescribeControlAccessible(main, kResultListId).ColumnNames,
            std::vector<std::string>{texts.ResultColumn});
  EXPECT_TRUE(PlayOptions(main, [&](TPerso& options) {
    for (const auto& [id, name] : texts.OptionsNames) {
      EXPECT_EQ(DescribeControlAccessible(options, id).Name, name) << id;
    }
    options.ClickControl(kOptionsCancelButtonId);
  }));

  const std::string folder = (root_ / "Mes documents").string();
  main.ResultList->AddString(folder + "/listed.txt");
  main.ResultList->SetSelIndex(0);

  boxes_.answers = {IDNO};
  main.OpenInEditor();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Text,
            WithValues(texts.EditorQuestion, {{"PROGRAM", editor}, {"FILE", ini}}));
  EXPECT_EQ(boxes_.boxes[0].Caption, texts.EditorCaption);
  boxes_.boxes.clear();

  const std::string opener = "/nonexistent/xdg-open";
  main.DefaultEditor = opener;
  main.EditorPath = opener;
  boxes_.answers = {IDOK};
  main.OpenInEditor();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Text, WithValues(texts.MissingDefaultEditor, {{"OPENER", opener}}));
  EXPECT_EQ(boxes_.boxes[0].Caption, texts.WarningCaption);
  boxes_.boxes.clear();

  // No session bus answers (its address names nothing), and the opener is not there.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> oldBus =
      bus != nullptr ? std::optional<std::string>(bus) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
  main.FolderOpener = opener;
  main.FolderHandlerQuery = "/nonexistent/xdg-mime";
  boxes_.answers = {IDOK};
  main.OpenContainingFolder();
  PumpUntil([&] { return !boxes_.boxes.empty(); }, 10000);
  if (oldBus) {
    setenv("DBUS_SESSION_BUS_ADDRESS", oldBus->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Text,
            WithValues(texts.NoFileManagerNorOpener, {{"FOLDER", folder}, {"OPENER", opener}}));
  EXPECT_EQ(boxes_.boxes[0].Caption, texts.WarningCaption);
  boxes_.boxes.clear();
  boxes_.answers.clear();
  fs::remove(ini);
}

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
    EXPECT_TRUE(PlayReviewWindow(main, [](TReview& review) {
      EXPECT_EQ(Caption(review), "Revoir les occurrences");
      ExpectReviewLabels(review, kFrenchReview);
      ExpectShownLabelsFit(review);
      EXPECT_EQ(review.StatusText->GetText(256),
                "0 occurrence dans 0 fichier, 0 cochées");
      review.ClickControl(kReviewCloseButtonId);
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
    EXPECT_TRUE(PlayReviewWindow(main, [](TReview& review) {
      EXPECT_EQ(Caption(review), kReviewDialogResource.Caption);
      ExpectReviewLabels(review, ResourceTexts(kReviewDialogResource));
      review.ClickControl(kReviewCloseButtonId);
    }));
    frame_.reset();
    PumpUntil([] { return false; }, 20);
  }
}

TEST_F(TranslationTest, FrenchShowsInTheDesktopBoxesAndTheScreenReadersNames) {
  std::vector<Environment> environments = {{"LANGUAGE=fr over C.UTF-8", "C.UTF-8", "fr"}};
  if (HasLocale("fr_FR.UTF-8")) {
    environments.insert(environments.begin(), {"LANG=fr_FR.UTF-8", "fr_FR.UTF-8", nullptr});
  } else {
    ADD_FAILURE() << "no fr_FR.UTF-8 locale: scripts/install-deps.sh generates it";
  }
  for (const Environment& environment : environments) {
    SCOPED_TRACE(environment.Name);
    Speak(environment);
    ExpectDesktopTexts(kFrenchDesktop);
    frame_.reset();
    PumpUntil([] { return false; }, 20);
  }
}

TEST_F(TranslationTest, TheCLocaleAndEnglishKeepTheDesktopBoxesAndTheScreenReadersNames) {
  std::vector<Environment> environments = {{"LANG=C", "C", nullptr},
                                           {"LANGUAGE=en over C.UTF-8", "C.UTF-8", "en"}};
  if (HasLocale("en_US.UTF-8")) {
    environments.push_back({"LANG=en_US.UTF-8", "en_US.UTF-8", nullptr});
  }
  for (const Environment& environment : environments) {
    SCOPED_TRACE(environment.Name);
    Speak(environment);
    ExpectDesktopTexts(kEnglishDesktop);
    frame_.reset();
    PumpUntil([] { return false; }, 20);
  }
}

}  // namespace
}  // namespace quillfen::testing
