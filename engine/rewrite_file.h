// The rewrite of one file.
#pragma once

#include <string>

#include "engine/directory_listing.h"
#include "engine/fs/failure.h"
#include "engine/run_context.h"
#include "engine/run_request.h"

namespace quillfen {

// Searches one file, and unless only finding, replaces every occurrence through a work
// file that then takes the file's place. Lists the file when it held the find text (once
// it is complete in its final place); reports it as failed, leaving it exactly as it
// was, when any step fails. Passes over, without a word, a name that is no longer a
// regular file (a link or a FIFO swapped in) and a file in the run's record. Calls the
// sink's Pump once per block read; never looks at `Running`. Running out of memory
// (std::bad_alloc, from the engine or from the sink) fails the file like any other step;
// nothing is thrown.
void RewriteFile(const RunRequest& request, const std::string& directoryPath,
                 const DirectoryListing& directory, const char* name, RunContext& context);
void RewriteFile(const RunRequest& request, const std::string& directoryPath, int directoryFd,
                 const char* name, RunContext& context);

// Counts a failure of `directoryPath` + `name` (a file, or a directory when `name` is "")
// and tells the sink, for a step that ran out of memory; a report that does not fit in
// memory either is left at the count. Never throws.
void ReportOutOfMemory(RunContext& context, const std::string& directoryPath, const char* name,
                       FailureKind kind);

}  // namespace quillfen
