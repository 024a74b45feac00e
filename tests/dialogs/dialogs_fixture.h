// What the dialog tests share: the main window of the ui tests, the options dialog played
// through the Options button, and snapshots of the state the options dialog works on.
#pragma once

#include <wx/dialog.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "toolkit/services.h"
#include "ui/options_dialog.h"

namespace quillfen::testing {

// Stands for every popup menu: records it and answers with the entry of the next
// planned text ("" leaves the menu without a choice).
struct MenuRecorder {
  MenuRecorder() {
    previous = SetPopupMenuFunction(
        [this](TDialog& owner, int anchor, const std::vector<MenuEntry>& entries) {
          shown.push_back({&owner, anchor, entries});
          if (answers.empty()) {
            ADD_FAILURE() << "unexpected menu";
            return 0;
          }
          const std::string answer = answers.front();
          answers.pop_front();
          for (const MenuEntry& entry : entries) {
            if (entry.Text == answer) return entry.Command;
          }
          return 0;
        });
  }
  ~MenuRecorder() { SetPopupMenuFunction(std::move(previous)); }
  struct Shown {
    TDialog* owner;
    int anchor;
    std::vector<MenuEntry> entries;
  };
  std::vector<Shown> shown;
  std::deque<std::string> answers;
  PopupMenuFunction previous;
};

inline std::vector<std::string> Texts(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> texts;
  for (const MenuEntry& entry : entries) texts.push_back(entry.Text);
  return texts;
}

// What the options dialog may change in the main dialog.
struct MainState {
  std::string EditorPath;
  std::string Filters;
  std::vector<std::string> Combo;
  int Selected = -1;
  std::string Text;
  bool operator==(const MainState&) const = default;
};

inline MainState ReadMain(const TDiag& dialog) {
  MainState state{dialog.EditorPath,
                  dialog.Filters,
                  {},
                  dialog.FilterCombo->GetSelIndex(),
                  dialog.FilterCombo->GetText(65536)};
  for (int i = 0; i < dialog.FilterCombo->GetCount(); ++i) {
    state.Combo.push_back(dialog.FilterCombo->GetString(i));
  }
  return state;
}

inline std::vector<std::string> ListEntries(const TListBox& list) {
  std::vector<std::string> entries;
  for (int i = 0; i < list.GetCount(); ++i) entries.push_back(list.GetString(i));
  return entries;
}

// Runs `dialogClass`'s dialog, opened by clicking `button` in `main`, with `play` as the
// user. True when the dialog was closed by the time `play` returned.
template <class Dialog>
bool Play(TDialog& main, int button, const std::function<void(Dialog&)>& play) {
  bool played = false, closed = false;
  SetDialogExecuteHandler([&](TDialog& shown) {
    auto* dialog = dynamic_cast<Dialog*>(&shown);
    if (dialog == nullptr) {
      ADD_FAILURE() << "another dialog opened";
      return;
    }
    played = true;
    play(*dialog);
    closed = shown.ClosePending() || shown.Handle() == nullptr;
  });
  main.ClickControl(button);
  SetDialogExecuteHandler(nullptr);
  EXPECT_TRUE(played) << "no dialog opened";
  return closed;
}

inline bool PlayOptions(TDiag& main, const std::function<void(TPerso&)>& play) {
  return Play<TPerso>(main, kOptionsButtonId, play);
}

// The dialog's title bar as the window system shows it.
inline std::string Caption(const TDialog& dialog) {
  auto* top = dynamic_cast<wxTopLevelWindow*>(dialog.Handle());
  return top != nullptr ? top->GetTitle().utf8_string() : std::string("(no window)");
}

inline bool HasCloseBox(const TDialog& dialog) {
  return dialog.Handle() != nullptr && dialog.Handle()->HasFlag(wxCLOSE_BOX);
}

// Every label and caption of `resource` fits its control in the dialog's font (a push
// button keeps a few pixels of its frame). Names the control that does not.
inline void ExpectLabelsFit(const TDialog& dialog, const DialogResource& resource) {
  wxWindow* window = dialog.Handle();
  ASSERT_NE(window, nullptr);
  const auto children = DescribeChildren(dialog);
  for (const ControlResource& c : resource.Controls) {
    if (c.Text == nullptr || *c.Text == '\0') continue;
    if (c.Kind != ControlKind::StaticText && c.Kind != ControlKind::PushButton) continue;
    SCOPED_TRACE(c.Text);
    const wxSize size = window->ConvertDialogToPixels(wxSize(c.Width, c.Height));
    const wxSize text = window->GetTextExtent(wxStripMenuCodes(wxString::FromUTF8(c.Text)));
    const int frame = c.Kind == ControlKind::PushButton ? 8 : 0;
    EXPECT_LE(text.x + frame, size.x) << "wide " << text.x << " px in " << size.x << " px";
    EXPECT_LE(text.y, size.y) << "high " << text.y << " px in " << size.y << " px";
  }
}

}  // namespace quillfen::testing
