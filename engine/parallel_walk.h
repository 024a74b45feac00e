// The parallel walk: the caller's thread walks the top directory and worker threads
// take the directories below it and the files handed on, from one pool of work; and the
// descriptor budget that bounds how many jobs a run takes (internal to the engine).
#pragma once

#include <atomic>
#include <optional>

#include "engine/directory_listing.h"
#include "engine/run.h"
#include "engine/run_request.h"
#include "engine/run_sink.h"

namespace quillfen {

// Fewer jobs when the descriptors would not go round: jobs that cannot open their files
// would only fail them, while fewer jobs (one walks by closing and reopening listings)
// process them all. `jobs` itself when the limit is unbounded, at least 1.
unsigned JobsTheDescriptorsAllow(unsigned jobs);

// PerformRun with `jobs` (at least 2) threads, this one among them (see PerformRun for
// what it promises); nothing, and nothing started, when not even one worker's context
// fits in memory: the caller then runs on its thread alone.
std::optional<RunProgress> WalkInParallel(const RunRequest& request, DirectoryListing& top,
                                          const std::atomic<bool>& running, RunSink& sink,
                                          const RunOptions& run, unsigned jobs);

}  // namespace quillfen
