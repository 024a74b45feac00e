// Stands in for the editor: records how it was started into the file named by
// QUILLFEN_FAKE_EDITOR_LOG, then, when QUILLFEN_FAKE_EDITOR_HOLD names a file, stays
// alive until that file exists (at most 30 s), and removes it to say it is leaving.
//
// The record, written to a temporary name and renamed so that a reader never sees half:
//   pid <n>
//   cwd <length> <bytes>
//   fds <each open descriptor>
//   ignored <each ignored signal>
//   blocked <each blocked signal>
//   argc <n>
//   then per argument: <length>, a newline, the bytes, a newline
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  // Listed before anything of our own is opened; the listing's own descriptor is left out.
  std::string fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) == dirfd(dir)) continue;
      fds += ' ';
      fds += entry->d_name;
    }
    closedir(dir);
  }
  std::string ignored, blocked;
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int sig = 1; sig < SIGRTMIN; ++sig) {
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      ignored += ' ' + std::to_string(sig);
    }
    if (sigismember(&mask, sig) == 1) blocked += ' ' + std::to_string(sig);
  }
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';

  const char* log = std::getenv("QUILLFEN_FAKE_EDITOR_LOG");
  if (!log) return 2;
  std::string record = "pid " + std::to_string(getpid()) + "\n";
  record += "cwd " + std::to_string(std::string(cwd).size()) + " " + cwd + "\n";
  record += "fds" + fds + "\nignored" + ignored + "\nblocked" + blocked + "\n";
  record += "argc " + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    record += std::to_string(arg.size()) + "\n" + arg + "\n";
  }
  const std::string temporary = std::string(log) + ".part";
  FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return 3;
  std::fwrite(record.data(), 1, record.size(), out);
  if (std::fclose(out) != 0 || std::rename(temporary.c_str(), log) != 0) return 4;

  if (const char* hold = std::getenv("QUILLFEN_FAKE_EDITOR_HOLD")) {
    for (int i = 0; i < 3000 && access(hold, F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unlink(hold);
  }
  return 0;
}
