// The options dialog: edits copies of the editor path and of the filter list, and hands
// them to the main dialog only on Ok.
#pragma once

#include <memory>

#include "toolkit/controls.h"
#include "toolkit/window.h"

namespace quillfen {

class TDiag;

// Controls of the options dialog (resource 2003).
enum OptionsDialogControl : int {
  kOptionsEnterId = kIdOk,  // Enter with no push button focused: ignored
  kOptionsCancelButtonId = kIdCancel,
  kEditorEditId = 101,
  kEditorBrowseButtonId = 102,
  kFilterListId = 103,
  kFilterEditId = 104,
  kAddButtonId = 105,
  kModifyButtonId = 106,
  kDeleteButtonId = 107,
  kOptionsOkButtonId = 108,
};

extern const DialogResource kOptionsDialogResource;

// Shown when Ok would join the patterns into a filter list longer than the settings keep.
inline constexpr const char* kFilterListTooLongMessage =
    "The filter list is too long: it must stay within 4095 characters.";

class TPerso : public TDialog {
 public:
  // Builds the dialog object and its three control objects; no window exists yet.
  explicit TPerso(TDiag* mainDialog);
  ~TPerso() override;

  void SetupWindow() override;
  bool Find(Notification code, int id) override;

  // Handlers of the event table.
  void IgnoreEnter();
  void ChooseEditor();
  void AddFilter();
  void DeleteFilter();
  void ModifyFilter();
  void ApplyAndClose();
  void CopySelectedFilter();

  TDiag* MainDialog;  // not owned: source and target of the settings
  std::unique_ptr<TEdit> EditorEdit;
  std::unique_ptr<TEdit> FilterEdit;
  std::unique_ptr<TListBox> FilterList;
};

}  // namespace quillfen
