#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/directory_listing.h"
#include "engine/entry_kind.h"
#include "engine/fs/file_io.h"

namespace quillfen {
namespace {

// What one listing keeps for its replay at most: a directory of a million entries is
// listed twice rather than held whole in memory.
constexpr std::size_t kKeptEntriesMost = 1 << 16;
constexpr std::size_t kKeptNameBytesMost = 4 << 20;

// One record of getdents64 as the kernel lays it out; the name, NUL-ended, follows `Type`.
struct RawEntry {
  std::uint64_t Inode;
  std::int64_t Next;  // the position of the entry after this one
  unsigned short Length;
  unsigned char Type;
};
constexpr std::size_t kNameAt = offsetof(RawEntry, Type) + 1;

const char* NameOf(const RawEntry& entry) {
  return reinterpret_cast<const char*>(&entry) + kNameAt;
}

// The listing is read with getdents64 into a buffer of its own, not through the C
// library's DIR: fdopendir asks fstat and fcntl again what Take has already looked at,
// three system calls for every directory of a walk.
constexpr std::size_t kListingBuffer = 32 * 1024;

struct KeptEntry {
  std::size_t NameAt;  // in KeptNames, with its final NUL
  ino_t Inode;
  unsigned char Type;
};

}  // namespace

struct DirectoryListing::Impl {
  int Listing = -1;  // the directory's descriptor
  std::unique_ptr<unsigned char[]> Buffer;
  std::size_t BufferUsed = 0;
  std::size_t BufferAt = 0;        // the next record in Buffer
  std::int64_t NextPosition = 0;   // of the entry after the current one
  const RawEntry* Entry = nullptr;
  std::int64_t EntryPosition = 0;  // where the current entry was read from
  dev_t Device = 0;
  ino_t Inode = 0;
  struct stat Status = {};
  int Error = 0;          // the errno that ended the listing
  bool Replaced = false;  // a resume found another directory (Error is 0)
  bool Suspended = false;
  bool Pending = false;  // Entry is the one the next Next() gives

  // The entries kept for a replay, and where the replay stands.
  bool Keeping = false;  // each entry read is added
  bool Replaying = false;
  std::vector<KeptEntry> Kept;
  std::string KeptNames;
  std::size_t ReplayAt = 0;

  ~Impl() { Close(); }

  void Forget() {
    Keeping = false;
    Replaying = false;
    std::vector<KeptEntry>().swap(Kept);
    std::string().swap(KeptNames);
    ReplayAt = 0;
  }

  void Keep(const RawEntry& entry) {
    const char* name = NameOf(entry);
    const std::size_t length = std::strlen(name) + 1;
    if (Kept.size() >= kKeptEntriesMost || KeptNames.size() + length > kKeptNameBytesMost) {
      Forget();
      return;
    }
    try {
      Kept.push_back(KeptEntry{KeptNames.size(), static_cast<ino_t>(entry.Inode), entry.Type});
      KeptNames.append(name, length);
    } catch (const std::bad_alloc&) {
      Forget();  // the directory is read again instead
    }
  }

  const KeptEntry* Replayed() const {
    return Replaying && ReplayAt < Kept.size() ? &Kept[ReplayAt] : nullptr;
  }

  void Close() {
    if (Listing >= 0) close(Listing);
    Listing = -1;
    Entry = nullptr;
    BufferUsed = BufferAt = 0;
    Buffer.reset();  // a suspended listing holds no buffer, like a closed DIR
  }

  // The listing from `position` on (0: its start), as seekdir and rewinddir do.
  void SeekTo(std::int64_t position) {
    BufferUsed = BufferAt = 0;
    NextPosition = position;
    Entry = nullptr;
    if (lseek(Listing, static_cast<off_t>(position), SEEK_SET) < 0) Error = errno;
  }

