// The one entry point of a run, for every front end: the walk over the starting
// directory, on the caller's thread alone or with several files processed at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/directory_listing.h"
#include "engine/run_context.h"
#include "engine/run_request.h"
#include "engine/run_sink.h"

namespace quillfen {
class OriginalKeeper;
}

namespace quillfen {

// The processors this process may run on (its CPU affinity), at least 1.
unsigned ProcessorCount();

// The jobs of a run that names none: one per processor, at most kMostDefaultJobs. Every
// open and close of a process takes the one lock of its descriptor table; past about
// eight threads that do little else, they queue on it, and more threads finish later.
inline constexpr unsigned kMostDefaultJobs = 8;
unsigned DefaultJobs();

// Raises this process's soft limit of open descriptors to its hard limit. PerformRun
// does so at its start.
void RaiseDescriptorLimit();

struct RunOptions {
  unsigned Jobs = 1;                          // files processed at once; 0: DefaultJobs()
  std::size_t BlockSize = kDefaultBlockSize;  // as RunContext::BlockSize
  SharedProgress* Progress = nullptr;         // kept up to date during the run when given
  // Rewritten files are made durable in batches, on a helper thread, and listed once
  // their batch is; false: each file is flushed, renamed and listed on its own.
  bool GroupCommit = true;
  // False: work files are named from the start, as on file systems without O_TMPFILE.
  bool AnonymousWorkFiles = true;
  // The run's undo journal: keeps the original of every file the run changes
  // (engine/commit.h); none when null.
  OriginalKeeper* Journal = nullptr;
};

// Walks `top`, the listing of `request.StartDirectory` standing on its first entry (the
// front end opens it first, so that it can refuse a directory it cannot list before
// anything starts), with `options.Jobs` files searched and rewritten at once, and
// returns the run's totals.
//
// With one job this is ScanDirectory on the caller's thread: the same order, the same
// calls (the window's run, whose sink pumps its events). With more, the caller's thread
// walks and worker threads rewrite; every promise of RewriteFile holds for each file, no
// file is processed twice, and only the order in which files are listed differs. The
// sink's methods are called from several threads, never two at once. Once `running` is
// found cleared no further file is started; the call returns after every file already
// started is finished and put in place.
//
// A starting directory on a pseudo file system (proc, sysfs, ...) is not walked: it is
// reported once, as a failure. The soft limit of open descriptors is raised to the hard
// one first, and a run takes fewer jobs than asked when the descriptors would not go
// round for them (one job when even two would not).
//
// Directories that cannot be opened or listed are reported as failures by their path
// with a final '/'; the walk goes on past them (see WalkDirectory).
//
// When replacing, rewritten files are committed in batches (engine/commit.h): a file is
// listed a little later than it was read (at most about 200 ms, at the next entry or
// block the walk reaches, or at the end), and always on a thread that walks, so a
// window's sink is still called on its own thread alone with one job.
RunProgress PerformRun(const RunRequest& request, DirectoryListing& top,
                       const std::atomic<bool>& running, RunSink& sink, const RunOptions& options);

}  // namespace quillfen
