// The removal of the kept files of runs the journal's limits dropped, after the run that
// dropped them has ended: a run is over for the person once its own files are durable
// and listed, and the older runs it dropped are out of the journal already (one durable
// rename each, see Prune); what is left is unlinking their kept originals, which on a
// disk that discards what is freed takes as long as the run itself.
//
// The window removes them on a thread of its own while it idles (JournalCleaner); the
// command-line tool hands them to a detached process (cli/background_cleaner.h). Either
// may be interrupted (the window closed, the process killed): the next run's cleaner
// finishes the work, as RemoveDroppedRuns takes every dropped run it finds.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace quillfen {

// Sets the calling thread's I/O to the idle class, so that its unlinks wait for every
// other program's disk work; false where the kernel refuses (then it runs as it was).
bool LowerIoPriority();

class JournalCleaner {
 public:
  JournalCleaner() = default;
  ~JournalCleaner() { Stop(); }
  JournalCleaner(const JournalCleaner&) = delete;
  JournalCleaner& operator=(const JournalCleaner&) = delete;

  // Starts removing what waits under `root` on a thread of its own at the idle I/O
  // priority, unless it is at work already. A cleaner of another process at work under
  // the root is waited for. Without a thread to be had, the work waits for a later run.
  void Start(const std::string& root);
  // Ends the work after the file being removed and waits for the thread: before a run or
  // an undo of the window (which never waits longer than for one unlink), and when the
  // window closes. What is left waits for the next Start.
  void Stop();
  // True while its thread works.
  bool Working() const { return working_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> working_{false};
};

}  // namespace quillfen
