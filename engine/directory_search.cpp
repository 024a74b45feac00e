#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/directory_search.h"
#include "engine/entry_kind.h"
#include "engine/file_io.h"

namespace quillfen {

struct DirectorySearch::Impl {
  DIR* Listing = nullptr;
  const dirent* Entry = nullptr;
  long EntryPosition = 0;  // where the current entry was read from
  dev_t Device = 0;
  ino_t Inode = 0;
  struct stat Status = {};
  int Error = 0;
  bool Suspended = false;
  bool Pending = false;  // Entry is the one the next Next() gives

  ~Impl() { Close(); }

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
    if (Entry == nullptr) Error = errno;
    return Entry != nullptr;
  }

  // Takes over `fd` (closing it on failure).
  bool Take(int fd) {
    Close();
    Suspended = false;
    Pending = false;
    Error = 0;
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

DirectorySearch::DirectorySearch() : impl_(std::make_unique<Impl>()) {}
DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::Open(const std::string& path) {
  return Adopt(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool DirectorySearch::OpenAt(const DirectorySearch& parent, const char* name) {
  if (parent.impl_->Listing == nullptr) {
    impl_->Close();
    impl_->Error = EBADF;
    return false;
  }
  return Adopt(
      openat(parent.Fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

bool DirectorySearch::Adopt(int fd) {
  return impl_->Take(fd) && impl_->Read();
}

const char* DirectorySearch::Name() const {
  return impl_->Entry != nullptr ? impl_->Entry->d_name : "";
}

DirectorySearch::EntryKind EntryKindOf(unsigned char type, int directoryFd, const char* name) {
  using Kind = DirectorySearch::EntryKind;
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

DirectorySearch::EntryKind DirectorySearch::Kind() const {
  const dirent* entry = impl_->Entry;
  if (entry == nullptr) return EntryKind::Other;
  return EntryKindOf(entry->d_type, Fd(), entry->d_name);
}

ino_t DirectorySearch::Inode() const {
  return impl_->Entry != nullptr ? impl_->Entry->d_ino : 0;
}

bool DirectorySearch::Next() {
  if (impl_->Listing == nullptr) return false;
  if (impl_->Pending) {
    impl_->Pending = false;
    return impl_->Entry != nullptr;
  }
  return impl_->Read();
}

int DirectorySearch::Fd() const {
  return impl_->Listing != nullptr ? dirfd(impl_->Listing) : -1;
}

dev_t DirectorySearch::Device() const {
  return impl_->Device;
}
ino_t DirectorySearch::DirectoryInode() const {
  return impl_->Inode;
}
const struct stat& DirectorySearch::Status() const {
  return impl_->Status;
}
int DirectorySearch::Error() const {
  return impl_->Error;
}

bool DirectorySearch::Rewind() {
  if (impl_->Listing == nullptr) return false;
  rewinddir(impl_->Listing);
  impl_->Error = 0;
  return impl_->Read();
}

void DirectorySearch::Suspend() {
  if (impl_->Listing == nullptr) return;
  impl_->Close();
  impl_->Suspended = true;
}

bool DirectorySearch::Suspended() const {
  return impl_->Suspended;
}

bool DirectorySearch::Resume(int fd, const char* currentName) {
  Impl& impl = *impl_;
  const long position = impl.EntryPosition;
  const dev_t device = impl.Device;
  const ino_t inode = impl.Inode;
  const auto fail = [&](int error) {
    impl.Close();
    impl.Device = device;  // still what a later attempt must find again
    impl.Inode = inode;
    impl.EntryPosition = position;
    impl.Error = error;
    return false;
  };
  if (!impl.Take(fd)) return fail(impl.Error);
  if (impl.Device != device || impl.Inode != inode) return fail(kErrorDirectoryReplaced);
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
