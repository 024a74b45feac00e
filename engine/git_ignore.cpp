#include "engine/git_ignore.h"

#include <git2.h>

#include <cstdlib>
#include <mutex>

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

struct RepositoryCloser {
  void operator()(git_repository* repository) const { git_repository_free(repository); }
};
struct IndexCloser {
  void operator()(git_index* index) const { git_index_free(index); }
};

}  // namespace

std::shared_ptr<const GitWorkingCopy> GitWorkingCopy::Find(const std::string& startDirectory) {
  StartLibgit2();
  git_repository* opened = nullptr;
  // Searched upwards from the start, as git itself does; not across a mount point.
  if (git_repository_open_ext(&opened, startDirectory.c_str(), 0, nullptr) != 0) return nullptr;
  const std::unique_ptr<git_repository, RepositoryCloser> repository(opened);
  if (git_repository_is_bare(opened)) return nullptr;
  const char* workdir = git_repository_workdir(opened);
  if (workdir == nullptr) return nullptr;

  auto copy = std::make_shared<GitWorkingCopy>();
  copy->top_ = RealFolder(workdir);
  const std::string start = RealFolder(startDirectory.c_str());
  if (copy->top_.empty() || start.compare(0, copy->top_.size(), copy->top_) != 0) return nullptr;
  copy->startBelowTop_ = start.substr(copy->top_.size());

  git_index* index = nullptr;
  if (git_repository_index(&index, opened) != 0) return nullptr;
  const std::unique_ptr<git_index, IndexCloser> closeIndex(index);
  const std::size_t entries = git_index_entrycount(index);
  copy->tracked_.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (entry == nullptr || entry->path == nullptr) continue;
    const std::string_view path(entry->path);
    copy->tracked_.emplace(path);
    // Its folders, deepest first: once one is known, so are those above it.
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (!copy->trackedFolders_.emplace(path.substr(0, slash)).second) break;
    }
  }
  return copy;
}

GitIgnoreCheck::GitIgnoreCheck(std::shared_ptr<const GitWorkingCopy> copy)
    : copy_(std::move(copy)) {}

GitIgnoreCheck::~GitIgnoreCheck() {
  if (repository_ != nullptr) git_repository_free(repository_);
}

bool GitIgnoreCheck::Ignored(const std::string& startDirectory, const std::string& directoryPath,
                             const char* name, bool folder) {
  path_ = copy_->StartBelowTop();
  path_.append(directoryPath, startDirectory.size());
  path_ += name;
  if (folder ? copy_->HoldsTracked(path_) : copy_->Tracked(path_)) return false;
  if (repository_ == nullptr) {
    if (openFailed_) return false;
    // Opened on the thread that asks, at its first question about an untracked path:
    // the repository object (and the ignore rules it caches) is this thread's alone.
    StartLibgit2();
    if (git_repository_open_ext(&repository_, copy_->Top().c_str(),
                                GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
      repository_ = nullptr;
      openFailed_ = true;
      return false;
    }
  }
  // A folder's path ends with '/', which spares libgit2 a look at what it is.
  if (folder) path_ += '/';
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repository_, path_.c_str()) != 0) return false;
  return ignored == 1;
}

}  // namespace quillfen
