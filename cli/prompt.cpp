#include "cli/prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/output.h"
#include "cli/signals.h"
#include "frontend/texts.h"
#include "frontend/translation.h"

namespace quillfen {
namespace {

// Owns the descriptor, so each return from Ask closes it; copying is deleted because two owners
// would close it twice.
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
  // By the device: the terminal is opened as /dev/tty, whose name is not its own.
  struct stat one, other;
  return fstat(fd, &one) == 0 && fstat(terminalFd, &other) == 0 && S_ISCHR(one.st_mode) &&
         S_ISCHR(other.st_mode) && one.st_rdev == other.st_rdev;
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

bool HasTerminal() {
  return Terminal().IsOpen();
}

char AskLetter(const std::string& shown, const char* letters, const std::atomic<bool>& running) {
  Terminal terminal;
  if (!terminal.IsOpen()) return '\0';
  WriteAll(terminal.Fd(), shown);
  std::string answer;
  for (;;) {
    if (!running.load()) return '\x03';
    pollfd wait{terminal.Fd(), POLLIN, 0};
    const int ready = poll(&wait, 1, 200);
    if (ready < 0 && errno != EINTR) return '\0';
    if (ready <= 0) continue;
    char c;
    const ssize_t got = read(terminal.Fd(), &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return '\0';
    if (c == '\n') break;
    answer += c;
  }
  const std::size_t start = answer.find_first_not_of(" \t");
  if (start == std::string::npos) return '?';
  char letter = answer[start];
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  const std::size_t end = answer.find_last_not_of(" \t\r");
  if (end != start || std::strchr(letters, letter) == nullptr) return '?';
  return letter;
}

Confirmation Ask(const std::string& text, const std::atomic<bool>& running) {
  Terminal terminal;
  if (!terminal.IsOpen()) return Confirmation::NoTerminal;

  // The question holds the user's texts (FIND, REPLACE, a directory): on a terminal their
  // control bytes are shown escaped, as paths are, never obeyed.
  const std::string question = text + Tr(" [y/N] ");
  const std::string shown = TerminalSafe(question);
  WriteAll(STDERR_FILENO, isatty(STDERR_FILENO) ? shown : question);
  if (!SameTerminal(STDERR_FILENO, terminal.Fd())) WriteAll(terminal.Fd(), shown);

  // The stop signals land on a thread of their own, which makes StopSignalFd readable:
  // waiting on it too, a Ctrl-C ends the wait at once.
  std::string answer;
  for (;;) {
    if (!running.load()) return Confirmation::Stopped;
    pollfd wait[2] = {{terminal.Fd(), POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    const int ready = poll(wait, 2, 200);
    if (ready < 0 && errno != EINTR) return Confirmation::No;
    if (ready <= 0 || (wait[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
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
