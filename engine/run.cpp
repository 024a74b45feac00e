/*
 * Takes a run from the caller's request to its totals, choosing between a walk on the calling
 * thread and one spread over several. PerformRun wraps the choice so that running out of memory
 * becomes a counted failure. Beneath it, the descriptor limit is raised, the job count settled and
 * a pseudo file system turned away, in that order, before any walking. The single-thread path also
 * serves as the fallback when the parallel walk yields no totals.
 */
#include "engine/run.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "base/thread_safety.h"
#include "engine/commit.h"
#include "engine/directory_rules.h"
#include "engine/parallel_walk.h"
#include "engine/rewrite_file.h"
#include "engine/run_thread.h"
#include "engine/walk.h"

namespace quillfen {
namespace {

constexpr FailureKind kRunOutOfMemory = FailureKind::RunOutOfMemory;

RunProgress ScanOnThisThread(const RunRequest& request, const std::string& directoryPath,
                             DirectoryListing& search, const std::atomic<bool>& running,
                             RunSink& target, const RunOptions& run) {
  Mutex targetLock;
  ThreadSink sink(target, targetLock, run.Progress);
  RunContext context(running, sink);
  // May be null, hence the test before its counts are read. The context and the sink get only the
  // raw pointer; ownership stays here.
  const std::unique_ptr<CommitStage> stage = MakeStage(request, run, true);
  Configure(context, request, run, stage.get(), 0, 1);
  sink.Attach(context);
  sink.Attach(stage.get());
  try {
    ScanDirectory(request, directoryPath, search, context);
  } catch (const std::bad_alloc&) {
    // Out of memory in the walk (each file's own failures are caught by RewriteFile):
    // the run ends here, every file it started finished, and says where.
    const std::string& where = sink.LastDirectory().empty() ? directoryPath : sink.LastDirectory();
    ReportOutOfMemory(context, where, "", kRunOutOfMemory);
  }
  // Stands outside the try, so a walk cut short by lack of memory still finishes its stage. The
  // stage's counts are read only after this.
  sink.FinishStage();
  sink.Publish();
  RunProgress totals = context.Progress;
  // The stage keeps its own counts, so they are added: 5 files listed by the context and 3 by the
  // stage give 8.
  if (stage) {
    totals.FilesListed += stage->Listed();
    totals.FilesFailed += stage->Failed();
    totals.BinaryChanged += stage->BinaryListed();
  }
  return totals;
}

}  // namespace

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Reached when the affinity call fails or yields no processor. hardware_concurrency may itself
  // return 0 for unknown, hence the floor of 1.
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

// With 4 processors this gives 4, with 32 it gives 8.
unsigned DefaultJobs() { return std::min(ProcessorCount(), kMostDefaultJobs); }

void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

RunProgress RunWithThreads(const RunRequest& request, DirectoryListing& search,
                           const std::atomic<bool>& running, RunSink& sink, const RunOptions& run) {
  const std::string& directoryPath = request.StartDirectory;
  // Deep trees and many jobs need descriptors; what still runs short is reported.
  RaiseDescriptorLimit();
  // Must follow the raise above, so that the job count is judged against the new limit.
  const unsigned jobs = JobsTheDescriptorsAllow(run.Jobs == 0 ? DefaultJobs() : run.Jobs);
  if (const char* type = PseudoFileSystemOf(search.Fd())) {
    // Its files are the kernel's state: some block a read forever (/proc/kmsg).
    sink.FileFailed(directoryPath, Failure(FailureKind::PseudoFileSystem, 0, type));
    RunProgress totals;
    totals.FilesFailed = 1;
    // No walk will run to update the shared progress, so the failure is added by hand.
    if (run.Progress != nullptr) run.Progress->FilesFailed.fetch_add(1);
    return totals;
  }
  if (jobs <= 1) return ScanOnThisThread(request, directoryPath, search, running, sink, run);

  if (std::optional<RunProgress> totals =
          WalkInParallel(request, search, running, sink, run, jobs)) {
    return *totals;
  }
  return ScanOnThisThread(request, directoryPath, search, running, sink, run);
}

}  // namespace

RunProgress PerformRun(const RunRequest& request, DirectoryListing& search,
                       const std::atomic<bool>& running, RunSink& sink, const RunOptions& run) {
  try {
    return RunWithThreads(request, search, running, sink, run);
  } catch (const std::bad_alloc&) {
    // Not even a thread's context fitted: nothing was started, and the run says so.
    RunProgress totals;
    // Counted before the sink is called, so a throw there loses only the message.
    totals.FilesFailed = 1;
    try {
      sink.FileFailed(request.StartDirectory, Failure(kRunOutOfMemory));
    } catch (const std::bad_alloc&) {
    }
    return totals;
  }
}

}  // namespace quillfen
