// An open listing of one directory.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace quillfen {

// Stands on one entry at a time. Entries come in the order the file system gives, "."
// and ".." included where it lists them, and hidden (dot-named) entries included: the
// walk decides what to pass over.
class DirectorySearch {
 public:
  enum class EntryKind { File, Directory, Other };  // Other: links, FIFOs, sockets, devices

  DirectorySearch();
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Opens `path` and stands on its first entry; false when it cannot be listed or yields
  // no entry at all. A link given as `path` is followed: the caller chose it.
  bool Open(const std::string& path);
  // Opens the subdirectory `name` of `parent`, never through a symbolic link.
  bool OpenAt(const DirectorySearch& parent, const char* name);

  const char* Name() const;  // the current entry's name
  // From the listing's entry type; only a file system that gives none costs an lstat.
  EntryKind Kind() const;
  ino_t Inode() const;   // the current entry's inode number as the listing gives it
  bool Next();           // false at the end of the listing (or when it cannot be read on)
  int Fd() const;        // the open directory, for opening entries relative to it
  dev_t Device() const;  // the device the directory lives on

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen
