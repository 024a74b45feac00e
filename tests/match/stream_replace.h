// A file's bytes through a Matcher in buffers of a chosen size, kept from one buffer to
// the next as the rewrite keeps them: the replaced text, or the failure.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/match/matcher.h"

namespace quillfen::match_test {

struct Streamed {
  std::string Out;  // the bytes with each occurrence replaced
  std::vector<std::pair<std::size_t, std::size_t>> Hits;  // file offsets [from, to)
  MatchFailure Failure = MatchFailure::None;
};

inline Streamed StreamReplace(Matcher& matcher, const std::string& file, std::size_t block) {
  Streamed result;
  matcher.Begin();
  std::string buffer;  // the kept bytes, then what was read
  std::size_t start = 0;  // look-behind at the buffer's start
  std::size_t base = 0;   // the file offset of buffer[0]
  std::size_t read = 0;
  for (;;) {
    const std::size_t count = std::min(block, file.size() - read);
    const bool last = count == 0;
    buffer.append(file, read, count);
    read += count;
    const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
    std::size_t done = start, more = buffer.size();
    for (;;) {
      const Matcher::Step step = matcher.Next(data, buffer.size(), done, base, last);
      if (step.What == Matcher::Step::kFailed) {
        result.Failure = step.Failure;
        return result;
      }
      if (step.What == Matcher::Step::kMore) {
        more = step.Start;
        break;
      }
      result.Out.append(buffer, done, step.Start - done);
      result.Out += matcher.Replacement(data);
      result.Hits.emplace_back(base + step.Start, base + step.End);
      done = step.End;
    }
    const std::size_t keepFrom = last ? buffer.size() : std::max(more, done);
    result.Out.append(buffer, done, keepFrom - done);
    if (last) return result;
    const std::size_t look = std::min(matcher.Context(), keepFrom);
    if (buffer.size() - keepFrom + look > matcher.MaxKeep()) {
      result.Failure = MatchFailure::TooLong;
      return result;
    }
    buffer.erase(0, keepFrom - look);
    base += keepFrom - look;
    start = look;
  }
}

}  // namespace quillfen::match_test
