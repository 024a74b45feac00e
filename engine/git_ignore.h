// What git ignores in the working copy a run starts in, for RunRequest::RespectGitignore
// (internal to the engine).
//
// git's own rules decide, through libgit2: the .gitignore files of every level,
// .git/info/exclude and core.excludesFile (the global excludes file). A path is passed
// over as `git status --ignored` counts it: ignored by those rules and not tracked (a
// file in the index is never ignored, whatever the rules say, and a folder that holds
// tracked files is entered, its untracked files then asked one by one).
//
// Threads. A GitWorkingCopy is found once per run and shared by its threads. libgit2
// objects are not to be shared between threads, so each thread asks through a
// GitIgnoreCheck of its own, which opens the repository for itself; the working copy's
// own repository and index are the loader's (below), and what it learns is only read
// once it is published.
//
// The index. Which paths it tracks is read by the engine's own reader
// (engine/git_index_paths.h), and by libgit2 only where that reader does not know the
// index's form: libgit2 checks the whole file and takes about ten times as long.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_safety.h"
#include "engine/fs/failure.h"
#include "engine/git_index_paths.h"

struct git_repository;
struct git_index;

namespace quillfen {

class RunContext;

class GitWorkingCopy {
 public:
  // The working copy `startDirectory` (ending with '/') lies in. Everything is looked up
  // on a thread of its own, beside the walk: starting libgit2 (which reads the system's
  // certificates), finding the repository, and reading the index, which on a large tree
  // the walk need not wait for. Outside a working copy (or when its repository cannot be
  // opened) nothing is passed over.
  static std::shared_ptr<const GitWorkingCopy> Find(const std::string& startDirectory);
  GitWorkingCopy() = default;
  ~GitWorkingCopy();  // waits for the loader
  GitWorkingCopy(const GitWorkingCopy&) = delete;
  GitWorkingCopy& operator=(const GitWorkingCopy&) = delete;

  // Waits until the repository is found: whether the start lies in a working copy.
  bool WaitForTop() const QF_EXCLUDES(lock_);
  // Once WaitForTop() is true: the working copy's top folder, ending with '/', and where
  // the start directory lies below it ("" or "drivers/net/").
  const std::string& Top() const { return top_; }
  const std::string& StartBelowTop() const { return startBelowTop_; }

  // Whether the index has been read; once true, it stays so.
  bool IndexRead() const { return stage_.load(std::memory_order_acquire) >= Stage::Indexed; }
  // Waits until it has.
  void WaitForIndex() const QF_EXCLUDES(lock_);
  // Only once IndexRead(). A path relative to Top(), a folder's with its final '/'. An
  // index that could not be read tracks nothing.
  bool Tracked(std::string_view path) const;
  bool HoldsTracked(std::string_view folder) const;

  // What a person should hear of: a repository that is there but could not be opened
  // (one another user owns, as git refuses it too), or an index that could not be read
  // (git refuses to list a corrupt one). Given once a run, to the first caller that asks
  // after the stage that tells it; false otherwise.
  struct Problem {
    std::string Path;  // the start directory, or the index file
    Failure What;
  };
  bool TakeProblem(Problem& into) const;

 private:
  // In this order; Outside straight from Looking, and last.
  enum class Stage { Looking, Found, Indexed, Outside };

  void Load();
  bool Open();
  void ReadIndex();
  void Reach(Stage stage) QF_EXCLUDES(lock_);
  void WaitPast(Stage stage) const QF_EXCLUDES(lock_);

  // The loader's until the stage that publishes them (with release), then only read.
  std::string start_;          // the start directory, for the loader
  std::string top_;            // from Found on
  std::string startBelowTop_;  // from Found on
  git_repository* repository_ = nullptr;
  // From Indexed on: the paths of the index entries, sorted bytewise; they point into
  // indexPaths_ or, when libgit2 read the index, into index_, which live as long.
  GitIndexPaths indexPaths_;
  git_index* index_ = nullptr;
  std::vector<std::string_view> tracked_;
  Problem problem_;  // published with Outside or Indexed
  mutable std::atomic<bool> problemTaken_{false};
  std::atomic<Stage> stage_{Stage::Looking};
  // lock_ guards the copy of the stage that the waits wait on; the loader sets it and
  // notifies `reached_` at each stage.
  mutable Mutex lock_;
  mutable std::condition_variable reached_;
  Stage stageUnderLock_ QF_GUARDED_BY(lock_) = Stage::Looking;
  std::thread loader_;
};

// One thread's questions to the working copy.
class GitIgnoreCheck {
 public:
  // `report`, when given, hears of the working copy's problem (GitWorkingCopy::Problem)
  // as a failure of the run.
  explicit GitIgnoreCheck(std::shared_ptr<const GitWorkingCopy> copy, RunContext* report = nullptr);
  ~GitIgnoreCheck();
  GitIgnoreCheck(const GitIgnoreCheck&) = delete;
  GitIgnoreCheck& operator=(const GitIgnoreCheck&) = delete;

  // Whether the entry `name` of the directory `directoryPath` (a path the walk names,
  // beginning with the run's start directory `startDirectory` and ending with '/') is
  // passed over. A path whose question libgit2 cannot answer (and that is not tracked)
  // is passed over and reported to `report` as a failure.
  bool Ignored(const std::string& startDirectory, const std::string& directoryPath,
               const char* name, bool folder);

 private:
  void ReportProblem();
  bool TrackedHere(bool folder);
  enum class Rules { NotIgnored, Ignored, Unknown };
  Rules RulesIgnore(bool folder);
  bool PassedOver(Rules rules, const std::string& directoryPath, const char* name, bool folder);

  std::shared_ptr<const GitWorkingCopy> copy_;
  RunContext* report_;
  git_repository* repository_ = nullptr;
  std::string rulesFailure_;  // libgit2's text of the last question it could not answer
  std::string path_;          // scratch: the entry's path below the top
};

}  // namespace quillfen
