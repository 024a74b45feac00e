/*
 * Gathers what a run reports and holds it until the window asks. The collector builds one file at
 * a time in current_ without a lock, since only the walk's calls touch it, and takes mutex_ just
 * to publish results. The replace sink keeps totals and short samples; its readers return copies
 * and clear nothing.
 */
#include "ui/review_hits.h"

#include "ui/run_report.h"

namespace quillfen {

void ReviewCollector::Hit(const std::string& path, const HitLine& hit) {
  // A new path starts a fresh entry, dropping the hits of a file that never ended.
  if (current_.Path != path) current_ = ReviewedFile{path, {}, {}};
  current_.Lines.push_back(ReviewedHit{hit.Occurrence, hit.Line, std::string(hit.Text),
                                       hit.MatchStart, hit.MatchSize, hit.CutBefore,
                                       hit.CutAfter, std::string(hit.Replacement)});
}

void ReviewCollector::HitsEnded(const std::string& path, const FileHits& hits) {
  // A file may end with no hit before it, as a binary one does; its entry then has no lines.
  if (current_.Path != path) current_ = ReviewedFile{path, {}, {}};
  current_.Hits = hits;
  ReviewedFile done = std::move(current_);
  // A moved-from Path has no specified value, so the reset is what makes the next path comparison
  // sound.
  current_ = ReviewedFile{};
  MutexLock lock(mutex_);
  ready_.push_back(std::move(done));
}

void ReviewCollector::FileFailed(const std::string& path, const std::string& reason) {
  // The hits it gave before it failed are no review of the file.
  if (current_.Path == path) current_ = ReviewedFile{};
  MutexLock lock(mutex_);
  failed_.emplace_back(path, reason);
}

void ReviewCollector::DirectoryEntered(const std::string& path) {
  MutexLock lock(mutex_);
  directory_ = path;
}

std::vector<ReviewedFile> ReviewCollector::TakeFiles() {
  MutexLock lock(mutex_);
  // Leaves ready_ empty, so each file is handed over once.
  return std::exchange(ready_, {});
}

std::vector<std::pair<std::string, std::string>> ReviewCollector::TakeFailures() {
  MutexLock lock(mutex_);
  return std::exchange(failed_, {});
}

std::string ReviewCollector::TakeDirectory() {
  MutexLock lock(mutex_);
  return std::exchange(directory_, {});
}

void ReviewReplaceSink::FileListed(const std::string&) {
  MutexLock lock(mutex_);
  ++changed_;
}

void ReviewReplaceSink::FileFailed(const std::string& path, const std::string& reason) {
  MutexLock lock(mutex_);
  // The list stops at kFailuresShown while the count goes on, so the warning can still give the
  // total.
  if (failures_.size() < kFailuresShown) failures_.emplace_back(path, reason);
  ++failedCount_;
}

void ReviewReplaceSink::LeftoverRemoved(const std::string& path) {
  MutexLock lock(mutex_);
  if (leftovers_.size() < kFailuresShown) leftovers_.push_back(path);
  ++leftoverCount_;
}

std::uint64_t ReviewReplaceSink::Changed() {
  MutexLock lock(mutex_);
  return changed_;
}
std::uint64_t ReviewReplaceSink::FailedCount() {
  MutexLock lock(mutex_);
  return failedCount_;
}
std::vector<std::pair<std::string, std::string>> ReviewReplaceSink::Failures() {
  MutexLock lock(mutex_);
  return failures_;
}
std::uint64_t ReviewReplaceSink::LeftoverCount() {
  MutexLock lock(mutex_);
  return leftoverCount_;
}
std::vector<std::string> ReviewReplaceSink::Leftovers() {
  MutexLock lock(mutex_);
  return leftovers_;
}

}  // namespace quillfen
