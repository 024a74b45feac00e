// A temporary tree of files for a test, and a snapshot of a tree to compare before and
// after a run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace quillfen::test_support {

// A fresh directory under the system's temporary directory, removed with its content.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Path() const { return path_; }  // without a final '/'
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file, making its directories.
  void Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;  // empty when it cannot be read

 private:
  std::string path_;
};

struct FileState {
  std::string Content;  // files only
  ino_t Inode = 0;
  mode_t Mode = 0;
  std::int64_t ModifiedNs = 0;  // 0 for directories, which renames inside touch
  bool operator==(const FileState&) const = default;
};

// Every entry below `root` (without following links), by its path relative to `root`.
std::map<std::string, FileState> Snapshot(const std::string& root);

}  // namespace quillfen::test_support
