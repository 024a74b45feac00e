// A replace run with a journal, in a process of its own, for the journal's tests that
// inject faults with strace or kill the run:
//
//   journal-driver ROOT FIND REPLACE PATH...
//   journal-driver --undo ROOT [--on-usr1 replace|append PATH]
//
// Starts a run journal under ROOT, replaces FIND by REPLACE in each PATH as the commit
// stage does (keep the original, record, make durable, rename), and prints
// "run\tID", then "changed\tPATH" and "failed\tPATH\tREASON" lines. Exits 0 after the
// run, 1 when the journal cannot be started, 2 on a usage error. With --undo, takes back
// the latest run under ROOT and prints "restored\tPATH" and "left\tPATH\tREASON" lines;
// with --on-usr1, a SIGUSR1 (which the tests have strace send at a chosen system call)
// makes the driver itself, as another program would, replace PATH by a file holding
// "other\n" or append "more\n" to it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fs/file_io.h"
#include "engine/journal/run_journal.h"
#include "engine/journal/undo.h"
#include "journal_commit.h"

namespace {

char g_target[4096];
char g_side[4096 + 4];
bool g_append = false;

// Only calls that are safe in a signal handler.
void ChangeTarget(int) {
  if (g_append) {
    const int fd = open(g_target, O_WRONLY | O_APPEND);
    if (fd >= 0 && write(fd, "more\n", 5) == 5) close(fd);
    return;
  }
  const int fd = open(g_side, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd >= 0 && write(fd, "other\n", 6) == 6 && close(fd) == 0) rename(g_side, g_target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--undo" && std::string(argv[3]) == "--on-usr1" &&
      std::strlen(argv[5]) < sizeof g_target) {
    g_append = std::string(argv[4]) == "append";
    std::strcpy(g_target, argv[5]);
    std::strcpy(g_side, argv[5]);
    std::strcat(g_side, ".x");
    signal(SIGUSR1, ChangeTarget);
    argc = 3;
  }
  if (argc == 3 && std::string(argv[1]) == "--undo") {
    const quillfen::UndoResult result = quillfen::UndoLatest(argv[2]);
    for (const std::string& path : result.Restored) std::printf("restored\t%s\n", path.c_str());
    for (const quillfen::LeftAloneFile& file : result.LeftAlone) {
      std::printf("left\t%s\t%s\n", file.Path.c_str(), file.Reason.c_str());
    }
    return 0;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: journal-driver ROOT FIND REPLACE PATH...\n");
    return 2;
  }
  quillfen::RunHeader header;
  header.StartedNs = quillfen::WallClockNs();
  header.StartDirectory = "/";
  header.FindText = argv[2];
  header.ReplaceText = argv[3];
  quillfen::Failure failure;
  auto journal = quillfen::RunJournal::Start(argv[1], header, failure);
  if (!journal) {
    std::printf("no journal\t%s\n", quillfen::FailureText(failure).c_str());
    return 1;
  }
  std::printf("run\t%s\n", journal->Id().c_str());
  std::fflush(stdout);
  const std::vector<std::string> paths(argv + 4, argv + argc);
  const quillfen::test::CommitOutcome outcome =
      quillfen::test::CommitRun(*journal, paths, argv[2], argv[3], 2);
  for (const std::string& path : outcome.Changed) std::printf("changed\t%s\n", path.c_str());
  for (const auto& [path, reason] : outcome.Failed) {
    std::printf("failed\t%s\t%s\n", path.c_str(), reason.c_str());
  }
  journal->Close();
  return 0;
}
