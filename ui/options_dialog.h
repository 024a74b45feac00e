// The options dialog: edits a copy of the editor path and of the pattern list, and hands
// it back only on Ok; the main dialog applies it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/translatable.h"
#include "toolkit/controls.h"
#include "toolkit/window.h"

namespace quillfen {

// Every pattern passes through a buffer of this size: at most 255 bytes survive a copy.
inline constexpr std::size_t kPatternBufferSize = 256;

// Shown when Ok would join the patterns into a filter list longer than the settings keep.
inline constexpr const char* kFilterListTooLongMessage =
    TR_NOOP("The filter list is too long: it must stay within 4095 characters.");

// What the options dialog edits.
struct EditedOptions {
  std::string EditorPath;
  std::vector<std::string> Patterns;  // in the order the list shows them
};

class TPerso : public TDialog {
 public:
  // Builds the dialog object and its three control objects; no window exists yet.
  TPerso(TDialog* parent, EditedOptions options);
  ~TPerso() override;

  void SetupWindow() override;
  bool Find(Notification code, int id) override;

  // What the dialog was opened with; once Ok closed it, what the user left in it.
  const EditedOptions& Options() const { return options_; }

  // Handlers of the event table.
  void IgnoreEnter();
  void ChooseEditor();
  void AddFilter();
  void DeleteFilter();
  void ModifyFilter();
  void ApplyAndClose();
  void CopySelectedFilter();

  std::unique_ptr<TEdit> EditorEdit;
  std::unique_ptr<TEdit> FilterEdit;
  std::unique_ptr<TListBox> FilterList;

 private:
  EditedOptions options_;
};

}  // namespace quillfen
