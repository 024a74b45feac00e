#include "ui/options_dialog.h"

#include <string>
#include <vector>

#include "frontend/texts.h"
#include "settings/settings.h"
#include "toolkit/services.h"
#include "ui/check_filter_text.h"
#include "ui/main_dialog.h"
#include "ui/resources.h"

namespace quillfen {
namespace {

// Every pattern passes through a buffer of this size: at most 255 bytes survive a copy.
constexpr std::size_t kPatternBufferSize = 256;
// A pattern typed into FilterEdit: at most 254 bytes.
constexpr std::size_t kTypedPatternSize = 255;
// EditorEdit takes a long path from the chooser; Ok keeps what EditorPath holds.
constexpr std::size_t kEditorEditLimit = 2047;

constexpr ControlResource kOptionsControls[] = {
    {kOptionsOkButtonId, ControlKind::PushButton, "&Ok", 4, 103, 50, 14, kCentred},
    {kNoId, ControlKind::StaticText, "Editor &location", 4, 6, 48, 8, kStyleNone},
    {kEditorEditId, ControlKind::Edit, "", 56, 4, 164, 12, kStyleNone},
    {kEditorBrowseButtonId, ControlKind::PushButton, "...", 224, 4, 14, 12, kCentred},
    {kFilterEditId, ControlKind::Edit, "", 96, 22, 140, 12, kStyleNone},
    {kFilterListId, ControlKind::ListBox, "", 4, 22, 88, 81, kNotifyDoubleClick | kVerticalScroll},
    {kAddButtonId, ControlKind::PushButton, "&Add", 96, 39, 50, 14, kCentred},
    {kModifyButtonId, ControlKind::PushButton, "&Modify", 96, 56, 50, 14, kCentred},
    {kDeleteButtonId, ControlKind::PushButton, "&Delete", 96, 73, 50, 14, kCentred},
    {kOptionsCancelButtonId, ControlKind::PushButton, "&Cancel", 56, 103, 50, 14, kCentred},
};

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

const DialogResource kOptionsDialogResource = {
    kOptionsDialogId, "Options", 240, 121, kDialogCaption, kOptionsControls,
};

TPerso::TPerso(TDiag* mainDialog)
    : TDialog(mainDialog, kOptionsDialogResource),
      MainDialog(mainDialog),
      EditorEdit(std::make_unique<TEdit>(this, kEditorEditId, kEditorEditLimit)),
      FilterEdit(std::make_unique<TEdit>(this, kFilterEditId, kTypedPatternSize)),
      FilterList(std::make_unique<TListBox>(this, kFilterListId)) {}

TPerso::~TPerso() = default;

bool TPerso::Find(Notification code, int id) {
  return FindIn(kOptionsEvents, code, id) || TDialog::Find(code, id);
}

// The list is copied from the combo box as it shows the patterns (lower-cased), not
// parsed again from Filters.
void TPerso::SetupWindow() {
  TDialog::SetupWindow();
  FilterList->ResetContent();
  for (int i = 0; i < MainDialog->FilterCombo->GetCount(); ++i) {
    FilterList->AddString(MainDialog->FilterCombo->GetString(i, kPatternBufferSize));
  }
  EditorEdit->SetText(MainDialog->EditorPath);
}

void TPerso::IgnoreEnter() {}

void TPerso::ChooseEditor() {
  FileChooserRequest request;
  request.FilterName = "Executables";
  request.FilterPattern = "*";  // programs here carry no suffix
  request.MustExist = true;
  if (std::optional<std::string> chosen = ChooseFileBox(this, request)) {
    EditorEdit->SetText(*chosen);
  }
}

void TPerso::AddFilter() {
  const std::string text = FilterEdit->GetText(kTypedPatternSize);
  if (text.empty() || !CheckFilterText(text.c_str(), *this)) return;
  FilterList->AddString(text);
}

void TPerso::ModifyFilter() {
  const int selected = FilterList->GetSelIndex();
  if (selected < 0) return;
  const std::string text = FilterEdit->GetText(kTypedPatternSize);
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

// Nothing reaches the main dialog unless all of it can: a list too long for the settings
// is refused before the editor path is touched.
void TPerso::ApplyAndClose() {
  std::vector<std::string> patterns;
  std::size_t joinedLength = 0;
  for (int i = 0; i < FilterList->GetCount(); ++i) {
    patterns.push_back(FilterList->GetString(i, kPatternBufferSize));
    joinedLength += patterns.back().size() + 1;
  }
  if (joinedLength >= kFiltersCapacity) {
    MessageBox(kFilterListTooLongMessage, kErrorCaption, MB_OK | MB_ICONWARNING);
    return;
  }

  MainDialog->EditorPath = EditorEdit->GetText(kEditorPathSize);
  MainDialog->FilterCombo->ResetContent();
  for (const std::string& pattern : patterns) MainDialog->FilterCombo->AddString(pattern);
  MainDialog->Filters = JoinFilters(patterns);
  CmOk();
}

}  // namespace quillfen
