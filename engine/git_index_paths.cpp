#include "engine/git_index_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/fs/file_io.h"

namespace quillfen {
namespace {

// The index file's layout: a 12-byte header ("DIRC", the version, the number of
// entries), the entries sorted by path, extensions (a 4-byte name, a 4-byte size, the
// data), and a 20-byte hash of all that went before. An entry is 62 bytes of file data
// (times, device, inode, mode, owner, size, object name, flags), two more flag bytes in
// versions 3 and 4 when the flags say so, and the path: in versions 2 and 3 in full,
// ended by NULs up to a multiple of 8 bytes; in version 4 as the number of bytes to drop
// from the end of the previous path and what follows, ended by one NUL.
constexpr std::size_t kHeader = 12;
constexpr std::size_t kHash = 20;
constexpr std::size_t kEntryFixed = 62;
constexpr std::size_t kFlagsAt = 60;
constexpr unsigned kExtendedFlag = 0x4000;
constexpr unsigned kNameLengthMask = 0x0fff;
// The most this reader takes: the index of a working copy of a million files is about a
// hundred megabytes.
constexpr std::size_t kMostIndexBytes = std::size_t{256} << 20;

std::uint32_t Be32(const unsigned char* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

unsigned Be16(const unsigned char* at) {
  return (unsigned{at[0]} << 8) | unsigned{at[1]};
}

// Version 4's number: 7 bits a byte, the high bit set on all but the last, each further
// byte adding one before the shift (so that every number has one spelling).
bool ReadVarint(const unsigned char*& at, const unsigned char* end, std::size_t& value) {
  if (at == end) return false;
  unsigned char byte = *at++;
  value = byte & 0x7f;
  while ((byte & 0x80) != 0) {
    if (at == end || value > (SIZE_MAX >> 8)) return false;
    byte = *at++;
    value = ((value + 1) << 7) | (byte & 0x7f);
  }
  return true;
}

// Where a path ends: at its NUL, which must come before `end`. The flags hold its
// length when it is shorter than 0xfff bytes; a path the flags misstate is not git's.
const unsigned char* PathEnd(const unsigned char* path, const unsigned char* end,
                             std::size_t flagLength) {
  if (flagLength < kNameLengthMask) {
    if (static_cast<std::size_t>(end - path) <= flagLength || path[flagLength] != 0) {
      return nullptr;
    }
    return path + flagLength;
  }
  const void* nul = std::memchr(path, 0, static_cast<std::size_t>(end - path));
  return static_cast<const unsigned char*>(nul);
}

GitIndexRead Parse(GitIndexPaths& into) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(into.Storage.data());
  const std::size_t size = into.Storage.size();
  errno = 0;
  if (size < kHeader + kHash || std::memcmp(begin, "DIRC", 4) != 0) return GitIndexRead::NotRead;
  const std::uint32_t version = Be32(begin + 4);
  if (version < 2 || version > 4) return GitIndexRead::NotRead;
  const std::uint32_t entries = Be32(begin + 8);
  const unsigned char* const end = begin + size - kHash;
  // No entry is shorter than its fixed part and a NUL: a count beyond that is no index.
  if (entries > static_cast<std::size_t>(end - begin - kHeader) / (kEntryFixed + 1)) {
    return GitIndexRead::NotRead;
  }

  // Version 4's paths are rebuilt one from the other; they go into a store of their own,
  // and the views are made once it has stopped growing.
  std::string rebuilt;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // version 4: into `rebuilt`
  if (version == 4) {
    spans.reserve(entries);
    rebuilt.reserve(size);
  } else {
    into.Paths.reserve(entries);
  }
  // The previous path, by its place (version 4's store may move as it grows).
  const char* previousBase = into.Storage.data();
  std::size_t previousAt = 0;
  std::size_t previousLength = 0;
  const unsigned char* at = begin + kHeader;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (static_cast<std::size_t>(end - at) < kEntryFixed) return GitIndexRead::NotRead;
    const unsigned flags = Be16(at + kFlagsAt);
    std::size_t fixed = kEntryFixed;
    if ((flags & kExtendedFlag) != 0) {
      if (version == 2) return GitIndexRead::NotRead;
      fixed += 2;
    }
    const unsigned char* path = at + fixed;
    if (path > end) return GitIndexRead::NotRead;
    const std::size_t flagLength = flags & kNameLengthMask;
    std::string_view name;
    if (version == 4) {
      std::size_t drop = 0;
      if (!ReadVarint(path, end, drop) || drop > previousLength) return GitIndexRead::NotRead;
      const void* nul = std::memchr(path, 0, static_cast<std::size_t>(end - path));
      if (nul == nullptr) return GitIndexRead::NotRead;
      const auto* const suffixEnd = static_cast<const unsigned char*>(nul);
      const std::size_t start = rebuilt.size();
      const std::size_t suffixLength = static_cast<std::size_t>(suffixEnd - path);
      // Grown first, so that the kept part is copied from where it stays.
      const std::size_t needed = start + previousLength - drop + suffixLength;
      if (rebuilt.capacity() < needed) rebuilt.reserve(std::max(needed, 2 * rebuilt.capacity()));
      rebuilt.append(rebuilt, previousAt, previousLength - drop);
      rebuilt.append(reinterpret_cast<const char*>(path), suffixLength);
      const std::size_t length = rebuilt.size() - start;
      if (flagLength < kNameLengthMask ? length != flagLength : length < kNameLengthMask) {
        return GitIndexRead::NotRead;
      }
      spans.emplace_back(start, length);
      previousBase = rebuilt.data();
      name = std::string_view(rebuilt).substr(start, length);
      at = suffixEnd + 1;
    } else {
      const unsigned char* const pathEnd = PathEnd(path, end, flagLength);
      if (pathEnd == nullptr) return GitIndexRead::NotRead;
      name = std::string_view(reinterpret_cast<const char*>(path),
                              static_cast<std::size_t>(pathEnd - path));
      // Padded with NULs (one at least) to a multiple of 8 bytes from the entry's start.
      const std::size_t used = fixed + name.size();
      const unsigned char* const next = at + ((used + 8) & ~std::size_t{7});
      if (next > end) return GitIndexRead::NotRead;
      for (const unsigned char* pad = pathEnd; pad < next; ++pad) {
        if (*pad != 0) return GitIndexRead::NotRead;
      }
      into.Paths.push_back(name);
      at = next;
    }
    // git keeps its entries sorted by path bytewise (the stages of one path together); an
    // index that is not is none this reader knows.
    if (name.empty() || name < std::string_view(previousBase + previousAt, previousLength)) {
      return GitIndexRead::NotRead;
    }
    previousAt = static_cast<std::size_t>(name.data() - previousBase);
    previousLength = name.size();
  }

