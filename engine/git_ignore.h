// What git ignores in the working copy a run starts in, for RunRequest::RespectGitignore
// (internal to the engine).
//
// git's own rules decide, through libgit2: the .gitignore files of every level,
// .git/info/exclude and core.excludesFile (the global excludes file). A path is passed
// over as `git status --ignored` counts it: ignored by those rules and not tracked (a
// file in the index is never ignored, whatever the rules say, and a folder that holds
// tracked files is entered, its untracked files then asked one by one).
//
// Threads. A GitWorkingCopy is found once per run and only read afterwards, by any
// thread. libgit2 objects are not to be shared between threads, so each thread asks
// through a GitIgnoreCheck of its own, which opens the repository for itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

struct git_repository;

namespace quillfen {

class GitWorkingCopy {
 public:
  // The working copy `startDirectory` (ending with '/') lies in, with its index read;
  // null outside a working copy (or when the repository cannot be read: then nothing is
  // passed over, as outside one).
  static std::shared_ptr<const GitWorkingCopy> Find(const std::string& startDirectory);

  // The working copy's top folder, ending with '/'.
  const std::string& Top() const { return top_; }
  // Where the start directory lies below Top(): "" or "drivers/net/".
  const std::string& StartBelowTop() const { return startBelowTop_; }
  // A path relative to Top(); a folder's without its final '/'.
  bool Tracked(std::string_view path) const { return tracked_.count(path) != 0; }
  bool HoldsTracked(std::string_view folder) const { return trackedFolders_.count(folder) != 0; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using PathSet = std::unordered_set<std::string, Hash, std::equal_to<>>;

  std::string top_;
  std::string startBelowTop_;
  PathSet tracked_;
  PathSet trackedFolders_;
};

// One thread's questions to the working copy.
class GitIgnoreCheck {
 public:
  explicit GitIgnoreCheck(std::shared_ptr<const GitWorkingCopy> copy);
  ~GitIgnoreCheck();
  GitIgnoreCheck(const GitIgnoreCheck&) = delete;
  GitIgnoreCheck& operator=(const GitIgnoreCheck&) = delete;

  // Whether the entry `name` of the directory `directoryPath` (a path the walk names,
  // beginning with the run's start directory `startDirectory` and ending with '/') is
  // passed over. A question libgit2 cannot answer passes nothing over.
  bool Ignored(const std::string& startDirectory, const std::string& directoryPath,
               const char* name, bool folder);

 private:
  std::shared_ptr<const GitWorkingCopy> copy_;
  git_repository* repository_ = nullptr;
  bool openFailed_ = false;  // asked once: each path is then taken as not ignored
  std::string path_;  // scratch: the entry's path below the top
};

}  // namespace quillfen
