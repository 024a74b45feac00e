// An open listing of one directory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "engine/fs/failure.h"

namespace quillfen {

// Stands on one entry at a time. Entries come in the order the file system gives, "."
// and ".." included where it lists them, and hidden (dot-named) entries included: the
// walk decides what to pass over.
class DirectoryListing {
 public:
  enum class EntryKind { File, Directory, Other };  // Other: links, FIFOs, sockets, devices

  DirectoryListing();
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  // Opens `path` and stands on its first entry; false when it cannot be listed or yields
  // no entry at all (Error() tells which). A link given as `path` is followed: the
  // caller chose it.
  bool Open(const std::string& path);
  // Opens the subdirectory `name` of `parent`, never through a symbolic link.
  bool OpenAt(const DirectoryListing& parent, const char* name);
  // Takes over the open directory `fd` (closed on failure) and stands on its first entry.
  bool Adopt(int fd);

  const char* Name() const;  // the current entry's name
  // From the listing's entry type; only a file system that gives none costs an lstat.
  EntryKind Kind() const;
  ino_t Inode() const;           // the current entry's inode number as the listing gives it
  bool Next();                   // false at the end of the listing, or when it cannot be read on
  int Fd() const;                // the open directory, for opening entries relative to it
  dev_t Device() const;          // the device the directory lives on
  ino_t DirectoryInode() const;  // the directory's own inode number
  // The directory's status (owner, mode, change time, ...) as it was when it was opened
  // (or resumed).
  const struct stat& Status() const;
  // What ended the listing: the open or read that failed (an errno), or a Resume that
  // found another directory; none when it opened and ended normally (or yielded no entry
  // at all).
  Failure Failed() const;

  // Stands on the first entry again; false as Open. After KeepEntries and a listing read
  // to its end, gives the kept entries again without reading the directory a second
  // time: what the listing showed, not what was added or removed since.
  bool Rewind();

  // Keeps the entries from the current one on (names, types and inode numbers), so that
  // the next Rewind() need not list the directory again. Bounded: past a number of
  // entries or bytes of names, nothing is kept and Rewind() reads the directory anew.
  void KeepEntries();

  // Closes the listing, keeping where it stood, so that a deep walk need not hold a
  // descriptor per level. Resume takes `fd`, a new descriptor of the same directory
  // (closed on failure), and stands on the entry `currentName` again, the one it stood
  // on: at the position it was read from when the file system keeps positions, else
  // found by listing the directory from its start. When that entry is gone, the next
  // Next() gives the entry that followed it. False when `fd` is not the same directory
  // (Failed() is then DirectoryReplaced) or the listing cannot be read.
  void Suspend();
  bool Resume(int fd, const char* currentName);
  bool Suspended() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen
