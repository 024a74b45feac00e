// A child process on a pseudo-terminal of its own, for the tests of what a program does
// on a terminal: what it shows there, and the keys typed in answer.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"

namespace quillfen::test_support {

// A program (args[0], its path) with a pseudo-terminal as its controlling terminal and
// standard input.
// Standard output and error go to pipes unless `errorOnTerminal` or `outputOnTerminal`
// leaves them on the terminal.
class TerminalChild {
 public:
  TerminalChild(std::vector<std::string> args, bool errorOnTerminal = false,
                bool outputOnTerminal = false) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (!outputOnTerminal) dup2(outPipe[1], 1);
      if (!errorOnTerminal) dup2(errPipe[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
  }
  bool Started() const { return pid_ > 0; }

  ~TerminalChild() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(out_);
    close(err_);
  }

  // Reads what the terminal shows until it holds `text` or a few seconds passed.
  bool WaitForScreen(const std::string& text) { return WaitForScreen(text, 1); }

  // The same until the terminal shows `text` `count` times.
  bool WaitForScreen(const std::string& text, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Count(text) < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd wait{master_, POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return Count(text) >= count;
      screen_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // How many times the terminal has shown `text` so far.
  std::size_t Count(const std::string& text) const {
    std::size_t count = 0;
    for (std::size_t at = screen_.find(text); at != std::string::npos;
         at = screen_.find(text, at + text.size())) {
      ++count;
    }
    return count;
  }

  // False when the keys could not all be typed.
  bool Type(const std::string& keys) {
    return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  ChildResult Finish() {
    ChildResult result;
    // The terminal must keep being read, or a child writing to it could block.
    std::thread reader([this] { WaitForScreen(std::string(1, '\x01')); });
    char buffer[4096];
    ssize_t got;
    while ((got = read(out_, buffer, sizeof buffer)) > 0) result.Out.append(buffer, got);
    while ((got = read(err_, buffer, sizeof buffer)) > 0) result.Err.append(buffer, got);
    int status = status_;
    if (!ended_) waitpid(pid_, &status, 0);
    done_ = true;
    reader.join();
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
  }

  const std::string& Screen() const { return screen_; }
  pid_t Pid() const { return pid_; }
  // What the program wrote to the terminal that nobody has read yet.
  std::size_t Unread() const {
    int count = 0;
    return ioctl(master_, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
  }

  // Whether the program ended within `seconds`, the terminal left unread meanwhile.
  bool EndsWithin(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool done_ = false;
  bool ended_ = false;
  int status_ = 0;
  std::string screen_;
};

}  // namespace quillfen::test_support
