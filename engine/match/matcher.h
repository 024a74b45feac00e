// Finding the occurrences of the find text in a streamed file when it is not matched as
// exact bytes: ignoring case, whole words only, or as a regular expression (PCRE2), with
// what a replace writes for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/match/match_options.h"

namespace quillfen {

// Why a pattern fails a file (the engine tells the sink with its Failure of that kind).
enum class MatchFailure {
  None,
  TooLong,  // a single match (with its look-behind) is longer than Matcher::kMaxMatch
  Limit,    // PCRE2's match limit (or its depth, heap or JIT stack limit) ended a search
  Failed,   // any other error of the match, or a match that ends before it begins (\K)
};

// What is wrong with a regular expression, as PCRE2 says it (in English), and the byte
// offset in the pattern where it saw it.
struct PatternFault {
  bool Bad = false;
  std::string Reason;
  std::size_t Offset = 0;
  // Not the pattern's fault: there was no memory to compile it.
  bool OutOfMemory = false;
};

// The fault of `find` as a regular expression under `options` (nothing when the options
// do not ask for one).
PatternFault CheckPattern(const std::string& find, const MatchOptions& options);

// One thread's matcher for one run: compiled once, then used file after file. A file is
// searched in buffers: each one holds the file's bytes from some offset (`base`), and
// after a search the caller keeps the bytes from the step's Start on, with up to
// Context() bytes before it (the look-behind), for the next buffer.
class Matcher {
 public:
  // A single match (with its look-behind) may take this many bytes; a longer one fails
  // its file.
  static constexpr std::size_t kMaxMatch = 16u << 20;

  struct Step {
    enum Kind {
      kFound,  // an occurrence in [Start, End) (End == Start for an empty match)
      kMore,   // none begins in [from, Start): an occurrence may begin at Start, which
               // the bytes after the buffer decide (at the file's end: there is none)
      kFailed  // the file fails, for Failure
    };
    Kind What = kMore;
    std::size_t Start = 0;
    std::size_t End = 0;
    MatchFailure Failure = MatchFailure::None;
  };

  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Null for exact matching (the byte search does that) or a pattern that does not
  // compile (CheckPattern says why).
  static std::unique_ptr<Matcher> Make(const std::string& find, const std::string& replace,
                                       const MatchOptions& options);
  // The same; null with `outOfMemory` set when a valid pattern found no memory to be
  // compiled or matched with.
  static std::unique_ptr<Matcher> Make(const std::string& find, const std::string& replace,
                                       const MatchOptions& options, bool& outOfMemory);

  // A new file begins.
  void Begin();

  // The next occurrence in data[from, size): data[0, from) was searched before (or is
  // look-behind), data[0] is the file's byte at `base`, and `last` says that data ends
  // where the file does. Occurrences follow one another as in Perl's s///g: none
  // overlaps the one before, and an empty one never stands where the one before ended
  // empty.
  Step Next(const unsigned char* data, std::size_t size, std::size_t from, std::uint64_t base,
            bool last);

  // What a replace writes for the occurrence the last Next found (in `data`, the same
  // bytes): the replace text, in the hit's case form, or the template filled in. Valid
  // until the next call.
  std::string_view Replacement(const unsigned char* data);

  // The bytes before a kept Start that the next search must see again.
  std::size_t Context() const { return context_; }
  // The most bytes a caller keeps from one buffer for the next.
  std::size_t MaxKeep() const { return maxKeep_; }
  // Whether an occurrence may hold a zero byte or depend on one beside it (then a hole
  // of a sparse file must be read as the zeros it holds).
  bool SeesZeros() const { return seesZeros_; }

 private:
  struct Compiled;
  explicit Matcher(std::unique_ptr<Compiled> compiled);

  bool FoldsOntoAscii(const unsigned char* data, std::size_t limit, std::size_t from,
                      std::uint64_t base);
  Step NextLiteral(const unsigned char* data, std::size_t limit, std::size_t from, bool last,
                   std::uint32_t options);

  static constexpr std::uint64_t kNowhere = ~std::uint64_t{0};
  std::size_t matchStart_ = 0;  // the last occurrence found
  std::size_t matchEnd_ = 0;
  std::unique_ptr<Compiled> compiled_;
  std::uint64_t emptyAt_ = kNowhere;
  std::size_t context_ = 0;
  std::size_t maxKeep_ = 0;
  bool seesZeros_ = true;
  std::string filled_;
};

// Whether `text` is valid UTF-8 throughout.
bool IsValidUtf8(std::string_view text);

}  // namespace quillfen
