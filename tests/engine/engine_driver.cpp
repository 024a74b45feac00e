// A small front end over the engine for the tests that need a process of their own
// (fault injection under strace, the crash test) and for the timing scripts.
//
//   engine-driver [--find-only] [--no-recurse] [--filter PATTERN] [--block BYTES]
//                 [--quiet] [--jobs N] [--file NAME] [--named-work-files]
//                 [--per-file-commit] FIND REPLACE DIRECTORY
//
// With --jobs, the run goes through the parallel runner with N files at once.
// With --file, only the file NAME of DIRECTORY is processed, by RewriteFile alone (as a
// parallel runner's worker does), instead of a walk.
// --named-work-files: work files get their names at once, as where O_TMPFILE is refused.
// --per-file-commit: each file flushed, renamed and listed on its own, not in batches.
//
// Prints "listed\tPATH", "failed\tPATH\tREASON" and "removed\tPATH" (a work file left by an
// earlier run) lines, each written as it comes, then on standard error one
// line of counts. Exits 0 after a run, 1 when the directory cannot be listed, 2 on a
// usage error.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/rewrite_file.h"
#include "engine/run.h"

namespace {

class PrintingSink : public quillfen::RunSink {
 public:
  explicit PrintingSink(bool quiet) : quiet_(quiet) {}
  void FileListed(const std::string& path) override {
    if (!quiet_) std::printf("listed\t%s\n", path.c_str());
    std::fflush(stdout);
  }
  void FileFailed(const std::string& path, const std::string& reason) override {
    std::printf("failed\t%s\t%s\n", path.c_str(), reason.c_str());
    std::fflush(stdout);
  }
  void LeftoverRemoved(const std::string& path) override {
    std::printf("removed\t%s\n", path.c_str());
    std::fflush(stdout);
  }

 private:
  bool quiet_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: engine-driver [--find-only] [--no-recurse] [--filter PATTERN] "
               "[--block BYTES] [--quiet] [--jobs N] [--file NAME] [--named-work-files] "
               "[--per-file-commit] FIND REPLACE DIRECTORY\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quillfen::RunRequest request;
  std::size_t block = quillfen::kDefaultBlockSize;
  bool quiet = false;
  unsigned jobs = 1;
  const char* file = nullptr;
  bool named = false;
  bool perFile = false;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    const std::string option = argv[arg];
    if (option == "--find-only") {
      request.OnlyFinding = true;
    } else if (option == "--no-recurse") {
      request.NoRecurse = true;
    } else if (option == "--quiet") {
      quiet = true;
    } else if (option == "--named-work-files") {
      named = true;
    } else if (option == "--per-file-commit") {
      perFile = true;
    } else if (option == "--jobs" && arg + 1 < argc) {
      jobs = static_cast<unsigned>(std::strtoul(argv[++arg], nullptr, 10));
    } else if (option == "--filter" && arg + 1 < argc) {
      request.FileFilter = argv[++arg];
    } else if (option == "--file" && arg + 1 < argc) {
      file = argv[++arg];
    } else if (option == "--block" && arg + 1 < argc) {
      block = std::strtoul(argv[++arg], nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (argc - arg != 3 || argv[arg][0] == '\0' || block == 0) return Usage();
  request.FindText = argv[arg];
  request.ReplaceText = argv[arg + 1];
  request.StartDirectory = argv[arg + 2];
  if (request.StartDirectory.empty() || request.StartDirectory.back() != '/')
    request.StartDirectory += '/';

  quillfen::DirectoryListing search;
  if (!search.Open(request.StartDirectory)) {
    std::fprintf(stderr, "engine-driver: cannot list %s\n", request.StartDirectory.c_str());
    return 1;
  }
  std::atomic<bool> running{true};
  PrintingSink sink(quiet);
  quillfen::RunProgress p;
  if (file != nullptr) {
    quillfen::RunContext context(running, sink);
    context.BlockSize = block;
    context.AnonymousWorkFiles = !named;
    quillfen::RewriteFile(request, request.StartDirectory, search, file, context);
    p = context.Progress;
  } else {
    quillfen::RunOptions options;
    options.Jobs = jobs;
    options.BlockSize = block;
    options.AnonymousWorkFiles = !named;
    options.GroupCommit = !perFile;
    p = quillfen::PerformRun(request, search, running, sink, options);
  }
  std::fprintf(stderr, "entries %llu searched %llu listed %llu failed %llu bytes %llu\n",
               static_cast<unsigned long long>(p.EntriesSeen),
               static_cast<unsigned long long>(p.FilesSearched),
               static_cast<unsigned long long>(p.FilesListed),
               static_cast<unsigned long long>(p.FilesFailed),
               static_cast<unsigned long long>(p.BytesRead));
  return 0;
}