  // One entry on; false at the end or on a failed read (Error set).
  bool Read() {
    EntryPosition = NextPosition;
    Entry = nullptr;
    if (BufferAt >= BufferUsed) {
      BufferUsed = BufferAt = 0;
      ssize_t count;
      do {
        count = getdents64(Listing, Buffer.get(), kListingBuffer);
      } while (count < 0 && errno == EINTR);
      if (count < 0) {
        Error = errno;
        return false;
      }
      if (count == 0) {  // the end
        Error = 0;
        return false;
      }
      BufferUsed = static_cast<std::size_t>(count);
    }
    Entry = reinterpret_cast<const RawEntry*>(Buffer.get() + BufferAt);
    BufferAt += Entry->Length;
    NextPosition = Entry->Next;
    if (Keeping) Keep(*Entry);
    return true;
  }

  // Takes over `fd` (closing it on failure).
  bool Take(int fd) {
    Close();
    const bool resuming = Suspended;
    Suspended = false;
    Pending = false;
    Error = 0;
    Replaced = false;
    if (!resuming || !Replaying) Forget();  // a replay goes on after a resume
    if (fd < 0) {
      Error = errno;
      return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      Error = errno;
      close(fd);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      Error = ENOTDIR;
      close(fd);
      return false;
    }
    if (!Buffer) {
      Buffer.reset(new (std::nothrow) unsigned char[kListingBuffer]);
      if (!Buffer) {
        Error = ENOMEM;
        close(fd);
        return false;
      }
    }
    Device = st.st_dev;
    Inode = st.st_ino;
    Status = st;
    Listing = fd;
    BufferUsed = BufferAt = 0;
    NextPosition = 0;
    return true;
  }
};

DirectoryListing::DirectoryListing() : impl_(std::make_unique<Impl>()) {}
DirectoryListing::~DirectoryListing() = default;

bool DirectoryListing::Open(const std::string& path) {
  return Adopt(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool DirectoryListing::OpenAt(const DirectoryListing& parent, const char* name) {
  if (parent.impl_->Listing < 0) {
    impl_->Close();
    impl_->Error = EBADF;
    impl_->Replaced = false;
    return false;
  }
  return Adopt(
      openat(parent.Fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

bool DirectoryListing::Adopt(int fd) {
  return impl_->Take(fd) && impl_->Read();
}

const char* DirectoryListing::Name() const {
  if (impl_->Replaying) {
    const KeptEntry* kept = impl_->Replayed();
    return kept != nullptr ? impl_->KeptNames.data() + kept->NameAt : "";
  }
  return impl_->Entry != nullptr ? NameOf(*impl_->Entry) : "";
}

DirectoryListing::EntryKind EntryKindOf(unsigned char type, int directoryFd, const char* name) {
  using Kind = DirectoryListing::EntryKind;
  if (type == DT_UNKNOWN) {
    // Some file systems give no type in the listing: ask, without following a link.
    struct stat st;
    if (fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    return Kind::Other;
  }
  if (type == DT_REG) return Kind::File;
  if (type == DT_DIR) return Kind::Directory;
  return Kind::Other;
}

DirectoryListing::EntryKind DirectoryListing::Kind() const {
  if (impl_->Replaying) {
    const KeptEntry* kept = impl_->Replayed();
    if (kept == nullptr) return EntryKind::Other;
    return EntryKindOf(kept->Type, Fd(), impl_->KeptNames.data() + kept->NameAt);
  }
  const RawEntry* entry = impl_->Entry;
  if (entry == nullptr) return EntryKind::Other;
  return EntryKindOf(entry->Type, Fd(), NameOf(*entry));
}

ino_t DirectoryListing::Inode() const {
  if (impl_->Replaying) {
    const KeptEntry* kept = impl_->Replayed();
    return kept != nullptr ? kept->Inode : 0;
  }
  return impl_->Entry != nullptr ? static_cast<ino_t>(impl_->Entry->Inode) : 0;
}

bool DirectoryListing::Next() {
  if (impl_->Listing < 0) return false;
  if (impl_->Replaying) {
    if (impl_->ReplayAt < impl_->Kept.size()) ++impl_->ReplayAt;
    if (impl_->Replayed() != nullptr) return true;
    // The replay is over: its memory goes, and it stays at its end (whatever the
    // directory, reopened by a resume, now shows) until a rewind.
    std::vector<KeptEntry>().swap(impl_->Kept);
    std::string().swap(impl_->KeptNames);
    impl_->ReplayAt = 0;
    impl_->Entry = nullptr;
    return false;
  }
  if (impl_->Pending) {
    impl_->Pending = false;
    return impl_->Entry != nullptr;
  }
  return impl_->Read();
}

int DirectoryListing::Fd() const {
  return impl_->Listing;
}

dev_t DirectoryListing::Device() const {
  return impl_->Device;
}
ino_t DirectoryListing::DirectoryInode() const {
  return impl_->Inode;
}
const struct stat& DirectoryListing::Status() const {
  return impl_->Status;
}
Failure DirectoryListing::Failed() const {
  if (impl_->Replaced) return Failure(FailureKind::DirectoryReplaced);
  return Failure::Of(impl_->Error);
}

bool DirectoryListing::Rewind() {
  Impl& impl = *impl_;
  if (impl.Listing < 0) return false;
  // Kept entries replace a second listing only when the first was read to its end.
  const bool whole = impl.Keeping && impl.Error == 0 && impl.Entry == nullptr && !impl.Pending;
  if (whole && !impl.Kept.empty()) {
    impl.Keeping = false;
    impl.Replaying = true;
    impl.ReplayAt = 0;
    return true;
  }
  impl.Forget();
  impl.Error = 0;
  impl.SeekTo(0);
  return impl.Error == 0 && impl.Read();
}

void DirectoryListing::KeepEntries() {
  Impl& impl = *impl_;
  impl.Forget();
  if (impl.Listing < 0 || impl.Pending) return;
  impl.Keeping = true;
  if (impl.Entry != nullptr) impl.Keep(*impl.Entry);
}

void DirectoryListing::Suspend() {
  if (impl_->Listing < 0) return;
  impl_->Close();
  impl_->Suspended = true;
}

bool DirectoryListing::Suspended() const {
  return impl_->Suspended;
}

bool DirectoryListing::Resume(int fd, const char* currentName) {
  Impl& impl = *impl_;
  const std::int64_t position = impl.EntryPosition;
  const dev_t device = impl.Device;
  const ino_t inode = impl.Inode;
  const auto fail = [&](int error, bool replaced = false) {
    impl.Close();
    impl.Device = device;  // still what a later attempt must find again
    impl.Inode = inode;
    impl.EntryPosition = position;
    impl.Error = error;
    impl.Replaced = replaced;
    return false;
  };
  if (!impl.Take(fd)) return fail(impl.Error);
  if (impl.Device != device || impl.Inode != inode) return fail(0, true);
  // A replay stands on its kept entry whatever the directory now holds.
  if (impl.Replaying) return true;
  impl.SeekTo(position);
  if (impl.Error == 0 && impl.Read() && std::strcmp(NameOf(*impl.Entry), currentName) == 0) {
    return true;
  }
  // The file system gave another entry at that position: find the entry by listing the
  // directory again from its start, which gives the same order while it is unchanged.
  impl.Error = 0;
  impl.SeekTo(0);
  while (impl.Error == 0 && impl.Read()) {
    if (std::strcmp(NameOf(*impl.Entry), currentName) == 0) return true;
  }
  if (impl.Error != 0) return fail(impl.Error);
  // The entry is gone (removed while the walk was below it). Where it stood now lies the
  // entry after it, whether the file system keeps positions or counts entries: the next
  // Next() gives that one.
  impl.SeekTo(position);
  impl.Read();
  impl.Pending = true;
  return true;
}

}  // namespace quillfen
