#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

struct KeptEntry {
  std::size_t NameAt;  // in KeptNames, with its final NUL
  ino_t Inode;
  unsigned char Type;
};

}  // namespace

struct DirectoryListing::Impl {
  DIR* Listing = nullptr;
  const dirent* Entry = nullptr;
  long EntryPosition = 0;  // where the current entry was read from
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

  void Keep(const dirent& entry) {
    const std::size_t length = std::strlen(entry.d_name) + 1;
    if (Kept.size() >= kKeptEntriesMost || KeptNames.size() + length > kKeptNameBytesMost) {
      Forget();
      return;
    }
    try {
      Kept.push_back(KeptEntry{KeptNames.size(), entry.d_ino, entry.d_type});
      KeptNames.append(entry.d_name, length);
    } catch (const std::bad_alloc&) {
      Forget();  // the directory is read again instead
    }
  }

  const KeptEntry* Replayed() const {
    return Replaying && ReplayAt < Kept.size() ? &Kept[ReplayAt] : nullptr;
  }

  void Close() {
    if (Listing != nullptr) closedir(Listing);
    Listing = nullptr;
    Entry = nullptr;
  }

  // One entry on; false at the end or on a failed read (Error set).
  bool Read() {
    EntryPosition = telldir(Listing);
    errno = 0;
    Entry = readdir(Listing);
    if (Entry == nullptr) {
      Error = errno;
      return false;
    }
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
    Device = st.st_dev;
    Inode = st.st_ino;
    Status = st;
    Listing = fdopendir(fd);
    if (Listing == nullptr) {
      Error = errno;
      close(fd);
      return false;
    }
    return true;
  }
};

DirectoryListing::DirectoryListing() : impl_(std::make_unique<Impl>()) {}
DirectoryListing::~DirectoryListing() = default;

bool DirectoryListing::Open(const std::string& path) {
  return Adopt(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool DirectoryListing::OpenAt(const DirectoryListing& parent, const char* name) {
  if (parent.impl_->Listing == nullptr) {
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
  return impl_->Entry != nullptr ? impl_->Entry->d_name : "";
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
  const dirent* entry = impl_->Entry;
  if (entry == nullptr) return EntryKind::Other;
  return EntryKindOf(entry->d_type, Fd(), entry->d_name);
}

ino_t DirectoryListing::Inode() const {
  if (impl_->Replaying) {
    const KeptEntry* kept = impl_->Replayed();
    return kept != nullptr ? kept->Inode : 0;
  }
  return impl_->Entry != nullptr ? impl_->Entry->d_ino : 0;
}

bool DirectoryListing::Next() {
  if (impl_->Listing == nullptr) return false;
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
  return impl_->Listing != nullptr ? dirfd(impl_->Listing) : -1;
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
  if (impl.Listing == nullptr) return false;
  // Kept entries replace a second listing only when the first was read to its end.
  const bool whole = impl.Keeping && impl.Error == 0 && impl.Entry == nullptr && !impl.Pending;
  if (whole && !impl.Kept.empty()) {
    impl.Keeping = false;
    impl.Replaying = true;
    impl.ReplayAt = 0;
    return true;
  }
  impl.Forget();
  rewinddir(impl.Listing);
  impl.Error = 0;
  return impl.Read();
}

void DirectoryListing::KeepEntries() {
  Impl& impl = *impl_;
  impl.Forget();
  if (impl.Listing == nullptr || impl.Pending) return;
  impl.Keeping = true;
  if (impl.Entry != nullptr) impl.Keep(*impl.Entry);
}

void DirectoryListing::Suspend() {
  if (impl_->Listing == nullptr) return;
  impl_->Close();
  impl_->Suspended = true;
}

bool DirectoryListing::Suspended() const {
  return impl_->Suspended;
}

bool DirectoryListing::Resume(int fd, const char* currentName) {
  Impl& impl = *impl_;
  const long position = impl.EntryPosition;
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
  seekdir(impl.Listing, position);
  if (impl.Read() && std::strcmp(impl.Entry->d_name, currentName) == 0) return true;
  // The file system gave another entry at that position: find the entry by listing the
  // directory again from its start, which gives the same order while it is unchanged.
  rewinddir(impl.Listing);
  impl.Error = 0;
  while (impl.Read()) {
    if (std::strcmp(impl.Entry->d_name, currentName) == 0) return true;
  }
  if (impl.Error != 0) return fail(impl.Error);
  // The entry is gone (removed while the walk was below it). Where it stood now lies the
  // entry after it, whether the file system keeps positions or counts entries: the next
  // Next() gives that one.
  seekdir(impl.Listing, position);
  impl.Read();
  impl.Pending = true;
  return true;
}

}  // namespace quillfen
