// Temporary trees and a recording sink for the engine's tests.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/rewrite_file.h"
#include "engine/run.h"
#include "engine/walk.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace quillfen::test {

// A fresh directory (on tmpfs when /dev/shm is usable, so that fsync costs nothing),
// removed with everything in it at the end. Path() ends with '/'.
class TempTree {
 public:
  // `onDisk`: below the test's temporary directory (a real file system) instead.
  explicit TempTree(bool onDisk = false);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + relative; }

  // Relative paths; parent directories are made as needed.
  void File(const std::string& relative, const std::string& content, mode_t mode = 0644) const;
  void Dir(const std::string& relative, mode_t mode = 0755) const;

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path);  // empty when it cannot be read
using test_support::Exists;
struct stat StatOf(const std::string& path);
// Names in a directory other than "." and "..", sorted.
std::vector<std::string> Names(const std::string& directory);
// Names in the tree (recursively, relative) that look like a work file of ours: named
// ("work*.tmp") or at its commit (".quillfen-*").
std::vector<std::string> WorkFilesIn(const std::string& directory);

// Whether this process holds a work file in `directory` (ending with '/') open: an
// anonymous file made there, or one under a work name. Seen through /proc, since an
// anonymous work file has no name to look for.
bool WorkFileOpenIn(const std::string& directory);

struct RecordingSink : RunSink {
  std::vector<std::string> Listed;
  std::vector<std::pair<std::string, std::uint64_t>> Counted;
  std::vector<std::pair<std::string, std::string>> Failed;
  std::vector<std::string> Entered;
  std::vector<std::string> Removed;  // leftovers of earlier runs
  struct HitRow {
    std::string Path;
    HitLine Hit;       // its Text points nowhere once the call returned
    std::string Text;  // the copy of it
    std::string Replacement;  // the copy of what a replace writes for it
  };
  std::vector<HitRow> Hits;
  std::vector<std::pair<std::string, FileHits>> Ended;
  struct HunkRow {
    std::string Path;
    DiffHunk Hunk;     // its Text points nowhere once the call returned
    std::string Text;  // the copy of it
  };
  std::vector<HunkRow> Hunks;
  int Pumps = 0;
  int Repaints = 0;
  std::function<void()> OnPump;
  std::function<void()> OnRepaint;

  void FileListed(const std::string& path) override { Listed.push_back(path); }
  void FileCounted(const std::string& path, std::uint64_t occurrences) override {
    Counted.emplace_back(path, occurrences);
  }
  void FileFailed(const std::string& path, const std::string& reason) override {
    Failed.emplace_back(path, reason);
  }
  void DirectoryEntered(const std::string& path) override { Entered.push_back(path); }
  void Hit(const std::string& path, const HitLine& hit) override {
    Hits.push_back({path, hit, std::string(hit.Text), std::string(hit.Replacement)});
  }
  void HitsEnded(const std::string& path, const FileHits& hits) override {
    Ended.emplace_back(path, hits);
  }
  void Hunk(const std::string& path, const DiffHunk& hunk) override {
    Hunks.push_back({path, hunk, std::string(hunk.Text)});
  }
  void LeftoverRemoved(const std::string& path) override { Removed.push_back(path); }
  void Pump() override {
    ++Pumps;
    if (OnPump) OnPump();
  }
  void Repaint() override {
    ++Repaints;
    if (OnRepaint) OnRepaint();
  }
};

// A RecordingSink that also keeps the path of every Hit and Hunk call and "end PATH" for
// every HitsEnded, in the order they came.
struct OrderSink : RecordingSink {
  std::vector<std::string> Events;
  void Hit(const std::string& path, const HitLine& hit) override {
    Events.push_back(path);
    RecordingSink::Hit(path, hit);
  }
  void Hunk(const std::string& path, const DiffHunk& hunk) override {
    Events.push_back(path);
    RecordingSink::Hunk(path, hunk);
  }
  void HitsEnded(const std::string& path, const FileHits& hits) override {
    Events.push_back("end " + path);
    RecordingSink::HitsEnded(path, hits);
  }
};

// Fails the test where one file's calls are interleaved with another's before its end.
void ExpectEachFileTogether(const std::vector<std::string>& events);

struct ScanOptions {
  std::string Filter;
  bool NoRecurse = false;
  bool OnlyFinding = false;
  bool CountOnly = false;  // with OnlyFinding
  bool WithLines = false;  // with OnlyFinding
  bool Diff = false;       // with OnlyFinding
  std::size_t BlockSize = kDefaultBlockSize;
  unsigned Jobs = 1;            // more than one: the parallel runner
  bool NamedWorkFiles = false;  // as where O_TMPFILE is refused
  bool GroupCommit = true;
  std::vector<std::string> ExcludedDirectories;
  OriginalKeeper* Journal = nullptr;                // the run's undo journal, when it keeps one
  std::shared_ptr<const ChosenOccurrences> Chosen;  // a replace of chosen occurrences
  MatchOptions Match;                                // how the find text is matched
};

// A whole run over `directory` (ending with '/'), as a front end starts one. False when
// the start directory cannot be listed.
bool RunScan(const std::string& directory, const std::string& find, const std::string& replace,
             RecordingSink& sink, const ScanOptions& options = {},
             std::atomic<bool>* running = nullptr);

// What the one-thread walk must do, found by a second, naive recursive walk over the
// same listing order: every directory (ending with '/') in the order it is entered, and
// every regular file not named with a leading dot.
void ReferenceWalk(const std::string& directory, std::vector<std::string>& files,
                   std::vector<std::string>& directories);

// Rewrites one file in `directory` (ending with '/').
void RunRewrite(const std::string& directory, const char* name, const std::string& find,
                const std::string& replace, RecordingSink& sink, const ScanOptions& options = {});

using test_support::InChild;

// Runs a program and returns its exit status (-1 when it did not exit, 127 when it could
// not be started), its standard output in `out`.
int RunProgram(const std::vector<std::string>& argv, std::string& out);
// The path of strace when it can trace here, else empty.
std::string UsableStrace();

using test_support::AsNobody;
using test_support::IsRoot;
using test_support::kNobody;
using test_support::kNogroup;

}  // namespace quillfen::test
