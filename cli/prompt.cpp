#include "cli/prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/output.h"
#include "frontend/texts.h"
#include "frontend/translation.h"

namespace quillfen {
namespace {

class Terminal {
 public:
  Terminal() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Terminal() {
    if (fd_ >= 0) close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

bool SameTerminal(int fd, int terminalFd) {
  if (!isatty(fd)) return false;
  char name[256];
  char terminalName[256];
  return ttyname_r(fd, name, sizeof name) == 0 &&
         ttyname_r(terminalFd, terminalName, sizeof terminalName) == 0 &&
         std::strcmp(name, terminalName) == 0;
}

bool IsYes(std::string answer) {
  while (!answer.empty() &&
         (answer.back() == ' ' || answer.back() == '\t' || answer.back() == '\r')) {
    answer.pop_back();
  }
  std::size_t start = answer.find_first_not_of(" \t");
  answer.erase(0, start == std::string::npos ? answer.size() : start);
  for (char& c : answer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The language's own answer counts as well as the English one.
  return answer == "y" || answer == "yes" || answer == Tr("y") || answer == Tr("yes");
}

}  // namespace

Confirmation AskToReplace(const std::string& findText, const std::string& replaceText,
                          const std::atomic<bool>& running) {
  return Ask(ConfirmationText(findText, replaceText, false), running);
}

Confirmation Ask(const std::string& text, const std::atomic<bool>& running) {
  Terminal terminal;
  if (!terminal.IsOpen()) return Confirmation::NoTerminal;

  const std::string question = text + Tr(" [y/N] ");
  WriteAll(STDERR_FILENO, question);
  if (!SameTerminal(STDERR_FILENO, terminal.Fd())) WriteAll(terminal.Fd(), question);

  // poll, unlike read, is never restarted after a signal: a Ctrl-C ends the wait at once.
  std::string answer;
  for (;;) {
    if (!running.load()) return Confirmation::Stopped;
    pollfd wait{terminal.Fd(), POLLIN, 0};
    const int ready = poll(&wait, 1, 200);
    if (ready < 0 && errno != EINTR) return Confirmation::No;
    if (ready <= 0) continue;
    char c;
    const ssize_t got = read(terminal.Fd(), &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return Confirmation::No;  // the end of the input answers no
    if (c == '\n') break;
    answer += c;
  }
  return IsYes(answer) ? Confirmation::Yes : Confirmation::No;
}

}  // namespace quillfen
