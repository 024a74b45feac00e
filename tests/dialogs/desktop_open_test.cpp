// Handing a listed file to the desktop: "Open containing folder" through the file manager
// on the session bus (a fake one on a private bus of the test's own), the fallback to
// the desktop's opener and the warnings when it would start Quillfen itself or is not
// there; the editor named by a Quillfen.ini from the current directory, started only
// once the user allowed it; the default editor's absence told.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/editor_trust.h"
#include "tests/dialogs/dialogs_fixture.h"
#include "tests/support/child.h"
#include "toolkit/services.h"
#include "ui/desktop_texts.h"
#include "ui/resources.h"

namespace quillfen::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ChildLaunch;
using test_support::ChildProcess;

constexpr unsigned kWarning = MB_OK | MB_ICONWARNING;

// A session bus of our own (Debian's dbus-daemon, with a configuration that starts no
// service), for as long as the object lives; the environment points at it meanwhile.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& directory) : socket_(directory / "bus") {
    const fs::path config = directory / "bus.conf";
    WriteFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" +
                  socket_.string() +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
    ChildLaunch launch;
    launch.Argv = {"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()};
    daemon_ = std::make_unique<ChildProcess>(launch);
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i) PumpUntil([] { return false; }, 10);
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    old_ = old != nullptr ? old : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", Address().c_str(), 1);
  }
  ~PrivateBus() {
    setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
    daemon_.reset();
  }
  bool Up() const { return fs::exists(socket_); }
  std::string Address() const { return "unix:path=" + socket_.string(); }

 private:
  fs::path socket_;
  std::string old_;
  std::unique_ptr<ChildProcess> daemon_;
};

