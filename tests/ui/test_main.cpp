// Runs the window tests inside a started window system, without its event loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/window_support/test_harness.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (for test discovery) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (!quillfen::StartWindowSystemForTests(argc, argv)) {
    std::fprintf(stderr, "cannot open a display (DISPLAY is \"%s\")\n",
                 std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
    return 1;
  }
  // A real modal window would wait for a person who is not there.
  quillfen::SetUnexpectedWindowHandler(
      [](const std::string& what) { ADD_FAILURE() << what; });
  const int status = RUN_ALL_TESTS();
  quillfen::StopWindowSystemForTests();
  return status;
}