  // The extensions: one whose name begins with a capital letter only adds to what the
  // entries say (the cached trees, the untracked cache, ...); any other changes what
  // they mean (a split index keeps its entries elsewhere, a sparse one folds folders),
  // and is libgit2's to read.
  while (at != end) {
    if (static_cast<std::size_t>(end - at) < 8 || at[0] < 'A' || at[0] > 'Z') {
      return GitIndexRead::NotRead;
    }
    const std::uint32_t length = Be32(at + 4);
    if (length > static_cast<std::size_t>(end - at) - 8) return GitIndexRead::NotRead;
    at += 8 + length;
  }

  if (version == 4) {
    into.Storage = std::move(rebuilt);
    into.Paths.reserve(spans.size());
    for (const auto& [start, length] : spans) {
      into.Paths.push_back(std::string_view(into.Storage).substr(start, length));
    }
  }
  return GitIndexRead::Read;
}

}  // namespace

GitIndexRead ParseGitIndexPaths(std::string bytes, GitIndexPaths& into) {
  into.Paths.clear();
  into.Storage = std::move(bytes);
  const GitIndexRead read = Parse(into);
  if (read != GitIndexRead::Read) {
    const int error = errno;
    into.Paths.clear();
    into.Storage.clear();
    errno = error;
  }
  return read;
}

GitIndexRead ReadGitIndexPaths(const std::string& path, GitIndexPaths& into) {
  into.Paths.clear();
  into.Storage.clear();
  OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return errno == ENOENT ? GitIndexRead::Absent : GitIndexRead::NotRead;
  // Read to its end, whatever size it had when opened. git replaces its index by renaming
  // a new file over it, never writing it in place: the file opened is one whole index,
  // whatever git does meanwhile. Only so far, though: what never ends (an index linked to
  // a device) or outgrows kMostIndexBytes is libgit2's, which reads the size the file
  // states and no more.
  struct stat info;
  std::string bytes;
  if (fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<std::uint64_t>(info.st_size) >= kMostIndexBytes) {
      errno = 0;
      return GitIndexRead::NotRead;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  }
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got >= kMostIndexBytes) {
        errno = 0;
        return GitIndexRead::NotRead;
      }
      bytes.resize(std::min(kMostIndexBytes, std::max<std::size_t>(64 * 1024, 2 * bytes.size())));
    }
    const ssize_t read = ReadSome(fd.Get(), reinterpret_cast<unsigned char*>(bytes.data()) + got,
                                  bytes.size() - got);
    if (read < 0) return GitIndexRead::NotRead;
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  bytes.resize(got);
  return ParseGitIndexPaths(std::move(bytes), into);
}

}  // namespace quillfen
