// The directory walk and the file rewrite.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "engine/run_request.h"
#include "engine/run_sink.h"

namespace quillfen {

inline constexpr std::size_t kDefaultBlockSize = 256 * 1024;

// An open listing of one directory, standing on one entry at a time. Entries come in
// the order the file system gives, "." and ".." included where it lists them.
class DirectorySearch {
 public:
  enum class EntryKind { File, Directory, Other };  // Other: links, FIFOs, sockets, devices

  DirectorySearch();
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Opens `path` and stands on its first entry; false when it cannot be listed.
  bool Open(const std::string& path);
  // Opens the subdirectory `name` of `parent` without following a link.
  bool OpenAt(const DirectorySearch& parent, const char* name);

  const char* Name() const;  // the current entry's name
  EntryKind Kind() const;
  bool Next();               // false at the end of the listing
  int Fd() const;            // the open directory, for opening entries relative to it

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What one run shares between its steps. The caller owns `Running` (it sets it before
// the walk; the Stop command, a signal or closing the window clears it) and the sink.
struct RunContext {
  RunContext(const std::atomic<bool>& running, RunSink& sink);
  ~RunContext();

  const std::atomic<bool>& Running;
  RunSink& Sink;
  std::size_t BlockSize = kDefaultBlockSize;  // bytes per read; small values in tests
  RunProgress Progress;

  struct State;  // the reusable buffer and what the run has written so far
  std::unique_ptr<State> Internal;
};

// Walks the directory `search` stands in, depth first in listing order, beginning with
// the current entry. Returns at the end of the listing, or at the next entry after
// `Running` was found cleared (the file in progress is finished first).
void ScanDirectory(const RunRequest& request, const std::string& directoryPath,
                   DirectorySearch& search, RunContext& context);

// Searches one file, and unless only finding, replaces every occurrence through a work
// file that then takes the file's place. Lists the file when it held the find text;
// reports it as failed, leaving it exactly as it was, when any step fails.
void RewriteFile(const RunRequest& request, const std::string& directoryPath,
                 const DirectorySearch& directory, const char* name, RunContext& context);

}  // namespace quillfen
