#include "engine/git_ignore.h"

#include <git2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>

#include "engine/run_context.h"

namespace quillfen {
namespace {

// libgit2 keeps process-wide state (its allocator, the paths of the global and system
// configuration, its thread-local error slots) that git_libgit2_init sets up: once per
// process, from whichever thread asks first, and never shut down, since another run
// may follow.
void StartLibgit2() {
  static std::once_flag started;
  std::call_once(started, [] { git_libgit2_init(); });
}

// The real path of `path` with a final '/', or empty.
std::string RealFolder(const char* path) {
  char* real = realpath(path, nullptr);
  if (real == nullptr) return {};
  std::string result = real;
  std::free(real);
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

// libgit2's text of the last failure on this thread.
std::string Libgit2Text() {
  const git_error* error = git_error_last();
  return error != nullptr && error->message != nullptr ? error->message : "";
}

}  // namespace

std::shared_ptr<const GitWorkingCopy> GitWorkingCopy::Find(const std::string& startDirectory) {
  auto copy = std::make_shared<GitWorkingCopy>();
  copy->start_ = startDirectory;
  try {
    copy->loader_ = std::thread(&GitWorkingCopy::Load, copy.get());
  } catch (const std::system_error&) {
    copy->Load();  // no thread to be had: here, then
  }
  return copy;
}

GitWorkingCopy::~GitWorkingCopy() {
  if (loader_.joinable()) loader_.join();
  if (index_ != nullptr) git_index_free(index_);
  if (repository_ != nullptr) git_repository_free(repository_);
}

void GitWorkingCopy::Load() {
  if (!Open()) {
    Reach(Stage::Outside);
    return;
  }
  Reach(Stage::Found);
  try {
    ReadIndex();
  } catch (const std::bad_alloc&) {
    // Whoever waits for the index is let go, with nothing taken as tracked and the run
    // told why.
    std::vector<std::string_view>().swap(tracked_);
    indexPaths_ = GitIndexPaths{};
    problem_ = {std::string(git_repository_path(repository_)) + "index",
                Failure(FailureKind::GitIndexUnreadable, 0, FailureText(Failure::Of(ENOMEM)))};
  }
  Reach(Stage::Indexed);
}

bool GitWorkingCopy::Open() {
  StartLibgit2();
  // Searched upwards from the start, as git itself does; not across a mount point.
  if (const int error = git_repository_open_ext(&repository_, start_.c_str(), 0, nullptr);
      error != 0) {
    repository_ = nullptr;
    // Not found is outside a working copy. One that is there but is not opened (another
    // user's, which git refuses as well, and which libgit2 reports as not found) is a
    // working copy the run cannot honour.
    const std::string why = Libgit2Text();
    git_buf found = GIT_BUF_INIT;
    if (error != GIT_ENOTFOUND ||
        git_repository_discover(&found, start_.c_str(), 0, nullptr) == 0) {
      std::string where = found.ptr != nullptr ? std::string(found.ptr) + ": " : std::string();
      problem_ = {start_, Failure(FailureKind::GitRepositoryRefused, 0, where + why)};
    }
    git_buf_dispose(&found);
    return false;
  }
  const char* workdir =
      git_repository_is_bare(repository_) ? nullptr : git_repository_workdir(repository_);
  if (workdir == nullptr) return false;
  top_ = RealFolder(workdir);
  const std::string start = RealFolder(start_.c_str());
  if (top_.empty() || start.compare(0, top_.size(), top_) != 0) return false;
  startBelowTop_ = start.substr(top_.size());
  return true;
}

void GitWorkingCopy::ReadIndex() {
  // Where libgit2 itself reads it: the repository's folder (a linked worktree's own, for
  // a .git file that points to one), not GIT_INDEX_FILE, which the opening above does
  // not honour either.
  std::string file = git_repository_path(repository_);
  file += "index";
  switch (ReadGitIndexPaths(file, indexPaths_)) {
    case GitIndexRead::Read:
      tracked_ = std::move(indexPaths_.Paths);
      return;
    case GitIndexRead::Absent:
      return;  // a working copy nothing was added to yet
    case GitIndexRead::NotRead:
      // Not opened or not read through (no descriptor to be had, say): libgit2 would
      // fail the same way, and say less.
      if (const int error = errno; error != 0) {
        problem_ = {file,
                    Failure(FailureKind::GitIndexUnreadable, 0, FailureText(Failure::Of(error)))};
        return;
      }
      break;
  }
  if (git_repository_index(&index_, repository_) != 0) {
    index_ = nullptr;
    problem_ = {file, Failure(FailureKind::GitIndexUnreadable, 0, Libgit2Text())};
    return;
  }
  const std::size_t entries = git_index_entrycount(index_);
  tracked_.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index_, i);
    if (entry != nullptr && entry->path != nullptr) tracked_.emplace_back(entry->path);
  }
  // The index keeps its entries in this order already; a look costs less than a sort.
  if (!std::is_sorted(tracked_.begin(), tracked_.end())) {
    std::sort(tracked_.begin(), tracked_.end());
  }
}

