// A private settings file in INI form, read and written without any window library.
//
// Section and key names compare without regard to case; blanks around names and values
// are ignored; CR LF line ends and a UTF-8 byte-order mark are accepted. Writing keeps
// every other section, key, comment and blank line as it was. A save is atomic: a new
// file in the same directory, flushed, renamed over the old one; a file that is a
// symbolic link is written through to its target.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillfen {

class TProfile {
 public:
  // Reads `filePath` at once (a missing or unreadable file reads as empty).
  TProfile(std::string section, std::string filePath);
  ~TProfile();
  TProfile(const TProfile&) = delete;
  TProfile& operator=(const TProfile&) = delete;

  // The key's value, or `defaultValue` when the key, its section or the file is missing;
  // cut to at most `size` - 1 bytes (at a UTF-8 character boundary).
  std::string GetString(std::string_view key, std::string_view defaultValue,
                        std::size_t size) const;

  // Replaces the key's line in place, or adds it (and the section) when missing. An
  // empty value is written as "Key=". The change reaches the disk at Flush().
  void WriteString(std::string_view key, std::string_view value);

  // Writes the file atomically if anything changed. False when the save failed; the old
  // file is then exactly as it was.
  bool Flush();

  const std::string& FilePath() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace quillfen
