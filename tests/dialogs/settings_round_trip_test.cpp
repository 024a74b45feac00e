// What the options dialog changes reaches the settings file when the main window closes
// by Exit or its close box, and is lost when it closes by Escape.
#include "tests/dialogs/dialogs_fixture.h"

namespace quillfen::testing {
namespace {

using SettingsRoundTripTest = MainWindowTest;

TEST_F(SettingsRoundTripTest, OptionsSurviveExitAndTheCloseBoxButNotEscape) {
  for (const auto& [name, close] : WaysToClose()) {
    SCOPED_TRACE(name);
    std::filesystem::remove(SettingsFile());
    TDiag& first = Open();
    PlayOptions(first, [](TPerso& options) {
      options.EditorEdit->SetText("/opt/My Editor/ed");
      options.FilterList->SetSelIndex(0);
      options.ClickControl(kDeleteButtonId);
      options.FilterEdit->SetText("*.md");
      options.ClickControl(kAddButtonId);
      options.ClickControl(kOptionsOkButtonId);
    });
    close(first, *frame_);
    ASSERT_TRUE(PumpUntil([&] { return frame_->Handle() == nullptr; }, 5000));

    // Started again: the main dialog loads the settings file afresh.
    TDiag& second = Open();
    const MainState state = ReadMain(second);
    if (std::string(name) == "Escape") {
      EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
      EXPECT_EQ(state.EditorPath, "/usr/bin/xdg-open");
      EXPECT_EQ(state.Filters, "*;*.txt;*.htm*;");
      EXPECT_EQ(state.Combo, (std::vector<std::string>{"*", "*.txt", "*.htm*"}));
    } else {
      const std::string saved = ReadFile(SettingsFile());
      EXPECT_NE(saved.find("NotePad=/opt/My Editor/ed"), std::string::npos) << saved;
      EXPECT_NE(saved.find("Filters=*.txt;*.htm*;*.md;"), std::string::npos) << saved;
      EXPECT_EQ(state.EditorPath, "/opt/My Editor/ed");
      EXPECT_EQ(state.Filters, "*.txt;*.htm*;*.md;");
      EXPECT_EQ(state.Combo, (std::vector<std::string>{"*.txt", "*.htm*", "*.md"}));
      EXPECT_EQ(state.Text, "*.txt");
    }
    // And the options dialog opens with what was loaded.
    PlayOptions(second, [&](TPerso& options) {
      EXPECT_EQ(ListEntries(*options.FilterList), state.Combo);
      EXPECT_EQ(options.EditorEdit->GetText(4096), state.EditorPath);
      options.ClickControl(kOptionsCancelButtonId);
    });
  }
}

}  // namespace
}  // namespace quillfen::testing
