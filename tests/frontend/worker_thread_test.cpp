// The worker thread beside a window's own: the turns go on while the work does, the last
// turn sees everything the work left, and a turn with more to do comes back at once.
#include "frontend/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quillfen {
namespace {

TEST(WorkerThread, TurnsGoOnWhileTheWorkDoesAndTheLastSeesItEnded) {
  std::atomic<bool> release{false};
  std::atomic<int> produced{0};
  WorkerThread worker;
  ASSERT_TRUE(worker.Start([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    produced = 7;  // what the work leaves at its very end
  }));
  int turns = 0;
  int endedTurns = 0;
  int seenAtEnd = -1;
  worker.TakeTurns([&](bool ended) {
    ++turns;
    // The work waits for this thread: it can end only while the turns go on.
    if (turns == 5) release = true;
    if (ended) {
      ++endedTurns;
      seenAtEnd = produced;
    }
    return false;
  });
  EXPECT_GE(turns, 6);
  EXPECT_EQ(endedTurns, 1) << "one turn after the end, then no more";
  EXPECT_EQ(seenAtEnd, 7);
}

TEST(WorkerThread, ATurnWithMoreToDoIsCalledAgainBeforeTheEnd) {
  WorkerThread worker;
  ASSERT_TRUE(worker.Start([] {}));
  int backlog = 3;
  int endedTurns = 0;
  worker.TakeTurns([&](bool ended) {
    if (ended) ++endedTurns;
    if (backlog == 0) return false;
    --backlog;
    return true;
  });
  EXPECT_EQ(backlog, 0) << "the turns stopped with work still to do";
  EXPECT_GE(endedTurns, 1);
}

TEST(WorkerThread, NothingStartedTakesNoTurn) {
  WorkerThread worker;
  int turns = 0;
  worker.TakeTurns([&](bool) {
    ++turns;
    return false;
  });
  EXPECT_EQ(turns, 0);
}

}  // namespace
}  // namespace quillfen
