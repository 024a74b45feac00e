// The directory walk with several files processed at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/run_request.h"
#include "engine/run_sink.h"
#include "engine/scan.h"

namespace quillfen {

// The totals of a run as it goes, readable from any thread (for a progress line). Each
// count only grows; they are updated one after another, so a reader may see one file's
// bytes before its count.
struct SharedProgress {
  std::atomic<std::uint64_t> EntriesSeen{0};
  std::atomic<std::uint64_t> FilesSearched{0};
  std::atomic<std::uint64_t> FilesListed{0};
  std::atomic<std::uint64_t> FilesFailed{0};
  std::atomic<std::uint64_t> BytesRead{0};

  RunProgress Snapshot() const;
};

// The processors this process may run on (its CPU affinity), at least 1.
unsigned ProcessorCount();

struct ParallelRun {
  unsigned Jobs = 1;                          // files processed at once; 0: ProcessorCount()
  std::size_t BlockSize = kDefaultBlockSize;  // as RunContext::BlockSize
  SharedProgress* Progress = nullptr;         // kept up to date during the run when given
};

// Walks the directory `search` stands in like ScanDirectory, with `run.Jobs` files
// searched and rewritten at once, and returns the run's totals.
//
// With one job this is ScanDirectory on the caller's thread: the same order, the same
// calls. With more, the caller's thread walks and worker threads rewrite; every promise
// of RewriteFile holds for each file, no file is processed twice, and only the order in
// which files are listed differs. The sink's methods are called from several threads,
// never two at once. Once `running` is found cleared no further file is started; the
// call returns after every file already started is finished and put in place.
RunProgress ParallelScanDirectory(const RunRequest& request, const std::string& directoryPath,
                                  DirectorySearch& search, const std::atomic<bool>& running,
                                  RunSink& sink, const ParallelRun& run);

}  // namespace quillfen
