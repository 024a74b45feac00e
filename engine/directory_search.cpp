#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/entry_kind.h"
#include "engine/directory_search.h"

namespace quillfen {

struct DirectorySearch::Impl {
  DIR* Listing = nullptr;
  const dirent* Entry = nullptr;
  mutable dev_t Device = 0;
  mutable bool DeviceKnown = false;

  ~Impl() { Close(); }

  void Close() {
    if (Listing != nullptr) closedir(Listing);
    Listing = nullptr;
    Entry = nullptr;
    DeviceKnown = false;
  }

  // Takes over `fd` (closing it on failure) and reads the first entry.
  bool Start(int fd) {
    Close();
    if (fd < 0) return false;
    Listing = fdopendir(fd);
    if (Listing == nullptr) {
      close(fd);
      return false;
    }
    Entry = readdir(Listing);
    return Entry != nullptr;
  }
};

DirectorySearch::DirectorySearch() : impl_(std::make_unique<Impl>()) {}
DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::Open(const std::string& path) {
  return impl_->Start(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool DirectorySearch::OpenAt(const DirectorySearch& parent, const char* name) {
  if (parent.impl_->Listing == nullptr) {
    impl_->Close();
    return false;
  }
  return impl_->Start(
      openat(parent.Fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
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
  impl_->Entry = readdir(impl_->Listing);
  return impl_->Entry != nullptr;
}

int DirectorySearch::Fd() const {
  return impl_->Listing != nullptr ? dirfd(impl_->Listing) : -1;
}

dev_t DirectorySearch::Device() const {
  if (!impl_->DeviceKnown) {
    struct stat st;
    impl_->Device = (impl_->Listing != nullptr && fstat(Fd(), &st) == 0) ? st.st_dev : 0;
    impl_->DeviceKnown = true;
  }
  return impl_->Device;
}

}  // namespace quillfen
