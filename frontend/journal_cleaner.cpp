#include "frontend/journal_cleaner.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "engine/journal/run_journal.h"

namespace quillfen {
namespace {

// Of <linux/ioprio.h>, whose own helpers do not build as C++.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioLowestLevel = 7;

}  // namespace

bool LowerIoPriority(IoPriority priority) {
  const int value = priority == IoPriority::Idle
                        ? kIoprioClassIdle << kIoprioClassShift
                        : (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestLevel;
  // Who 0 with IOPRIO_WHO_PROCESS is the calling thread: a window's cleaner lowers itself,
  // not the window.
  return syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, value) == 0;
}

void JournalCleaner::Start(const std::string& root) {
  if (working_.load() && !stop_.load()) return;
  if (thread_.joinable()) thread_.join();  // ended by itself, or paused
  stop_ = false;
  working_ = true;
  try {
    thread_ = std::thread([this, root] {
      LowerIoPriority(IoPriority::Lowest);
      CleanOptions options;
      options.Stop = &stop_;
      options.WaitTurn = true;
      options.Parallel = true;
      RemoveDroppedRuns(root, options);
      working_ = false;
    });
  } catch (const std::system_error&) {
    working_ = false;  // left for a later run
  }
}

void JournalCleaner::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  working_ = false;
}

}  // namespace quillfen
