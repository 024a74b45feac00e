/*
 * Wraps the shared file helpers for the settings tests and turns their failures into test failures
 * or marker strings. TempDir makes its directory when constructed and removes the tree when
 * destroyed; if none could be made, its path stays empty and nothing is removed. The reading
 * helpers return a marker instead of failing, so a comparison shows what was wrong.
 */
#include "test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace quillfen::test {

TempDir::TempDir(const char* base) {
  const std::string under =
      base != nullptr && base[0] != '\0' ? std::string(base) : test_support::TemporaryBase();
  path_ = test_support::MakeTemporaryDirectory(under, "quillfen-settings-");
  if (path_.empty()) {
    ADD_FAILURE() << "mkdtemp failed below " << under;
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) test_support::RemoveTree(path_);
}

std::string TempDir::operator/(const std::string& name) const {
  return path_ + "/" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(test_support::WriteFile(path, bytes)) << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  if (!test_support::ReadFile(path, bytes)) return "<missing>";
  return bytes;
}

std::vector<std::string> ListDirectory(const std::string& directory) {
  std::vector<std::string> names;
  if (!test_support::SortedNames(directory, names)) return {"<cannot list>"};
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

void MakeDirectory(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  // mkdir takes the bits of the umask away from mode, so chmod sets the exact permissions
  // afterwards.
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

}  // namespace quillfen::test
