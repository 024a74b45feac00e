// A private settings file in INI form, read and written without any window library.
// The syntax it reads and writes is that of ProfileDocument (profile_document.h).
//
// Reading never fails: a missing, unreadable or damaged file reads as far as it can, and
// whatever is missing falls back to the caller's defaults. At most kMaxProfileBytes of a
// file are read; a longer file, or one that could not be read to its end, is never
// written over, because a rewrite would lose what was not read.
//
// A save is atomic: the new text goes into a new file created exclusively in the same
// directory, is flushed to disk, and is renamed over the old file (whose permission bits,
// and owner where allowed, it takes); then the directory is flushed. A file that is a
// symbolic link is written through to its target and the link stays as it is. A failed
// save leaves the old file exactly as it was and no new file behind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ini/profile_document.h"

namespace quillfen {

// Settings are a few lines; anything beyond 1 MiB is not a settings file we wrote.
inline constexpr std::size_t kMaxProfileBytes = std::size_t{1} << 20;

// How the file read when the profile was built.
enum class ProfileSource {
  Missing,   // no file by that name: a save creates it
  Read,      // read whole
  Partial,   // longer than kMaxProfileBytes, or a read failed part-way: its complete
             // lines up to there were taken, and it is never saved over
  Unusable,  // not a regular file, or it could not be opened: nothing was taken, and it
             // is never saved over
};

class TProfile {
 public:
  // Reads `filePath` at once; `section` is the section every key below belongs to.
  TProfile(std::string section, std::string filePath);
  TProfile(const TProfile&) = delete;
  TProfile& operator=(const TProfile&) = delete;

  // The key's value, or `defaultValue` when the key, its section or the file is missing;
  // cut to at most `size` - 1 bytes (at a UTF-8 character boundary).
  std::string GetString(std::string_view key, std::string_view defaultValue,
                        std::size_t size) const;

  // Replaces the key's line in place, or adds it (and the section) when missing. An
  // empty value is written as "Key=". The change reaches the disk at Flush().
  void WriteString(std::string_view key, std::string_view value);

  // Writes the file atomically if anything changed (true at once when nothing did).
  // False when the save failed or was refused; the old file is then exactly as it was.
  bool Flush();

  ProfileSource Source() const { return source_; }

 private:
  std::string section_;
  std::string filePath_;
  ProfileSource source_ = ProfileSource::Missing;
  ProfileDocument document_;
};

}  // namespace quillfen
