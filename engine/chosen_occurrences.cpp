/*
 * Looks paths up in a replace's choice and compares recorded stat data, without opening any file.
 */
#include "engine/chosen_occurrences.h"

namespace quillfen {

const ChosenFile* FindChosen(const ChosenOccurrences& chosen, const std::string& path) {
  const auto found = chosen.find(path);
  // Points into `chosen`, so it is valid only while that entry lives.
  return found == chosen.end() ? nullptr : &found->second;
}

bool StillTheSame(const ChosenFile& file, const struct stat& info) {
  // Nanoseconds can tell apart same-size rewrites within one second.
  return file.Device == info.st_dev && file.Inode == info.st_ino &&
         file.Size == static_cast<std::uint64_t>(info.st_size) &&
         file.Modified.tv_sec == info.st_mtim.tv_sec &&
         file.Modified.tv_nsec == info.st_mtim.tv_nsec;
}

}  // namespace quillfen
