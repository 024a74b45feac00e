// The confirmation on a terminal, and the progress line, in a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_harness.h"

namespace quillfen::testing {
namespace {

// quillfen-cli with a pseudo-terminal as its controlling terminal and standard input.
// Standard output and error go to pipes unless `errorOnTerminal`, which leaves standard
// error on the terminal.
class TerminalRun {
 public:
  TerminalRun(std::vector<std::string> args, bool errorOnTerminal = false) {
    int outPipe[2];
    int errPipe[2];
    EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    args.insert(args.begin(), QUILLFEN_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      dup2(outPipe[1], 1);
      if (!errorOnTerminal) dup2(errPipe[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
  }
  ~TerminalRun() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(out_);
    close(err_);
  }

  // Reads what the terminal shows until it holds `text` or a few seconds passed.
  bool WaitForScreen(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd wait{master_, POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return screen_.find(text) != std::string::npos;
      screen_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  void Type(const std::string& keys) {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  CliResult Finish() {
    CliResult result;
    // The terminal must keep being read, or a child writing to it could block.
    std::thread reader([this] { WaitForScreen(std::string(1, '\x01')); });
    char buffer[4096];
    ssize_t got;
    while ((got = read(out_, buffer, sizeof buffer)) > 0) result.Out.append(buffer, got);
    while ((got = read(err_, buffer, sizeof buffer)) > 0) result.Err.append(buffer, got);
    int status = 0;
    waitpid(pid_, &status, 0);
    done_ = true;
    reader.join();
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
  }

  const std::string& Screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool done_ = false;
  std::string screen_;
};

struct AnswerCase {
  const char* Name;
  const char* Replace;
  const char* Keys;
  const char* Question;
  int Status;
  const char* Content;  // of a.txt afterwards
};

const AnswerCase kAnswers[] = {
    {"y replaces", "bye", "y\n", "Ready to replace hello with bye ? [y/N] ", 0, "bye world"},
    {"yes in capitals replaces", "bye", "YES\n", "Ready to replace hello with bye ? [y/N] ", 0,
     "bye world"},
    {"n changes nothing", "bye", "n\n", "Ready to replace hello with bye ? [y/N] ", 2,
     "hello world"},
    {"a bare Enter means no", "bye", "\n", "Ready to replace hello with bye ? [y/N] ", 2,
     "hello world"},
    {"an empty replace text is shown as <NULL>", "", "y\n",
     "Ready to replace hello with <NULL> ? [y/N] ", 0, " world"},
};

TEST(Terminal, TheConfirmationIsAskedAndItsAnswerObeyed) {
  for (const AnswerCase& row : kAnswers) {
    SCOPED_TRACE(row.Name);
    TempTree tree;
    tree.Write("a.txt", "hello world");
    TerminalRun run({"-d", tree.Path(), "hello", row.Replace});
    // Standard error is a pipe here, so the question also goes to the terminal itself.
    ASSERT_TRUE(run.WaitForScreen(row.Question)) << run.Screen();
    EXPECT_EQ(tree.Read("a.txt"), "hello world") << "changed before the answer";
    run.Type(row.Keys);
    const CliResult result = run.Finish();
    EXPECT_EQ(result.Status, row.Status) << result.Err;
    EXPECT_EQ(result.Err.rfind(row.Question, 0), 0u) << result.Err;
    EXPECT_EQ(tree.Read("a.txt"), row.Content);
    EXPECT_EQ(result.Out, row.Status == 0 ? tree.Path() + "/a.txt\n" : "");
  }
}

TEST(Terminal, CtrlCAtTheQuestionChangesNothing) {
  TempTree tree;
  tree.Write("a.txt", "hello world");
  TerminalRun run({"-d", tree.Path(), "hello", "bye"});
  ASSERT_TRUE(run.WaitForScreen("[y/N] "));
  run.Type("\x03");  // the terminal turns it into SIGINT
  const CliResult result = run.Finish();
  EXPECT_EQ(result.Status, 130);
  EXPECT_EQ(tree.Read("a.txt"), "hello world");
}

TEST(Terminal, OnlyFindingAndYesNeverAsk) {
  for (const char* option : {"-o", "-y"}) {
    SCOPED_TRACE(option);
    TempTree tree;
    tree.Write("a.txt", "hello world");
    std::vector<std::string> args = {option, "-q", "-d", tree.Path(), "hello"};
    if (std::string(option) == "-y") args.push_back("bye");
    TerminalRun run(args);
    const CliResult result = run.Finish();  // no key is ever typed
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Out, tree.Path() + "/a.txt\n");
    EXPECT_EQ(run.Screen().find("Ready"), std::string::npos);
  }
}

TEST(Terminal, TheProgressLineShowsOnlyOnATerminalAndIsErasedAtTheEnd) {
  TempTree tree;
  tree.Write("a.txt", "hello world");
  tree.Write("b.txt", "nothing");
  TerminalRun run({"-o", "-d", tree.Path(), "hello"}, /*errorOnTerminal=*/true);
  ASSERT_TRUE(run.WaitForScreen(" read.\r\n"));  // the summary, the last line
  const std::string& screen = run.Screen();
  const std::size_t progress = screen.find("files searched, ");
  ASSERT_NE(progress, std::string::npos) << screen;
  const std::size_t summary = screen.find("quillfen-cli: 1 file with hits, 2 searched");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_LT(progress, summary);
  EXPECT_EQ(screen.substr(summary - 4, 4), "\r\033[K") << "the line was not erased";
  run.Finish();

  // The same run with standard error in a pipe has no progress line.
  const CliResult piped = RunCli({{"-o", "-d", tree.Path(), "hello"}, ""});
  EXPECT_EQ(piped.Err.find("files searched"), std::string::npos) << piped.Err;
}

}  // namespace
}  // namespace quillfen::testing
