// The one thing the commit stage asks of a run's undo journal: keeping the original of
// each file the run changes, durably, before the file's new content takes its name. The
// journal (engine/journal/journal_keeper.h) implements it; a front end hands one to a run
// as RunOptions::Journal and needs nothing else of the commit stage.
//
// What an implementation may rely on:
// - Keep is called once a file's work file is complete, while the original is still open
//   and unchanged since it was opened; from several jobs at once.
// - A kept file whose commit then fails (its check after Keep, its flush or its exchange)
//   is given up with Forget(token), before or after it was made durable; no file is
//   renamed whose Keep failed.
// - Before the first exchange of a batch, every file kept for that batch is made durable:
//   by MakeDurable, or by a flush of the descriptors FlushTargets gave followed by
//   Flushed. FlushTargets and its Flushed come in pairs, one cycle of the commit stage at
//   a time; MakeDurable (a file committed on its own) may come from any job, meanwhile
//   too.
// What a caller may rely on: no failure from MakeDurable or Flushed means every file kept
// before the call is on disk with its record; a failure means none of those files may be
// renamed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/fs/failure.h"

namespace quillfen {

class OriginalKeeper {
 public:
  virtual ~OriginalKeeper() = default;
  // Keeps the original open as `openedFd` (`opened` its fstat when it was opened) of
  // `name` in `directoryFd`, and records the file (`path`) with its complete work file
  // (`work`). None, or the failure (then the file is failed with it and nothing of it is
  // kept); `token` names what was kept. Keeping moves the original's change time (a link of
  // the inode): the caller takes its reference for the later checks after this call.
  virtual Failure Keep(int directoryFd, const char* name, const std::string& path, int openedFd,
                       const struct stat& opened, const struct stat& work,
                       std::uint64_t& token) = 0;
  virtual void Forget(std::uint64_t token) = 0;
  // Every file kept so far is durable when this returns no failure.
  virtual Failure MakeDurable() = 0;
  // For a stage that flushes many descriptors at once: appends to `fds` those whose
  // fsync makes every file kept so far durable, and returns true; then Flushed(0, or the
  // first errno of those flushes) stands for MakeDurable and returns as it would. False
  // (nothing appended) when a flush of descriptors is not enough: MakeDurable then.
  virtual bool FlushTargets(std::vector<int>& fds) {
    (void)fds;
    return false;
  }
  virtual Failure Flushed(int error) { return Failure::Of(error); }
  virtual dev_t Device() const = 0;  // where the kept originals live
  virtual int Fd() const = 0;        // a descriptor there, for that flush
};

}  // namespace quillfen
