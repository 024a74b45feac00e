// Starting the editor: a fake editor records its argument vector, its descriptors, its
// signal state and its directory, for awkward arguments and program paths.
#include "base/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

namespace fs = std::filesystem;

// The fake editor's record read back into fields. Ignored and Blocked keep their whole line with
// its label, so an empty signal set reads as the bare word "ignored" or "blocked".
struct Record {
  long Pid = 0;
  std::string Cwd;
  std::vector<int> Fds;
  std::string Ignored, Blocked;
  std::vector<std::string> Argv;
};

// Gives the file's bytes unchanged; a file that cannot be opened gives an empty string, which
// ReadRecord then turns into false.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for the fake editor's record (it renames it into place when complete).
bool ReadRecord(const std::string& path, Record& record) {
  // At most 2000 waits of 10 ms, about 20 s. Running out of time needs no branch of its own: the
  // file is still absent, the text is empty and the last check fails.
  for (int i = 0; i < 2000 && access(path.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream in(Slurp(path));
  std::string word, line;
  in >> word >> record.Pid;
  std::size_t length = 0;
  in >> word >> length;
  // Takes exactly the one blank after the length. Skipping whitespace instead would also eat
  // blanks that begin the directory's name, and the counted read would then run past its end.
  in.get();
  record.Cwd.resize(length);
  in.read(record.Cwd.data(), static_cast<std::streamsize>(length));
  in.get();
  std::getline(in, line);
  // The line gets a stream of its own so that reading numbers stops at its end. "fds 0 1 2" puts
  // "fds" into word and 0, 1 and 2 into Fds, leaving the main stream in place for the next line.
  std::istringstream fds(line);
  fds >> word;
  for (int fd; fds >> fd;) record.Fds.push_back(fd);
  std::getline(in, record.Ignored);
  std::getline(in, record.Blocked);
  int argc = 0;
  in >> word >> argc;
  // Each argument is read by its byte count, so blanks, newlines and invalid UTF-8 in it cannot
  // shift the parse: "-n" is stored as "2", a newline, "-n", a newline. An empty argument has
  // length 0 and still takes both newlines.
  for (int i = 0; i < argc; ++i) {
    in >> length;
    in.get();
    std::string arg(length, '\0');
    in.read(arg.data(), static_cast<std::streamsize>(length));
    in.get();
    record.Argv.push_back(arg);
  }
  // The last get() takes the final newline without reading past it, so a complete record leaves
  // the stream good; one cut short sets eof or fail on the way.
  return word == "argc" && in.good();
}

// With WNOHANG, waitpid gives 0 for a child still running and its pid for a zombie; -1 with ECHILD
// means there is none at all. A zombie found here is reaped by the call, so asking again could
// give a different answer.
bool NoChildOfOurs() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Gives each test a fresh directory as its current one and loads this process with state that must
// not leak: open descriptors, ignored signals and blocked signals. All of that is process-wide, so
// TearDown has to put it back for the tests that follow.
class LaunchProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/quillfen-launch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_ = dir_ + "/record";
    setenv("QUILLFEN_FAKE_EDITOR_LOG", log_.c_str(), 1);
    // A value left in the environment would keep each fake editor alive for up to 30 s.
    unsetenv("QUILLFEN_FAKE_EDITOR_HOLD");
    originalCwd_ = fs::current_path();
    fs::current_path(dir_);

    // Descriptors opened without close-on-exec, low and high, which must not reach it.
    const int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    leaked_.push_back(devnull);
    leaked_.push_back(fcntl(devnull, F_DUPFD, 40));
    // When the descriptor limit is too low for 1000, fcntl gives -1; that is stored too, and
    // TearDown skips it.
    leaked_.push_back(fcntl(devnull, F_DUPFD, 1000));
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    leaked_.push_back(pipeEnds[0]);
    leaked_.push_back(pipeEnds[1]);

    // Signal state a caller may have, which the editor must not inherit.
    oldPipe_ = signal(SIGPIPE, SIG_IGN);
    oldHup_ = signal(SIGHUP, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &oldMask_);
  }

  void TearDown() override {
    sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
    signal(SIGPIPE, oldPipe_);
    signal(SIGHUP, oldHup_);
    for (int fd : leaked_) {
      if (fd >= 0) close(fd);
    }
    // The directory is left before it is removed, so the process does not end up in a current
    // directory that no longer exists.
    fs::current_path(originalCwd_);
    fs::remove_all(dir_);
    unsetenv("QUILLFEN_FAKE_EDITOR_LOG");
    unsetenv("QUILLFEN_FAKE_EDITOR_HOLD");
  }

  // A copy of the fake editor at `path` (made executable unless `mode` says otherwise).
  std::string PlaceEditor(const std::string& path, fs::perms mode = fs::perms::owner_all) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(QUILLFEN_FAKE_EDITOR, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, mode);
    return path;
  }

  // Starts `program` on `argument` and checks everything the editor must see.
  void ExpectStarted(const std::string& program, const std::string& argument) {
    // ReadRecord waits only for the file to exist, so a record from an earlier row would be taken
    // for this one.
    fs::remove(log_);
    // A failed ASSERT leaves this helper, not the test that called it, so a loop over rows goes on
    // to the next row.
    ASSERT_EQ(LaunchProgram(program, argument), LaunchResult::Started);
    EXPECT_TRUE(NoChildOfOurs()) << "a zombie or a waited-for child is left";
    Record record;
    ASSERT_TRUE(ReadRecord(log_, record)) << "the fake editor left no record";
    ASSERT_EQ(record.Argv.size(), 2u) << "argument split or joined";
    EXPECT_EQ(record.Argv[0], program);
    EXPECT_EQ(record.Argv[1], argument) << "the argument changed on its way";
    for (int fd : record.Fds) EXPECT_LE(fd, 2) << "descriptor " << fd << " was inherited";
    // Had SetUp's signals passed through, SIGHUP and SIGPIPE would show up as "ignored 1 13".
    EXPECT_EQ(record.Ignored, "ignored") << "signals left ignored";
    EXPECT_EQ(record.Blocked, "blocked") << "signals left blocked";
    // Compared with the current path as the system reports it, not with dir_, which would differ
    // if /tmp were a symbolic link.
    EXPECT_EQ(record.Cwd, fs::current_path().string());
  }

  std::string dir_, log_;
  fs::path originalCwd_;
  std::vector<int> leaked_;
  sighandler_t oldPipe_ = SIG_DFL, oldHup_ = SIG_DFL;
  sigset_t oldMask_{};
};