void GitWorkingCopy::Reach(Stage stage) {
  stage_.store(stage, std::memory_order_release);
  {
    MutexLock hold(lock_);
    stageUnderLock_ = stage;
  }
  reached_.notify_all();
}

void GitWorkingCopy::WaitPast(Stage stage) const {
  if (stage_.load(std::memory_order_acquire) > stage) return;
  MutexLock hold(lock_);
  while (stageUnderLock_ <= stage) hold.Wait(reached_);
}

bool GitWorkingCopy::WaitForTop() const {
  WaitPast(Stage::Looking);
  return stage_.load(std::memory_order_acquire) != Stage::Outside;
}

void GitWorkingCopy::WaitForIndex() const {
  WaitPast(Stage::Found);
}

bool GitWorkingCopy::TakeProblem(Problem& into) const {
  if (problemTaken_.load(std::memory_order_relaxed)) return false;
  const Stage stage = stage_.load(std::memory_order_acquire);
  if (stage != Stage::Outside && stage != Stage::Indexed) return false;
  if (!problem_.What || problemTaken_.exchange(true)) return false;
  into = problem_;
  return true;
}

bool GitWorkingCopy::Tracked(std::string_view path) const {
  return std::binary_search(tracked_.begin(), tracked_.end(), path);
}

bool GitWorkingCopy::HoldsTracked(std::string_view folder) const {
  // The paths below it, all beginning with "folder/", stand together in bytewise order.
  const auto at = std::lower_bound(tracked_.begin(), tracked_.end(), folder);
  return at != tracked_.end() && at->starts_with(folder);
}

GitIgnoreCheck::GitIgnoreCheck(std::shared_ptr<const GitWorkingCopy> copy, RunContext* report)
    : copy_(std::move(copy)), report_(report) {}

GitIgnoreCheck::~GitIgnoreCheck() {
  if (repository_ != nullptr) git_repository_free(repository_);
}

void GitIgnoreCheck::ReportProblem() {
  GitWorkingCopy::Problem problem;
  if (report_ == nullptr || !copy_->TakeProblem(problem)) return;
  ++report_->Progress.FilesFailed;
  report_->Sink.FileFailed(problem.Path, problem.What);
}

bool GitIgnoreCheck::TrackedHere(bool folder) {
  if (!folder) return copy_->Tracked(path_);
  path_ += '/';
  const bool holds = copy_->HoldsTracked(path_);
  path_.pop_back();
  return holds;
}

bool GitIgnoreCheck::Ignored(const std::string& startDirectory, const std::string& directoryPath,
                             const char* name, bool folder) {
  if (!copy_->WaitForTop()) {
    ReportProblem();
    return false;
  }
  path_ = copy_->StartBelowTop();
  path_.append(directoryPath, startDirectory.size());
  path_ += name;
  // Most paths are tracked: once the index is read, the index answers first, and the
  // rules are asked only about the others. Until then the rules are asked first, and
  // only a path they ignore (or cannot tell of) waits for the index.
  if (copy_->IndexRead()) {
    ReportProblem();
    if (TrackedHere(folder)) return false;
    return PassedOver(RulesIgnore(folder), directoryPath, name, folder);
  }
  const Rules rules = RulesIgnore(folder);
  if (rules == Rules::NotIgnored) return false;
  copy_->WaitForIndex();
  ReportProblem();
  if (TrackedHere(folder)) return false;
  return PassedOver(rules, directoryPath, name, folder);
}

bool GitIgnoreCheck::PassedOver(Rules rules, const std::string& directoryPath, const char* name,
                                bool folder) {
  if (rules != Rules::Unknown) return rules == Rules::Ignored;
  // Neither searched as if git kept it nor dropped in silence as if it ignored it: the
  // path is a failure of the run, with libgit2's reason.
  if (report_ != nullptr) {
    std::string path = directoryPath + name;
    if (folder) path += '/';
    ++report_->Progress.FilesFailed;
    report_->Sink.FileFailed(path, Failure(FailureKind::GitRulesUnknown, 0, rulesFailure_));
  }
  return true;
}

GitIgnoreCheck::Rules GitIgnoreCheck::RulesIgnore(bool folder) {
  if (repository_ == nullptr) {
    // Opened on the thread that asks, at its first question: the repository object (and
    // the ignore rules it caches) is this thread's alone. One that could not be opened
    // (no descriptor to be had, say) is tried again at the next question.
    StartLibgit2();
    if (git_repository_open_ext(&repository_, copy_->Top().c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                nullptr) != 0) {
      repository_ = nullptr;
      rulesFailure_ = Libgit2Text();
      return Rules::Unknown;
    }
  }
  // A folder's path ends with '/', which spares libgit2 a look at what it is.
  const std::size_t length = path_.size();
  if (folder) path_ += '/';
  int ignored = 0;
  const int error = git_ignore_path_is_ignored(&ignored, repository_, path_.c_str());
  path_.resize(length);
  if (error != 0) {
    rulesFailure_ = Libgit2Text();
    return Rules::Unknown;
  }
  return ignored == 1 ? Rules::Ignored : Rules::NotIgnored;
}

}  // namespace quillfen
