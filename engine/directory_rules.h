// The directories a run never enters, whatever it is asked: the records of version
// control, the run journal's own folder, pseudo file systems, and the directories the
// request excludes by name.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "engine/run_request.h"

namespace quillfen {

// ".git", ".hg", ".svn", ".bzr", "_darcs" or "CVS", exactly.
bool IsVersionControlName(const char* name);

// The folder of the run journals, the one above DefaultJournalRoot():
// $XDG_STATE_HOME/quillfen, or ~/.local/state/quillfen; empty when none can be told.
std::string JournalFolder();

// The name of the pseudo file system (proc, sysfs, debugfs, ...) the open directory `fd`
// lies on, or nullptr for a file system that holds files of its own. Reading files of a
// pseudo file system can block forever (/proc/kmsg) or have effects of its own.
const char* PseudoFileSystemOf(int fd);

// The folder a run must not start in or below, found on the real path of
// `startDirectory` (links resolved): a version-control folder, or the journal folder.
struct ProtectedFolder {
  enum class Kind { None, VersionControl, Journal };
  Kind What = Kind::None;
  std::string RealPath;  // of the folder, without a final '/'
};
// None also when the directory cannot be resolved (the open that follows reports that).
ProtectedFolder FindProtectedFolder(const std::string& startDirectory);

// The checks of one walk, prepared once.
class DirectoryRules {
 public:
  explicit DirectoryRules(const RunRequest& request);

  // A subdirectory by its name alone: a version-control folder or one the request
  // excludes. `scratch` holds the lowered name.
  bool PassesOverName(const char* name, std::string& scratch) const;
  // A subdirectory by its identity: the journal folder. A folder made after the walk
  // began is found by its name.
  bool PassesOverIdentity(dev_t device, ino_t inode, const char* name) const;

 private:
  std::vector<std::string> excluded_;  // lowered patterns
  std::string journal_;                // its path, empty when none can be told
  std::string journalName_;            // its last component
  bool journalKnown_ = false;
  dev_t journalDevice_ = 0;
  ino_t journalInode_ = 0;
};

}  // namespace quillfen
