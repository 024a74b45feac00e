#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/path.h"
#include "engine/file_io.h"
#include "engine/run_state.h"
#include "engine/rewrite_file.h"
#include "engine/walk.h"
#include "filters/wildcard.h"

namespace quillfen {
namespace {

// Only A to Z are lowered, whatever the locale: names are bytes.
void LowerAsciiInto(const char* text, std::string& out) {
  out.assign(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool Running(const RunContext& context) {
  return context.Running.load(std::memory_order_relaxed);
}

// A work file of this run, or a file it already rewrote that the listing shows again
// under its name. The listing's inode number is checked against the file's own, since
// some file systems (overlays) number their listings apart: a user's file must never be
// taken for one of ours. A recorded entry whose name is gone is a work file that the
// listing showed before another thread of the run renamed it over its file.
bool IsOfThisRun(const DirectorySearch& search, const char* name, const RunRecord& record) {
  if (record.Empty() || !record.Contains(search.Device(), search.Inode())) return false;
  struct stat st;
  if (fstatat(search.Fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return st.st_ino == search.Inode() && st.st_dev == search.Device();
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

}  // namespace

void WalkDirectory(const RunRequest& request, const std::string& directoryPath,
                   DirectorySearch& search, RunContext& context, FileVisitor& visitor) {
  RunContext::State& state = context.Internal();
  // Every level lowers the same filter, since the request does not change during a run.
  LowerAsciiInto(request.FileFilter.empty() ? "*" : request.FileFilter.c_str(), state.Filter);
  context.Sink.DirectoryEntered(directoryPath);
  do {
    context.Sink.Pump();
    if (!Running(context)) return;
    context.Sink.Repaint();
    ++context.Progress.EntriesSeen;

    const char* name = search.Name();
    if (IsDotOrDotDot(name)) continue;
    switch (search.Kind()) {
      case DirectorySearch::EntryKind::Directory: {
        if (request.NoRecurse) break;
        DirectorySearch subdirectory;
        if (subdirectory.OpenAt(search, name)) {
          WalkDirectory(request, directoryPath + name + '/', subdirectory, context, visitor);
        }
        break;
      }
      case DirectorySearch::EntryKind::File: {
        if (name[0] == '.') break;  // hidden
        if (IsOfThisRun(search, name, context.Record())) break;
        LowerAsciiInto(name, state.LoweredName);
        if (!MatchPattern(state.Filter.c_str(), state.LoweredName.c_str())) break;
        visitor.VisitFile(directoryPath, search.Fd(), name);
        break;
      }
      case DirectorySearch::EntryKind::Other:
        break;  // links, FIFOs, sockets and devices
    }
  } while (search.Next() && Running(context));
}

void ScanDirectory(const RunRequest& request, const std::string& directoryPath,
                   DirectorySearch& search, RunContext& context) {
  RewriteAtOnce visitor(request, context);
  WalkDirectory(request, directoryPath, search, context, visitor);
}

}  // namespace quillfen
