// Fuzzes the engine's reader of git's index: any bytes must give either no paths or
// paths that hold together (sorted bytewise, none empty, each inside what the reader
// keeps), never a read outside the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/git_index_paths.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillfen;
  GitIndexPaths paths;
  const GitIndexRead read =
      ParseGitIndexPaths(std::string(reinterpret_cast<const char*>(data), size), paths);
  if (read != GitIndexRead::Read) {
    Require(paths.Paths.empty());
    return 0;
  }
  Require(std::is_sorted(paths.Paths.begin(), paths.Paths.end()));
  const char* const begin = paths.Storage.data();
  const char* const end = begin + paths.Storage.size();
  for (const std::string_view path : paths.Paths) {
    Require(!path.empty());
    Require(std::greater_equal<const char*>()(path.data(), begin) &&
            std::less_equal<const char*>()(path.data() + path.size(), end));
  }
  return 0;
}
