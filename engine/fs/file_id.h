// A file by its device and inode, and the hash that sets and maps of them use.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace quillfen {

struct FileId {
  dev_t Device;
  ino_t Inode;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    // Inodes of one file system are dense and small: spread them before the device joins.
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.Inode) *
                                               0x9E3779B97F4A7C15ull ^
                                           static_cast<unsigned long long>(id.Device));
  }
};

}  // namespace quillfen
