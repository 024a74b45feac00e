/*
 * Gives a test its own directory for as long as a TempTree lives, and records the state of a tree
 * as a map that can be compared with a later one. File work goes through the helpers of files.h,
 * whose failed results become exceptions where a test could not go on.
 */
#include "tests/support/tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/files.h"

namespace quillfen::test_support {

TempTree::TempTree() {
  path_ = MakeTemporaryDirectory(TemporaryBase(), "quillfen-test-");
  // A constructor that throws gets no destructor call, and here no directory exists to remove.
  if (path_.empty()) throw std::runtime_error("mkdtemp");
}

TempTree::~TempTree() {
  RemoveTree(path_);
}

void TempTree::Write(const std::string& relative, const std::string& content) const {
  const std::string file = path_ + "/" + relative;
  MakeParents(file);
  if (!WriteFile(file, content)) throw std::runtime_error("cannot write " + file);
}

std::string TempTree::Read(const std::string& relative) const {
  std::string content;
  ReadFile(path_ + "/" + relative, content);
  return content;
}

std::map<std::string, FileState> Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, FileState> states;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    FileState state;
    state.Inode = st.st_ino;
    state.Mode = st.st_mode;
    // The seconds are widened to 64 bits before the multiplication, so the product does not
    // overflow where time_t is narrower.
    state.ModifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) ReadFile(entry.path(), state.Content);
    if (S_ISDIR(st.st_mode)) state.ModifiedNs = 0;
    // The key is computed from the two paths alone, so a link in the tree keeps its own name.
    states[entry.path().lexically_relative(root).string()] = state;
  }
  return states;
}

}  // namespace quillfen::test_support
