// What the window tests share: a temporary working directory, a recorder that stands in
// for every message box, and the main window built as the program builds it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/message_box.h"
#include "toolkit/services.h"
#include "tests/window_support/test_harness.h"
#include "toolkit/window.h"
#include "ui/copy_app.h"
#include "ui/main_dialog.h"
#include "ui/resources.h"

namespace quillfen::testing {

struct RecordedBox {
  TWindow* Owner;
  std::string Text;
  std::string Caption;
  unsigned Style;
};

// Answers each box with the next planned answer; a box nobody planned fails the test.
class BoxRecorder {
 public:
  BoxRecorder() {
    previous_ = SetMessageBoxFunction(
        [this](TWindow* owner, std::string_view text, std::string_view caption, unsigned style) {
          boxes.push_back({owner, std::string(text), std::string(caption), style});
          if (onShow) onShow(boxes.back());
          if (answers.empty()) {
            ADD_FAILURE() << "unexpected message box \"" << text << "\" (" << caption << ")";
            return static_cast<int>(IDCANCEL);
          }
          const int answer = answers.front();
          answers.pop_front();
          return answer;
        });
  }
  ~BoxRecorder() { SetMessageBoxFunction(std::move(previous_)); }

  std::vector<RecordedBox> boxes;
  std::deque<int> answers;
  std::function<void(const RecordedBox&)> onShow;  // runs while the box would be up

 private:
  MessageBoxFunction previous_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct EditorRecord {
  bool Exists = false;
  std::vector<std::string> Argv;
};

// Reads what the fake editor wrote (see tests/base/fake_editor.cpp), waiting for it
// when `wait`.
inline EditorRecord ReadEditorRecord(const std::filesystem::path& log, bool wait) {
  // The window answers meanwhile: some starts come from the event loop (after the file
  // manager did not answer).
  if (wait) PumpUntil([&] { return std::filesystem::exists(log); }, 10000);
  EditorRecord record;
  if (!std::filesystem::exists(log)) return record;
  record.Exists = true;
  const std::string text = ReadFile(log);
  std::size_t at = text.find("argc ");
  if (at == std::string::npos) return record;
  at += 5;
  const int argc = std::stoi(text.substr(at));
  at = text.find('\n', at) + 1;
  for (int i = 0; i < argc; ++i) {
    const std::size_t eol = text.find('\n', at);
    const std::size_t length = std::stoul(text.substr(at, eol - at));
    record.Argv.push_back(text.substr(eol + 1, length));
    at = eol + 1 + length + 1;
  }
  return record;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDirectory_ = std::filesystem::current_path();
    char pattern[] = "/tmp/quillfen-ui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::current_path(root_);
    std::filesystem::remove(SettingsFile());
  }

  void TearDown() override {
    frame_.reset();
    PumpUntil([] { return false; }, 20);  // lets deferred destruction happen
    std::filesystem::current_path(oldDirectory_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::remove(SettingsFile(), ignored);
  }

  // The main window as the program builds it; `prepare` runs before any window exists.
  TDiag& Open(const std::function<void(TDiag&)>& prepare = nullptr) {
    auto dialog = std::make_unique<TDiag>();
    if (prepare) prepare(*dialog);
    frame_ = std::make_unique<TFrameWindow>(kApplicationName, std::move(dialog));
    frame_->Create();
    return Dialog();
  }

  TDiag& Dialog() { return static_cast<TDiag&>(*frame_->Client()); }

  static std::filesystem::path SettingsFile() {
    return std::filesystem::path(TestHomeDirectory()) / "config" / "Quillfen.ini";
  }

  std::filesystem::path root_;
  std::unique_ptr<TFrameWindow> frame_;
  BoxRecorder boxes_;

 private:
  std::filesystem::path oldDirectory_;
};

using CloseWay = std::pair<const char*, std::function<void(TDiag&, TFrameWindow&)>>;

// The ways a person closes the main window that save the settings: Exit and the close box.
inline std::vector<CloseWay> SavingWaysToClose() {
  return {
      {"Exit", [](TDiag& d, TFrameWindow&) { d.ClickControl(kExitButtonId); }},
      {"close box", [](TDiag&, TFrameWindow& f) { EXPECT_TRUE(f.CloseRequest()); }},
  };
}

// Those, then Escape, which closes without saving.
inline std::vector<CloseWay> WaysToClose() {
  std::vector<CloseWay> ways = SavingWaysToClose();
  ways.push_back(
      {"Escape", [](TDiag& d, TFrameWindow&) { EXPECT_TRUE(d.HandleKey(TDialog::Key::Escape)); }});
  return ways;
}

}  // namespace quillfen::testing
