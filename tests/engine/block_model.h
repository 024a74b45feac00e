// A plain model of the file rewrite's block algorithm, written to be obviously right
// rather than fast: blocks exactly as long as the find text, a byte-by-byte candidate
// search, and a step back to the candidate. The engine must give the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace quillfen::test {

struct ModelResult {
  std::string Output;  // the work file's content (empty when only finding)
  int HitCount = 0;
};

inline ModelResult ModelRewrite(const std::string& file, const std::string& find,
                                const std::string& replace, bool onlyFinding) {
  ModelResult result;
  const std::size_t m = find.size();
  std::size_t position = 0;  // the read position in the file
  bool endOfFile = false;
  while (!endOfFile) {
    const std::size_t n = std::min(m, file.size() - position);
    const std::string block = file.substr(position, n);
    position += n;
    if (n < m) endOfFile = true;  // a read that meets the end sets the indicator

    std::size_t candidate = std::string::npos;
    for (std::size_t i = 0; i < n; ++i) {
      if (block[i] == find[0] && block.compare(i, n - i, find, 0, n - i) == 0) {
        candidate = i;
        break;
      }
    }
    if (candidate == 0 && n == m) {
      ++result.HitCount;
      if (onlyFinding) break;
      result.Output += replace;
    } else if (candidate != std::string::npos && n == m) {
      if (!onlyFinding) result.Output += block.substr(0, candidate);
      position -= n - candidate;  // the seek also clears the end-of-file indicator
      endOfFile = false;
    } else if (!onlyFinding) {
      result.Output += block;
    }
  }
  return result;
}

}  // namespace quillfen::test
