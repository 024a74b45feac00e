#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/path.h"
#include "engine/directory_rules.h"
#include "engine/fs/file_io.h"
#include "engine/git_ignore.h"
#include "engine/rewrite_file.h"
#include "engine/run_state.h"
#include "engine/walk.h"
#include "engine/work_file.h"
#include "filters/wildcard.h"

namespace quillfen {
namespace {

// Listings held open at once by one walk. Each costs a descriptor and the C library's
// buffer (32 KiB); deeper levels close the shallowest open one and reopen it on the way
// back up.
constexpr std::size_t kOpenListings = 64;
// Descriptors left free for the rewrite of a file (the file, its work file, and what
// their commit needs) once the walk has found descriptors short.
constexpr std::size_t kDescriptorsForAFile = 4;

bool Running(const RunContext& context) {
  return context.Running.load(std::memory_order_relaxed);
}

// A work file of this run, or a file it already rewrote that the listing shows again
// under its name. The listing's inode number is checked against the file's own, since
// some file systems (overlays) number their listings apart: a user's file must never be
// taken for one of ours. A recorded entry whose name is gone is a work file that the
// listing showed before another thread of the run renamed it over its file.
bool IsOfThisRun(const DirectoryListing& search, const char* name, const RunRecord& record) {
  if (record.Empty() || !record.Contains(search.Device(), search.Inode())) return false;
  struct stat st;
  if (fstatat(search.Fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return st.st_ino == search.Inode() && st.st_dev == search.Device();
}

// A work file of an earlier run that died is never taken for a user's file: a replace
// run removes it and says so (finding never writes, so it only passes over it).
bool PassedOverAsLeftover(const RunRequest& request, const std::string& directoryPath,
                          const DirectoryListing& search, const char* name, RunContext& context) {
  Failure failure;
  // A run that only finds or counts never writes.
  switch (CheckLeftover(search.Fd(), name, request.OnlyFinding || request.CountOnly, failure)) {
    case LeftoverCheck::NotOurs:
      return false;
    case LeftoverCheck::Removed:
      context.Sink.LeftoverRemoved(directoryPath + name);
      return true;
    case LeftoverCheck::Failed:
      ++context.Progress.FilesFailed;
      context.Sink.FileFailed(directoryPath + name, failure);
      return true;
    case LeftoverCheck::Passed:
      return true;
  }
  return false;
}

class RewriteAtOnce : public FileVisitor {
 public:
  RewriteAtOnce(const RunRequest& request, RunContext& context)
      : request_(request), context_(context) {}
  void VisitFile(const std::string& directoryPath, int directoryFd, const char* name) override {
    RewriteFile(request_, directoryPath, directoryFd, name, context_);
  }

 private:
  const RunRequest& request_;
  RunContext& context_;
};

// The walk over one tree, without recursion: a stack of listings and one path, which
// grows by a name going down and is cut back going up.
class Walk : public WalkedSoFar {
 public:
  Walk(const RunRequest& request, const std::string& directoryPath, DirectoryListing& top,
       RunContext& context, FileVisitor& visitor)
      : request_(request), context_(context), visitor_(visitor), path_(&directoryPath) {
    levels_.push_back(Level{nullptr, &top, directoryPath.size()});
    if (!request.NoRecurse) {
      ancestors_.insert(DirectoryId{top.Device(), top.DirectoryInode()});
      struct rlimit limit;
      if (getrlimit(RLIMIT_NOFILE, &limit) == 0) descriptorLimit_ = limit.rlim_cur;
      // Only a walk that goes down needs a path of its own: one that stays in its
      // directory (the parallel runner's, deep in a tree) copies none.
      ownPath_ = directoryPath;
      path_ = &ownPath_;
      rules_ = std::make_unique<DirectoryRules>(request);
    }
    RunContext::State& state = context.Internal();
    if (request.RespectGitignore && !state.IgnoreSetUp) {
      state.IgnoreSetUp = true;
      if (auto copy = GitWorkingCopy::Find(request.StartDirectory)) {
        state.Ignore = std::make_unique<GitIgnoreCheck>(std::move(copy), &context);
      }
    }
    ignore_ = state.Ignore.get();
  }

  void Run();

 private:
  struct Level {
    std::unique_ptr<DirectoryListing> Owned;  // null for the caller's listing
    DirectoryListing* Search;
    std::size_t PathLength;  // the path of this directory, its final '/' included
    bool Gone = false;       // removed while the walk was below it: nothing left to report
  };

  bool Enter(DirectoryListing& parent, const char* name);
  bool MakeRoom(int error) override;
  bool Reached(dev_t device, ino_t inode) override;
  void Leave();
  bool SuspendShallowest();
  int ReopenByPath(std::size_t level) const;
  std::string NameOf(std::size_t level) const {
    const std::size_t begin = levels_[level - 1].PathLength;
    return path_->substr(begin, levels_[level].PathLength - begin - 1);
  }

  const RunRequest& request_;
  RunContext& context_;
  FileVisitor& visitor_;
  std::string ownPath_;      // grows and shrinks as the walk goes down and up
  const std::string* path_;  // the current directory's path: ownPath_, or the caller's
  std::vector<Level> levels_;
  std::size_t firstOpen_ = 0;              // levels below this one are suspended
  std::size_t openLimit_ = kOpenListings;  // lowered when descriptors run short
  rlim_t descriptorLimit_ = RLIM_INFINITY;
  std::unique_ptr<DirectoryRules> rules_;
  GitIgnoreCheck* ignore_ = nullptr;  // what git ignores, when the run passes that over
  std::string scratch_;
  // The directories on the way down, by identity: a bind mount can make a directory
  // its own descendant, and the walk must not go round it forever.
  using DirectoryId = FileId;
  std::unordered_set<DirectoryId, FileIdHash> ancestors_;
};

void Walk::Run() {
  RunContext::State& state = context_.Internal();
  LowerAsciiInto(request_.FileFilter.empty() ? "*" : request_.FileFilter.c_str(), state.Filter);
  context_.Sink.DirectoryEntered(*path_);
  bool onNewEntry = true;  // the listing on top stands on an entry not yet looked at
  while (!levels_.empty()) {
    DirectoryListing& search = *levels_.back().Search;
    if (!onNewEntry) {
      if (!Running(context_)) return;
      if (!search.Next()) {
        if (search.Failed() && !levels_.back().Gone) {
          ReportDirectoryFailure(context_, *path_, search.Failed());
        }
        Leave();
        continue;
      }
    }
    onNewEntry = false;

    context_.Sink.Pump();
    if (!Running(context_)) return;
    context_.Sink.Repaint();
    ++context_.Progress.EntriesSeen;

    const char* name = search.Name();
    if (IsDotOrDotDot(name)) continue;
    switch (search.Kind()) {
      case DirectoryListing::EntryKind::Directory:
        if (!request_.NoRecurse && Enter(search, name)) onNewEntry = true;
        break;
      case DirectoryListing::EntryKind::File:
        if (IsOfThisRun(search, name, context_.Record())) break;
        if (PassedOverAsLeftover(request_, *path_, search, name, context_)) break;
        if (name[0] == '.') break;  // hidden
        LowerAsciiInto(name, state.LoweredName);
        if (!MatchPattern(state.Filter.c_str(), state.LoweredName.c_str())) break;
        if (ignore_ != nullptr && ignore_->Ignored(request_.StartDirectory, *path_, name, false)) {
          break;
        }
        state.WalkedDirectory = {search.Fd(), &search.Status()};
        visitor_.VisitFile(*path_, search.Fd(), name);
        state.WalkedDirectory = {-1, nullptr};
        break;
      case DirectoryListing::EntryKind::Other:
        break;  // links, FIFOs, sockets and devices
    }
  }
}

// Opens the subdirectory `name` of the listing on top and makes it the top; false when it
// is passed over (or reported).
bool Walk::Enter(DirectoryListing& parent, const char* name) {
  if (rules_->PassesOverName(name, scratch_)) return false;
  // An ignored folder is not entered at all, as git does not look into it either.
  if (ignore_ != nullptr && ignore_->Ignored(request_.StartDirectory, ownPath_, name, true)) {
    return false;
  }
  auto child = std::make_unique<DirectoryListing>();
  if (EnterSubdirectory(*rules_, parent, name, ownPath_, *child, *this, context_) !=
      Entering::Entered) {
    return false;
  }
  // Descriptors are handed out lowest first: every one below the child's is in use. When
  // that leaves too few for the files below, ancestors give theirs back.
  const auto needed = static_cast<rlim_t>(child->Fd()) + 1 + kDescriptorsForAFile;
  if (needed > descriptorLimit_) {
    for (rlim_t shortBy = needed - descriptorLimit_; shortBy > 0 && SuspendShallowest();
         --shortBy) {
    }
    openLimit_ = std::max<std::size_t>(1, levels_.size() - firstOpen_);
  }
  if (levels_.size() - firstOpen_ >= openLimit_) SuspendShallowest();
  ownPath_ += name;
  ownPath_ += '/';
  DirectoryListing* search = child.get();
  ancestors_.insert(DirectoryId{child->Device(), child->DirectoryInode()});
  levels_.push_back(Level{std::move(child), search, ownPath_.size()});
  context_.Sink.DirectoryEntered(ownPath_);
  return true;
}

// Closes the shallowest open listing but the one on top; false when none is left.
bool Walk::SuspendShallowest() {
  if (firstOpen_ + 1 >= levels_.size()) return false;
  levels_[firstOpen_].Search->Suspend();
  ++firstOpen_;
  return true;
}

// Out of descriptors: hold fewer listings from now on, leaving enough for the files, and
// give back those held by ancestors, which are reopened on the way back up.
bool Walk::MakeRoom(int) {
  const std::size_t open = levels_.size() - firstOpen_;
  openLimit_ = open > kDescriptorsForAFile ? open - kDescriptorsForAFile : 1;
  if (!SuspendShallowest()) return false;
  while (levels_.size() - firstOpen_ > openLimit_ && SuspendShallowest()) {
  }
  return true;
}

// Only the directories on the way down: one reached again elsewhere (a bind mount beside
// its original) is walked again, since its files are not being walked above.
bool Walk::Reached(dev_t device, ino_t inode) {
  return ancestors_.count(DirectoryId{device, inode}) != 0;
}

// A new descriptor of the directory of `level`, opened from the start of the walk down
// by the names in the path, never through a link; -1 when that fails.
int Walk::ReopenByPath(std::size_t level) const {
  int fd =
      open(path_->substr(0, levels_[0].PathLength).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 1; i <= level && fd >= 0; ++i) {
    const int next =
        openat(fd, NameOf(i).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    close(fd);
    fd = next;
  }
  return fd;
}

// Ends the listing on top and goes back to its parent, reopening the parent's listing
// where it stood if it was closed. A parent that cannot be found again stays closed: its
// Error() is reported when the walk reads on.
void Walk::Leave() {
  const std::size_t top = levels_.size() - 1;
  ancestors_.erase(
      DirectoryId{levels_[top].Search->Device(), levels_[top].Search->DirectoryInode()});
  if (top == 0) {
    levels_.pop_back();
    return;
  }
  DirectoryListing& parent = *levels_[top - 1].Search;
  const std::string name = NameOf(top);
  int parentFd = -1;
  if (parent.Suspended()) {
    // The parent through "..": no path to resolve, and no descriptor more than before.
    // Resume checks that it is the same directory.
    if (levels_[top].Search->Fd() >= 0) {
      parentFd = openat(levels_[top].Search->Fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
  }
  levels_.pop_back();
  ownPath_.resize(levels_.back().PathLength);
  if (firstOpen_ > top - 1) firstOpen_ = top - 1;
  if (!parent.Suspended()) return;
  if (parentFd < 0 || !parent.Resume(parentFd, name.c_str())) {
    if (parent.Failed().Is(FailureKind::DirectoryReplaced) || parentFd < 0) {
      parent.Resume(ReopenByPath(top - 1), name.c_str());
    }
  }
  // A directory removed meanwhile (with the one just left) has nothing left to walk.
  if (parent.Fd() < 0 && parent.Failed().IsError(ENOENT)) levels_.back().Gone = true;
}

}  // namespace

void ReportDirectoryFailure(RunContext& context, const std::string& path, const Failure& failure) {
  ++context.Progress.FilesFailed;
  context.Sink.FileFailed(path, failure);
}

Entering EnterSubdirectory(const DirectoryRules& rules, const DirectoryListing& parent,
                           const char* name, std::string_view parentPath, DirectoryListing& child,
                           WalkedSoFar& walked, RunContext& context) {
  const auto path = [&] { return std::string(parentPath) + name + '/'; };
  while (!child.OpenAt(parent, name)) {
    const Failure failure = child.Failed();
    const int error = failure.Is(FailureKind::System) ? failure.Error : 0;
    if ((error == EMFILE || error == ENFILE) && walked.MakeRoom(error)) continue;
    // Nothing listed at all, or no longer a directory (a link or a file took its name
    // since the listing, neither of which is entered).
    if (!failure || error == ELOOP || error == ENOTDIR) return Entering::PassedOver;
    ReportDirectoryFailure(context, path(), failure);
    return Entering::Failed;
  }
  if (rules.PassesOverIdentity(child.Device(), child.DirectoryInode(), name)) {
    return Entering::PassedOver;
  }
  // A directory on the device of its parent lies on the parent's file system, which the
  // walk has entered already (a walk never starts on a pseudo one): one fstatfs less.
  if (child.Device() != parent.Device()) {
    if (const char* type = PseudoFileSystemOf(child.Fd())) {
      ++context.Progress.FilesFailed;
      context.Sink.FileFailed(path(), Failure(FailureKind::PseudoFileSystem, 0, type));
      return Entering::Failed;
    }
  }
  if (walked.Reached(child.Device(), child.DirectoryInode())) return Entering::PassedOver;
  return Entering::Entered;
}

void WalkDirectory(const RunRequest& request, const std::string& directoryPath,
                   DirectoryListing& search, RunContext& context, FileVisitor& visitor) {
  Walk walk(request, directoryPath, search, context, visitor);
  walk.Run();
}

void ScanDirectory(const RunRequest& request, const std::string& directoryPath,
                   DirectoryListing& search, RunContext& context) {
  RewriteAtOnce visitor(request, context);
  WalkDirectory(request, directoryPath, search, context, visitor);
}

}  // namespace quillfen