// The fake file manager on the bus now in the environment, recording into `log`.
class FakeFileManager {
 public:
  explicit FakeFileManager(const fs::path& log) {
    setenv("QUILLFEN_FAKE_FILE_MANAGER_LOG", log.c_str(), 1);
    ChildLaunch launch;
    launch.Argv = {QUILLFEN_FAKE_FILE_MANAGER};
    process_ = std::make_unique<ChildProcess>(launch);
    const fs::path ready = log.string() + ".ready";
    PumpUntil([&] { return fs::exists(ready); }, 10000);
    ready_ = fs::exists(ready);
  }
  bool Ready() const { return ready_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

// A stand-in for xdg-mime: records its arguments, prints `answer`, exits with `status`.
std::string PlaceHandlerQuery(const fs::path& directory, const std::string& answer, int status) {
  const fs::path script = directory / "xdg-mime";
  WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + (directory / "asked").string() +
                        "'\nprintf '" + answer + "'\nexit " + std::to_string(status) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script.string();
}

// Until the fake file manager's record is there, or the fallback ran (its record, or a
// box), at most 10 s.
void AwaitOutcome(const fs::path& managerLog, const fs::path& openerLog, const BoxRecorder& boxes) {
  PumpUntil([&] { return fs::exists(managerLog) || fs::exists(openerLog) || !boxes.boxes.empty(); },
            10000);
  PumpUntil([] { return false; }, 200);  // and whatever else would follow
}

class DesktopOpenTest : public MainWindowTest {
 protected:
  // The main window with one listed row selected and the fallback's programs set.
  TDiag& OpenWithRow(const std::string& row) {
    TDiag& main = Open();
    main.FolderOpener = QUILLFEN_FAKE_EDITOR;
    main.FolderHandlerQuery = "/nonexistent/xdg-mime";
    main.ResultList->AddString(row);
    main.ResultList->SetSelIndex(0);
    return main;
  }
};

TEST_F(DesktopOpenTest, TheFileManagerShowsTheFileSelectedAndNothingElseStarts) {
  PrivateBus bus(root_);
  ASSERT_TRUE(bus.Up()) << "dbus-daemon did not start";
  const fs::path managerLog = root_ / "manager-log";
  FakeFileManager manager(managerLog);
  ASSERT_TRUE(manager.Ready()) << "the fake file manager did not get its name";
  const fs::path openerLog = root_ / "opener-log";
  setenv("QUILLFEN_FAKE_EDITOR_LOG", openerLog.c_str(), 1);
  struct Row {
    const char* name;
    std::string path;
    std::string uri;
  };
  const std::string dir = root_.string();
  const Row rows[] = {
      {"a plain name", dir + "/a.txt", "file://" + dir + "/a.txt"},
      {"blanks, quotes and URI characters", dir + "/My Docs/it's #1 100%.txt",
       "file://" + dir + "/My%20Docs/it's%20%231%20100%25.txt"},
      {"a name that is not UTF-8", dir + "/caf\xe9.txt", "file://" + dir + "/caf%E9.txt"},
  };
  std::string expected;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(managerLog);
    TDiag& main = OpenWithRow(row.path);
    main.OpenContainingFolder();
    AwaitOutcome(managerLog, openerLog, boxes_);
    EXPECT_EQ(ReadFile(managerLog), "method ShowItems\n" + row.uri + "\nstartup-id \n");
    EXPECT_FALSE(fs::exists(openerLog)) << "the fallback ran too";
    EXPECT_TRUE(boxes_.boxes.empty());
    frame_.reset();
    PumpUntil([] { return false; }, 20);
  }
  unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
}

// No file manager answers: on a bus without one, or without a bus at all. The opener
// then gets the folder, unless the desktop's program for folders is Quillfen itself (or
// none), or the opener is not there: then a warning names the folder.
TEST_F(DesktopOpenTest, WithoutAFileManagerTheOpenerGetsTheFolderOrAWarningSaysWhy) {
  const std::string folder = (root_ / "My Docs").string();
  const std::string row = folder + "/listed.txt";
  struct Row {
    const char* name;
    bool bus;                            // a bus without a file manager, else none at all
    bool opener;                         // the opener is there
    std::optional<std::string> handler;  // what xdg-mime says; none: there is no xdg-mime
    int handlerStatus;
    bool started;         // the opener started with the folder
    std::string warning;  // else this warning
  };
  const std::string opener = QUILLFEN_FAKE_EDITOR;
  const std::vector<Row> rows = {
      {"a file manager's entry", true, true, "org.gnome.Nautilus.desktop\n", 0, true, ""},
      {"no bus at all", false, true, "org.gnome.Nautilus.desktop\n", 0, true, ""},
      {"our own entry", true, true, "quillfen.desktop\n", 0, false, NoFileManagerText(folder)},
      {"our own entry, no bus", false, true, "quillfen.desktop\n", 0, false,
       NoFileManagerText(folder)},
      {"no program for folders", true, true, "", 0, false, NoFileManagerText(folder)},
      {"xdg-mime failed: the opener tries", true, true, "quillfen.desktop\n", 1, true, ""},
      {"no xdg-mime: the opener tries", true, true, std::nullopt, 0, true, ""},
      {"no opener", true, false, "org.gnome.Nautilus.desktop\n", 0, false,
       NoFileManagerNorOpenerText(folder, "/nonexistent/xdg-open")},
      {"no opener, no bus", false, false, std::nullopt, 0, false,
       NoFileManagerNorOpenerText(folder, "/nonexistent/xdg-open")},
  };
  int n = 0;
  for (const Row& c : rows) {
    SCOPED_TRACE(c.name);
    const fs::path here = root_ / ("case-" + std::to_string(n++));
    fs::create_directories(here);
    std::optional<PrivateBus> bus;
    if (c.bus) {
      bus.emplace(here);
      ASSERT_TRUE(bus->Up());
    }
    const fs::path openerLog = here / "opener-log";
    setenv("QUILLFEN_FAKE_EDITOR_LOG", openerLog.c_str(), 1);
    TDiag& main = OpenWithRow(row);
    main.FolderOpener = c.opener ? opener : "/nonexistent/xdg-open";
    if (c.handler) main.FolderHandlerQuery = PlaceHandlerQuery(here, *c.handler, c.handlerStatus);
    if (!c.warning.empty()) boxes_.answers = {IDOK};
    main.OpenContainingFolder();
    AwaitOutcome(here / "no-manager", openerLog, boxes_);
    if (c.started) {
      const EditorRecord record = ReadEditorRecord(openerLog, true);
      EXPECT_EQ(record.Argv, (std::vector<std::string>{opener, folder}));
      EXPECT_TRUE(boxes_.boxes.empty());
    } else {
      EXPECT_FALSE(fs::exists(openerLog)) << "the opener started";
      ASSERT_EQ(boxes_.boxes.size(), 1u);
      EXPECT_EQ(boxes_.boxes[0].Text, c.warning);
      EXPECT_EQ(boxes_.boxes[0].Caption, "Warning");
      EXPECT_EQ(boxes_.boxes[0].Style, kWarning);
      EXPECT_EQ(boxes_.boxes[0].Owner, &main);
    }
    if (c.handler && c.opener) {
      EXPECT_EQ(ReadFile(here / "asked"), "query default inode/directory\n");
    }
    boxes_.boxes.clear();
    boxes_.answers.clear();
    frame_.reset();
    PumpUntil([] { return false; }, 20);
  }
  unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
}

// The file manager's answer comes from the event loop: a window closed meanwhile gets
// no box and starts nothing.
TEST_F(DesktopOpenTest, AnAnswerAfterTheWindowClosedDoesNothing) {
  const fs::path openerLog = root_ / "opener-log";
  setenv("QUILLFEN_FAKE_EDITOR_LOG", openerLog.c_str(), 1);
  TDiag& main = OpenWithRow((root_ / "a.txt").string());
  main.OpenContainingFolder();
  frame_.reset();
  PumpUntil([] { return false; }, 500);
  EXPECT_FALSE(fs::exists(openerLog));
  EXPECT_TRUE(boxes_.boxes.empty());
  unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
}

// The default editor is a program of xdg-utils, which is only recommended: its absence
// is said, where a path the user chose that names nothing starts nothing, as ever.
TEST_F(DesktopOpenTest, AMissingDefaultEditorIsToldAndAnotherMissingEditorStartsNothing) {
  TDiag& main = OpenWithRow((root_ / "a.txt").string());
  main.DefaultEditor = "/nonexistent/usr/bin/xdg-open";
  main.EditorPath = main.DefaultEditor;
  boxes_.answers = {IDOK};
  main.OpenInEditor();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Text, MissingDefaultEditorText("/nonexistent/usr/bin/xdg-open"));
  EXPECT_EQ(boxes_.boxes[0].Caption, "Warning");
  EXPECT_EQ(boxes_.boxes[0].Style, kWarning);
  boxes_.boxes.clear();
  main.EditorPath = "/nonexistent/my-editor";
  main.OpenInEditor();
  EXPECT_TRUE(boxes_.boxes.empty());
}

