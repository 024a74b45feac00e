// What the review window keeps of a run's hits: the sink that collects them on the
// walk's threads for the window's thread, and the sink of the replace that follows.
#pragma once

#include <cstdint>
#include <vector>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_safety.h"
#include "engine/run_sink.h"

namespace quillfen {

// One hit as the engine gave it (RunSink::Hit), its bytes copied.
struct ReviewedHit {
  std::uint64_t Occurrence = 0;
  std::uint64_t Line = 0;
  std::string Text;  // the line, or its cut
  std::size_t MatchStart = 0;
  std::size_t MatchSize = 0;
  bool CutBefore = false;
  bool CutAfter = false;
  std::string Replacement;
};

// A file whose hits have all come (RunSink::HitsEnded).
struct ReviewedFile {
  std::string Path;
  FileHits Hits;
  std::vector<ReviewedHit> Lines;  // none for a binary file
};

// Collects a run's hits, file by file: a file is handed over once its last hit has come,
// so the window never shows part of a file. Called by the walk (one call at a time, a
// file's calls never interleaved with another's) and read by the window's thread.
class ReviewCollector : public RunSink {
 public:
  void Hit(const std::string& path, const HitLine& hit) override;
  void HitsEnded(const std::string& path, const FileHits& hits) override;
  void FileFailed(const std::string& path, const std::string& reason) override;
  void DirectoryEntered(const std::string& path) override;

  // On the window's thread: what came since the last call.
  std::vector<ReviewedFile> TakeFiles();
  std::vector<std::pair<std::string, std::string>> TakeFailures();
  // The directory entered last, or empty when none since the last call.
  std::string TakeDirectory();

 private:
  ReviewedFile current_;  // the walk's own: the file whose hits are coming
  Mutex mutex_;
  std::vector<ReviewedFile> ready_ QF_GUARDED_BY(mutex_);
  std::vector<std::pair<std::string, std::string>> failed_ QF_GUARDED_BY(mutex_);
  std::string directory_ QF_GUARDED_BY(mutex_);
};

// The replace of chosen occurrences: what it changed and what it could not, for the
// warning at its end. Called by the walk, read once it has ended.
class ReviewReplaceSink : public RunSink {
 public:
  void FileListed(const std::string& path) override;
  void FileFailed(const std::string& path, const std::string& reason) override;
  void LeftoverRemoved(const std::string& path) override;

  std::uint64_t Changed();
  std::uint64_t FailedCount();
  std::vector<std::pair<std::string, std::string>> Failures();  // the first kFailuresShown
  std::uint64_t LeftoverCount();
  std::vector<std::string> Leftovers();

 private:
  Mutex mutex_;
  std::uint64_t changed_ QF_GUARDED_BY(mutex_) = 0;
  std::uint64_t failedCount_ QF_GUARDED_BY(mutex_) = 0;
  std::vector<std::pair<std::string, std::string>> failures_ QF_GUARDED_BY(mutex_);
  std::uint64_t leftoverCount_ QF_GUARDED_BY(mutex_) = 0;
  std::vector<std::string> leftovers_ QF_GUARDED_BY(mutex_);
};

}  // namespace quillfen
