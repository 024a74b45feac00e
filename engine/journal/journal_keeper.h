// The run journal as the commit stage's keeper of originals (engine/original_keeper.h):
// a front end that starts a journal for a replace run hands `JournalKeeper(journal)` to
// the run as RunOptions::Journal.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/thread_safety.h"
#include "engine/journal/run_journal.h"
#include "engine/original_keeper.h"

namespace quillfen {

class JournalKeeper : public OriginalKeeper {
 public:
  explicit JournalKeeper(RunJournal& journal) : journal_(journal) {}

  // KeepOriginal, then Record; a failed Record has given up the kept original itself.
  Failure Keep(int directoryFd, const char* name, const std::string& path, int openedFd,
               const struct stat& opened, const struct stat& work, std::uint64_t& token) override;
  void Forget(std::uint64_t token) override;
  Failure MakeDurable() override { return journal_.MakeDurable(); }
  bool FlushTargets(std::vector<int>& fds) override { return journal_.DurableTargets(fds); }
  Failure Flushed(int error) override { return journal_.TargetsFlushed(error); }
  dev_t Device() const override { return journal_.Device(); }
  int Fd() const override { return journal_.FolderFd(); }

 private:
  RunJournal& journal_;
  // lock_ guards the tokens and what they name; Keep and Forget come from every job, and
  // neither calls the journal with it held.
  Mutex lock_;
  std::uint64_t next_ QF_GUARDED_BY(lock_) = 0;
  // What was kept, until the end of the run: a file may still be given up after its
  // entry was made durable (its exchange fails).
  std::unordered_map<std::uint64_t, KeptOriginal> kept_ QF_GUARDED_BY(lock_);
};

}  // namespace quillfen