// ---- The editor named by a Quillfen.ini of the current directory ----------------------

class EditorTrustTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    log_ = root_ / "editor-log";
    setenv("QUILLFEN_FAKE_EDITOR_LOG", log_.c_str(), 1);
    fs::remove(DefaultEditorTrustFile());
  }
  void TearDown() override {
    unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
    fs::remove(DefaultEditorTrustFile());
    MainWindowTest::TearDown();
  }
  // Double-clicks the listed row of a fresh main window; true when the editor started.
  bool DoubleClickRow(const std::string& program) {
    fs::remove(log_);
    TDiag& main = Open();
    EXPECT_EQ(main.EditorPath, program) << "the settings file was not read";
    main.ResultList->AddString((root_ / "listed.txt").string());
    main.ResultList->SetSelIndex(0);
    main.Dispatch(LBN_DBLCLK, kResultListId);
    const EditorRecord record = ReadEditorRecord(log_, false);
    PumpUntil([this] { return fs::exists(log_); }, 500);
    const bool started = fs::exists(log_);
    frame_.reset();
    PumpUntil([] { return false; }, 20);
    return started || record.Exists;
  }
  static std::string Question(const std::string& program, const std::string& file) {
    return EditorConfirmationText(program, file);
  }
  fs::path log_;
};

TEST_F(EditorTrustTest, AFoldersEditorStartsOnlyAfterYesAndYesIsRemembered) {
  const std::string fake = QUILLFEN_FAKE_EDITOR;
  const std::string ini = (root_ / "Quillfen.ini").string();
  WriteFile(ini, "[Init]\nNotePad=" + fake + "\n");

  // No: nothing starts, and the next time asks again.
  boxes_.answers = {IDNO};
  EXPECT_FALSE(DoubleClickRow(fake)) << "started before Yes";
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Text, "The editor " + fake + " is named by " + ini + ". Start it ?");
  EXPECT_EQ(boxes_.boxes[0].Caption, "Editor");
  EXPECT_EQ(boxes_.boxes[0].Style,
            static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
  EXPECT_FALSE(fs::exists(DefaultEditorTrustFile())) << "No was remembered";

  // Yes: it starts, with the listed file.
  boxes_.boxes.clear();
  boxes_.answers = {IDYES};
  EXPECT_TRUE(DoubleClickRow(fake));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Text, Question(fake, ini));
  EXPECT_EQ(ReadEditorRecord(log_, false).Argv,
            (std::vector<std::string>{fake, (root_ / "listed.txt").string()}));

  // Remembered, for a later start of the program too: no question.
  boxes_.boxes.clear();
  EXPECT_TRUE(DoubleClickRow(fake));
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_TRUE(IsEditorAllowed(ini, fake));

  // Another program named by the same file is asked for again.
  const std::string other = (root_ / "other-editor").string();
  fs::copy_file(fake, other);
  WriteFile(ini, "[Init]\nNotePad=" + other + "\n");
  boxes_.answers = {IDNO};
  EXPECT_FALSE(DoubleClickRow(other));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].Text, Question(other, ini));
}

TEST_F(EditorTrustTest, TheUsersOwnSettingsStartTheirEditorAsEver) {
  const std::string fake = QUILLFEN_FAKE_EDITOR;
  WriteFile(SettingsFile(), "[Init]\nNotePad=" + fake + "\n");
  EXPECT_TRUE(DoubleClickRow(fake));
  EXPECT_TRUE(boxes_.boxes.empty());
  // Also when the current directory is the configuration directory.
  fs::current_path(SettingsFile().parent_path());
  EXPECT_TRUE(DoubleClickRow(fake));
  EXPECT_TRUE(boxes_.boxes.empty());
  fs::current_path(root_);
}

// An editor the user picks in the options is their own choice, whatever file named the
// one before.
TEST_F(EditorTrustTest, AnEditorChosenInTheOptionsIsNotAskedFor) {
  const std::string fake = QUILLFEN_FAKE_EDITOR;
  WriteFile(root_ / "Quillfen.ini", "[Init]\nNotePad=/bin/true\n");
  fs::remove(log_);
  TDiag& main = Open();
  main.ApplyOptions({fake, {"*"}});
  main.ResultList->AddString((root_ / "listed.txt").string());
  main.ResultList->SetSelIndex(0);
  main.OpenInEditor();
  EXPECT_TRUE(ReadEditorRecord(log_, true).Exists);
  EXPECT_TRUE(boxes_.boxes.empty());
}

}  // namespace
}  // namespace quillfen::testing
