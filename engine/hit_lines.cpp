#include "engine/hit_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quillfen {
namespace {

constexpr std::size_t kAround = HitLine::kAroundHit;

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The bytes a UTF-8 character that begins with `lead` takes, 1 for any other byte.
std::size_t CharacterLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Drops the start of a character that `text` ends with but does not hold whole, never
// going below `keep`; the bytes of text that is no UTF-8 are left as they are.
void DropCutCharacter(std::string& text, std::size_t keep) {
  std::size_t at = text.size();
  for (int back = 0;
       back < 3 && at > keep && IsContinuation(static_cast<unsigned char>(text[at - 1])); ++back) {
    --at;
  }
  if (at == keep || at == 0) return;
  const std::size_t lead = at - 1;
  const std::size_t length = CharacterLength(static_cast<unsigned char>(text[lead]));
  if (length > 1 && text.size() - lead < length) text.resize(lead);
}

}  // namespace

std::size_t CountLineFeeds(const unsigned char* bytes, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    // A byte of x is zero exactly where the word holds a LF; then and only then the
    // high bit of its byte in `set` is clear (no carry crosses a byte).
    const std::uint64_t x = word ^ (kOnes * '\n');
    const std::uint64_t set = ((x & kLow7) + kLow7) | x;
    count += static_cast<std::size_t>(std::popcount(~set & (kOnes << 7)));
  }
  for (; i < size; ++i) count += bytes[i] == '\n';
  return count;
}

void HitLines::Feed(const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    if (waiting_.empty()) {
      // Nothing waits for these lines: only their count and the last one's start matter.
      if (const void* last = memrchr(bytes, '\n', size)) {
        const std::size_t through =
            static_cast<std::size_t>(static_cast<const unsigned char*>(last) - bytes) + 1;
        line_ += CountLineFeeds(bytes, through);
        fed_ += through;
        bytes += through;
        size -= through;
        lineStart_ = fed_;
        lineBytes_.clear();
        long_ = false;
      }
      Append(bytes, size);
      return;
    }
    const void* feed = std::memchr(bytes, '\n', size);
    const std::size_t upTo =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - bytes)
                        : size;
    Append(bytes, upTo);
    bytes += upTo;
    size -= upTo;
    if (feed != nullptr) {
      EndLine();
      ++fed_;
      ++bytes;
      --size;
      ++line_;
      lineStart_ = fed_;
      lineBytes_.clear();
      long_ = false;
    }
  }
}

void HitLines::Occurrence(std::size_t size) {
  Waiting waiting;
  waiting.Size = size;
  HitLine& hit = waiting.Hit;
  hit.Occurrence = occurrences_++;
  hit.Offset = fed_;
  hit.Line = line_;
  hit.Column = fed_ - lineStart_ + 1;
  waiting.Limit = fed_ + size + kAround;
  if (long_) StartCut(waiting, lineBytes_, fed_ - lineBytes_.size());
  waiting_.push_back(std::move(waiting));
}

void HitLines::End() {
  EndLine();
}

// The cut of `waiting` from at most kAroundHit bytes before it, where a character
// begins, to what has been fed; `bytes` are the line's from the file offset `from`.
void HitLines::StartCut(Waiting& waiting, const std::string& bytes, std::uint64_t from) {
  const std::uint64_t offset = waiting.Hit.Offset;
  std::uint64_t start = std::max(lineStart_, offset >= kAround ? offset - kAround : 0);
  if (start > lineStart_) {
    for (int skipped = 0; skipped < 3 && start < offset &&
                          IsContinuation(static_cast<unsigned char>(bytes[start - from]));
         ++skipped) {
      ++start;
    }
  }
  waiting.TextFrom = start;
  const std::uint64_t end = std::min(waiting.Limit, fed_);
  waiting.Text.assign(bytes, static_cast<std::size_t>(start - from),
                      static_cast<std::size_t>(end - start));
}

void HitLines::Append(const unsigned char* bytes, std::size_t size) {
  if (size == 0) return;
  if (!long_) {
    const std::size_t room = HitLine::kLongLine + 1 - lineBytes_.size();
    if (size < room) {
      lineBytes_.append(reinterpret_cast<const char*>(bytes), size);
      fed_ += size;
      return;
    }
    // The byte past kLongLine: the line is long, and each occurrence on it is shown cut.
    lineBytes_.append(reinterpret_cast<const char*>(bytes), room);
    fed_ += room;
    bytes += room;
    size -= room;
    long_ = true;
    for (Waiting& waiting : waiting_) StartCut(waiting, lineBytes_, lineStart_);
    GiveCompleteCuts();
    lineBytes_.erase(0, lineBytes_.size() - kAround);
    if (size == 0) return;
  }
  for (Waiting& waiting : waiting_) {
    const std::uint64_t have = waiting.TextFrom + waiting.Text.size();  // fed_ until full
    if (have < waiting.Limit) {
      const auto take =
          static_cast<std::size_t>(std::min<std::uint64_t>(waiting.Limit - have, size));
      waiting.Text.append(reinterpret_cast<const char*>(bytes), take);
    }
  }
  fed_ += size;
  GiveCompleteCuts();
  if (size >= kAround) {
    lineBytes_.assign(reinterpret_cast<const char*>(bytes + size - kAround), kAround);
  } else {
    lineBytes_.append(reinterpret_cast<const char*>(bytes), size);
    if (lineBytes_.size() > kAround) lineBytes_.erase(0, lineBytes_.size() - kAround);
  }
}

// A cut is complete once a byte of the line past its end has been fed: then it is known
// to be cut there.
void HitLines::GiveCompleteCuts() {
  while (!waiting_.empty() && waiting_.front().Limit < fed_) {
    Give(waiting_.front(), true);
    waiting_.pop_front();
  }
}

void HitLines::EndLine() {
  for (Waiting& waiting : waiting_) Give(waiting, false);
  waiting_.clear();
}

void HitLines::Give(Waiting& waiting, bool cutAfter) {
  HitLine& hit = waiting.Hit;
  if (!long_) {
    hit.Text = lineBytes_;
    hit.MatchStart = static_cast<std::size_t>(hit.Offset - lineStart_);
    hit.CutBefore = false;
    hit.CutAfter = false;
  } else {
    hit.MatchStart = static_cast<std::size_t>(hit.Offset - waiting.TextFrom);
    if (cutAfter) {
      DropCutCharacter(waiting.Text, std::min(waiting.Text.size(), hit.MatchStart + waiting.Size));
    }
    hit.Text = waiting.Text;
    hit.CutBefore = waiting.TextFrom > lineStart_;
    hit.CutAfter = cutAfter;
  }
  hit.MatchSize = std::min(waiting.Size, hit.Text.size() - hit.MatchStart);
  receiver_.Take(hit);
}

}  // namespace quillfen
