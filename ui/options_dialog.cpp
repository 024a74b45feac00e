/*
 * Lets the user edit a private copy of the editor path and filter patterns, which the caller takes
 * back only when the dialog ends with Ok. SetupWindow copies options_ into the controls, and the
 * button handlers then change the controls alone. ApplyAndClose is the one step that writes the
 * controls back to options_, so leaving the dialog any other way loses the edits.
 */
#include "ui/options_dialog.h"

#include <string>
#include <vector>

#include "frontend/texts.h"
#include "frontend/translation.h"
#include "settings/settings.h"
#include "toolkit/services.h"
#include "ui/check_filter_text.h"
#include "ui/resources.h"

namespace quillfen {
namespace {

// A pattern typed into FilterEdit: at most 254 bytes.
constexpr std::size_t kTypedPatternSize = 255;
// EditorEdit takes a long path from the chooser; Ok keeps what EditorPath holds.
constexpr std::size_t kEditorEditLimit = 2047;

// Find looks here first, so the entry for kOptionsEnterId, though its handler is empty, keeps that
// click from reaching TDialog::Find.
constexpr EventEntry<TPerso> kOptionsEvents[] = {
    {BN_CLICKED, kOptionsEnterId, &TPerso::IgnoreEnter},
    {BN_CLICKED, kEditorBrowseButtonId, &TPerso::ChooseEditor},
    {BN_CLICKED, kAddButtonId, &TPerso::AddFilter},
    {BN_CLICKED, kDeleteButtonId, &TPerso::DeleteFilter},
    {BN_CLICKED, kModifyButtonId, &TPerso::ModifyFilter},
    {BN_CLICKED, kOptionsOkButtonId, &TPerso::ApplyAndClose},
    {LBN_DBLCLK, kFilterListId, &TPerso::CopySelectedFilter},
};

}  // namespace

TPerso::TPerso(TDialog* parent, EditedOptions options)
    : TDialog(parent, kOptionsDialogResource),
      EditorEdit(std::make_unique<TEdit>(this, kEditorEditId, kEditorEditLimit)),
      FilterEdit(std::make_unique<TEdit>(this, kFilterEditId, kTypedPatternSize)),
      FilterList(std::make_unique<TListBox>(this, kFilterListId)),
      options_(std::move(options)) {}

TPerso::~TPerso() = default;

bool TPerso::Find(Notification code, int id) {
  return FindIn(kOptionsEvents, code, id) || TDialog::Find(code, id);
}

void TPerso::SetupWindow() {
  TDialog::SetupWindow();
  SetAccessibleNames(kOptionsAccessibleNames);
  FilterList->ResetContent();
  for (const std::string& pattern : options_.Patterns) FilterList->AddString(pattern);
  EditorEdit->SetText(options_.EditorPath);
}

void TPerso::IgnoreEnter() {}

void TPerso::ChooseEditor() {
  FileChooserRequest request;
  request.FilterName = Tr("Executables");
  request.FilterPattern = "*";  // programs here carry no suffix
  request.MustExist = true;
  // A chooser that ends without a choice leaves the typed path as it was.
  if (std::optional<std::string> chosen = ChooseFileBox(this, request)) {
    EditorEdit->SetText(*chosen);
  }
}

void TPerso::AddFilter() {
  const std::string text = FilterEdit->GetText(kTypedPatternSize);
  // Empty text is dropped silently, before CheckFilterText sees it.
  if (text.empty() || !CheckFilterText(text.c_str(), *this)) return;
  FilterList->AddString(text);
}

void TPerso::ModifyFilter() {
  const int selected = FilterList->GetSelIndex();
  if (selected < 0) return;
  const std::string text = FilterEdit->GetText(kTypedPatternSize);
  // The new text is checked before the old pattern is deleted, so a refused one leaves the list
  // unchanged.
  if (text.empty() || !CheckFilterText(text.c_str(), *this)) return;
  FilterList->DeleteString(selected);
  FilterList->AddString(text);
}

void TPerso::DeleteFilter() {
  const int selected = FilterList->GetSelIndex();
  if (selected < 0) return;
  FilterList->DeleteString(selected);
}

void TPerso::CopySelectedFilter() {
  const int selected = FilterList->GetSelIndex();
  if (selected < 0) return;
  FilterEdit->SetText(FilterList->GetString(selected, kPatternBufferSize));
}

// Nothing is handed back unless all of it can be: a list too long for the settings is
// refused before the editor path is taken.
void TPerso::ApplyAndClose() {
  std::vector<std::string> patterns;
  std::size_t joinedLength = 0;
  for (int i = 0; i < FilterList->GetCount(); ++i) {
    patterns.push_back(FilterList->GetString(i, kPatternBufferSize));
    // The extra 1 is the ';' that follows each pattern in the joined string: "*.c" and "*.h" count
    // 4 + 4 = 8. A total equal to kFiltersCapacity is already too long.
    joinedLength += patterns.back().size() + 1;
  }
  if (joinedLength >= kFiltersCapacity) {
    MessageBox(Tr(kFilterListTooLongMessage), Tr(kErrorCaption), MB_OK | MB_ICONWARNING);
    return;
  }

  options_.EditorPath = EditorEdit->GetText(kEditorPathSize);
  options_.Patterns = std::move(patterns);
  // Comes last: ShowOptions reads the options as soon as Execute returns kIdOk, so they must be
  // complete by then.
  CmOk();
}

}  // namespace quillfen
