// A replace of chosen occurrences (RunRequest::Chosen): which file is rewritten, whether
// it is still the file its hits were read from, and which of its occurrences are
// replaced (internal to the engine).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/fs/failure.h"
#include "engine/run_request.h"

namespace quillfen {

// The reason a chosen file that is no longer what it was is left alone: kChangedSinceReviewed
// (engine/fs/failure.h), FailureKind::ChangedSinceReviewed.

// The file `path` (directory path + name) of the choice, or null: a file that is passed
// over without a word.
const ChosenFile* FindChosen(const ChosenOccurrences& chosen, const std::string& path);

// Whether `info` is still the file the choice was made on: the same device, inode, size
// and modification time.
bool StillTheSame(const ChosenFile& file, const struct stat& info);

// Tells, occurrence after occurrence in file order, whether each is replaced. Without a
// choice every occurrence is.
class OccurrencePicker {
 public:
  OccurrencePicker() = default;
  explicit OccurrencePicker(const ChosenFile* file) : file_(file) {}

  // Whether the next occurrence of the file is to be replaced.
  bool Next() {
    const std::uint64_t number = number_++;
    if (file_ == nullptr) return true;
    const auto& chosen = file_->Occurrences;
    while (at_ < chosen.size() && chosen[at_] < number) ++at_;
    return at_ < chosen.size() && chosen[at_] == number;
  }

 private:
  const ChosenFile* file_ = nullptr;
  std::uint64_t number_ = 0;
  std::size_t at_ = 0;
};

}  // namespace quillfen
