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

// How far the calling thread's I/O gives way to others'.
enum class IoPriority {
  Idle,    // the idle class: served only when no other program waits for the disk
  Lowest,  // the lowest level of the best-effort class: after everybody else's, never starved
};
// Sets the calling thread's I/O priority; false where the kernel refuses (then it runs
// as it was).
bool LowerIoPriority(IoPriority priority);

class JournalCleaner {
 public:
  JournalCleaner() = default;
  ~JournalCleaner() { Stop(); }
  JournalCleaner(const JournalCleaner&) = delete;
  JournalCleaner& operator=(const JournalCleaner&) = delete;

  // Starts removing what waits under `root` on a thread of its own at the lowest I/O
  // priority of the best-effort class (not the idle class, under which a busy disk can
  // hold each of its reads back for seconds: the window stops it for its own runs
  // anyway), unless it is at work already; its unlinks go side by side. A cleaner of
  // another process at work under the root is waited for. Without a thread to be had,
  // the work waits for a later run.
  // A cleaner paused is waited for first (the few unlinks it had in hand).
  void Start(const std::string& root);
  // Asks the work to end after the unlinks in hand, and returns at once: before a run or
  // an undo of the window, which never waits for it. What is left waits for the next
  // Start.
  void Pause() { stop_ = true; }
  // The same, and waits for the thread: when the window closes.
  void Stop();
  // True while its thread works.
  bool Working() const { return working_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> working_{false};
};

}  // namespace quillfen