TEST_F(LaunchProgramTest, AwkwardPathsReachTheEditorAsOneUnchangedArgument) {
  const std::string editor = PlaceEditor(dir_ + "/bin/editor");
  // The rows with shell syntax would create this file if a shell ever read them; one check after
  // the loop covers them all.
  const std::string marker = dir_ + "/shell-ran";
  struct Case {
    const char* name;
    std::string argument;
  };
  const Case cases[] = {
      {"plain", "/home/user/notes.txt"},
      {"blanks", "/home/user/My Docs/a  b .txt"},
      {"quotes", "/tmp/it's \"quoted\" 'twice'.txt"},
      {"command substitution", "/tmp/$(touch " + marker + ").txt"},
      {"backquotes", "/tmp/`touch " + marker + "`.txt"},
      {"semicolon", "/tmp/a.txt; touch " + marker},
      {"pipe and redirect", "/tmp/a.txt | tee " + marker + " > " + marker},
      {"leading dash", "-n"},
      {"leading double dash", "--help=/tmp/x.txt"},
      {"newline", "/tmp/first line\nsecond line.txt"},
      {"not UTF-8", "/tmp/caf\xe9-\xff\xfe-\xc3(.txt"},
      {"glob characters", "/tmp/*.txt ?[a-z]"},
      {"variable", "/tmp/$HOME/${PATH}.txt"},
      {"backslashes", "C:\\DATA\\a\\ b.txt"},
      {"empty", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ExpectStarted(editor, row.argument);
  }
  EXPECT_FALSE(fs::exists(marker)) << "a shell interpreted an argument";
}

TEST_F(LaunchProgramTest, AwkwardProgramPathsAreUsedAsTheyStand) {
  struct Case {
    const char* name;
    std::string program;
  };
  const Case cases[] = {
      {"absolute with blanks and shell characters", dir_ + "/my tools/ed $(x); `y` 'z'"},
      {"relative, from the current directory", "editor-here"},
      {"relative with a directory part", "sub dir/../sub dir/ed"},
      {"leading dash", "-editor"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Relative names are placed under dir_ but started exactly as written, which works because
    // SetUp made dir_ the current directory.
    PlaceEditor(row.program[0] == '/' ? row.program : dir_ + "/" + row.program);
    ExpectStarted(row.program, "/tmp/file.txt");
  }
}

// ExpectStarted also requires argv[0] to be the link's own path, not the target it resolves to.
TEST_F(LaunchProgramTest, SymbolicLinkToAnEditorIsStarted) {
  const std::string editor = PlaceEditor(dir_ + "/bin/editor");
  fs::create_symlink(editor, dir_ + "/link-to-editor");
  ExpectStarted(dir_ + "/link-to-editor", "/tmp/file.txt");
}

TEST_F(LaunchProgramTest, NoExecutableFileStartsNothing) {
  const std::string onPath = dir_ + "/on-path";
  PlaceEditor(onPath + "/qf-editor-on-path");
  // getenv's text may change with setenv, so the old value is copied first.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (onPath + ":" + oldPath).c_str(), 1);

  PlaceEditor(dir_ + "/not-executable", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir_ + "/a-directory");
  // Directory and FIFO both carry execute permission, so a check of permission bits alone would
  // accept them; the file type has to count as well.
  fs::permissions(dir_ + "/a-directory", fs::perms::owner_all);
  ASSERT_EQ(mkfifo((dir_ + "/a-fifo").c_str(), 0755), 0);
  fs::create_symlink(dir_ + "/no-such-target", dir_ + "/dangling-link");

  struct Case {
    const char* name;
    std::string program;
  };
  // In the last row the text before the NUL names a real executable, so a path cut at the NUL
  // would start it. The row before it names a working editor that a PATH search would find.
  const Case cases[] = {
      {"empty", ""},
      {"missing", dir_ + "/no-such-editor"},
      {"not executable", dir_ + "/not-executable"},
      {"a directory", dir_ + "/a-directory"},
      {"a FIFO", dir_ + "/a-fifo"},
      {"a dangling link", dir_ + "/dangling-link"},
      {"found only along PATH", "qf-editor-on-path"},
      {"holds a NUL byte", std::string(QUILLFEN_FAKE_EDITOR) + std::string(1, '\0') + "x"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LaunchProgram(row.program, "/tmp/file.txt"), LaunchResult::NotExecutable);
  }
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(NoChildOfOurs());
  EXPECT_FALSE(fs::exists(log_)) << "something was started";
}

TEST_F(LaunchProgramTest, ArgumentWithANulByteStartsNothing) {
  const std::string editor = PlaceEditor(dir_ + "/bin/editor");
  // The length 8 is spelled out because a string built from the literal alone would stop at the
  // NUL, after "/tmp/a". The program itself is fine here, hence Failed and not NotExecutable.
  EXPECT_EQ(LaunchProgram(editor, std::string("/tmp/a\0b", 8)), LaunchResult::Failed);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(LaunchProgramTest, ReturnsWhileTheEditorStillRunsAndLeavesNoZombie) {
  const std::string editor = PlaceEditor(dir_ + "/bin/editor");
  const std::string release = dir_ + "/release";
  setenv("QUILLFEN_FAKE_EDITOR_HOLD", release.c_str(), 1);
  ASSERT_EQ(LaunchProgram(editor, "/tmp/file.txt"), LaunchResult::Started);
  Record record;
  ASSERT_TRUE(ReadRecord(log_, record));
  // The editor is still running, yet it is no child of ours: nothing waits for it here,
  // and nothing of ours will be left as a zombie when it ends.
  EXPECT_EQ(kill(static_cast<pid_t>(record.Pid), 0), 0) << "the editor was waited for";
  EXPECT_TRUE(NoChildOfOurs());
  // Creating the file is the signal to leave; the temporary stream closes it at the end of the
  // statement. The fake editor removes it on its way out, which is what the loop below waits for.
  std::ofstream(release).put('x');
  // Let it go before the test ends: it holds the test's output open until it exits.
  for (int i = 0; i < 2000 && fs::exists(release); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The short questions to desktop tools: what the program printed, or nothing when it
// failed, was not there, said too much or did not end in time. Never a zombie left.
TEST(ReadProgramOutput, GivesTheOutputOnlyOfAProgramThatEndedWell) {
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    int timeoutMs;
    // nullopt means no usable answer, while "" is a success that printed nothing; the rows depend
    // on the two staying distinct.
    std::optional<std::string> expected;
  };
  // In the arguments row "x" becomes the shell's $0, so "$@" holds "a b", "*" and "", and printf
  // repeats its format for each, giving "a b|*||". The last row closes its output at once yet must
  // still time out: end of output is not the end of the program.
  const Row rows[] = {
      {"its output", {"/bin/sh", "-c", "printf 'quillfen.desktop\\n'"}, 5000, "quillfen.desktop\n"},
      {"no output at all", {"/bin/true"}, 5000, ""},
      {"arguments reach it unchanged",
       {"/bin/sh", "-c", "printf '%s|' \"$@\"", "x", "a b", "*", ""},
       5000,
       "a b|*||"},
      {"standard input is empty", {"/bin/sh", "-c", "cat"}, 5000, ""},
      {"a status other than 0", {"/bin/sh", "-c", "echo partial; exit 3"}, 5000, std::nullopt},
      {"no such program", {"/nonexistent/xdg-mime"}, 5000, std::nullopt},
      {"a relative name is no PATH search", {"sh", "-c", "echo x"}, 5000, std::nullopt},
      {"more than it may say", {"/bin/sh", "-c", "head -c 70000 /dev/zero"}, 5000, std::nullopt},
      {"too slow", {"/bin/sh", "-c", "sleep 20"}, 300, std::nullopt},
      {"closes its output but goes on", {"/bin/sh", "-c", "exec >&-; sleep 20"}, 300, std::nullopt},
  };
  for (const Row& row : rows) {
    // A slow program is killed at its time: waited for to its end, it would answer "".
    EXPECT_EQ(ReadProgramOutput(row.argv, row.timeoutMs), row.expected) << row.name;
    EXPECT_TRUE(NoChildOfOurs()) << row.name;
  }
}

}  // namespace
}  // namespace quillfen
