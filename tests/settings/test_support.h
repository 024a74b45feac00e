// Temporary directories and small file helpers for the settings tests.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace quillfen::test {

// A fresh directory under `base` (by default $TMPDIR, else /tmp), removed with everything
// in it at the end; permissions that a test took away are given back first.
class TempDir {
 public:
  explicit TempDir(const char* base = nullptr);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// The whole file, or "<missing>" when it cannot be opened.
std::string ReadFile(const std::string& path);
// The names in `directory`, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& directory);
struct stat StatOf(const std::string& path);  // fails the test if lstat fails
void MakeDirectory(const std::string& path, mode_t mode = 0755);

}  // namespace quillfen::test
