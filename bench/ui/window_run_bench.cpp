// What the window adds to a run: the same only-finding run over the same tree, once
// through the engine alone (a sink that does nothing) and once from the main window's
// Start command (its sink lists each file, pumps the event queue, repaints and keeps the
// status line). The window's run should take at most 1.2 times the engine's.
//
// Trees: many small files (the per-entry pump and repaint dominate), and one large file
// (the per-block pump dominates). Only finding keeps the trees unchanged between runs;
// the find text sits at each file's end, so every byte is read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/scan.h"
#include "toolkit/services.h"
#include "toolkit/test_harness.h"
#include "toolkit/window.h"
#include "ui/copy_app.h"
#include "ui/main_dialog.h"
#include "ui/resources.h"

namespace quillfen {
namespace {

namespace fs = std::filesystem;

const fs::path& BenchRoot() {
  static const fs::path root = [] {
    char pattern[] = "/tmp/quillfen-ui-bench-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }();
  return root;
}

// `files` files of `size` bytes in directories of 100; every tenth holds the text.
fs::path MakeTree(const std::string& name, int files, std::size_t size) {
  const fs::path root = BenchRoot() / name;
  if (fs::exists(root)) return root;
  const std::string filler(size, 'x');
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / 100));
    fs::create_directories(dir);
    std::ofstream out(dir / ("f" + std::to_string(i) + ".txt"), std::ios::binary);
    out << filler << (i % 10 == 0 ? "needle" : "thread");
  }
  return root;
}

RunRequest Request(const fs::path& root) {
  RunRequest request;
  request.FindText = "needle";
  request.StartDirectory = root.string() + "/";
  request.FileFilter = "*.txt";
  request.OnlyFinding = true;
  return request;
}

void EngineAlone(benchmark::State& state, const fs::path& root) {
  const RunRequest request = Request(root);
  RunSink sink;
  for (auto _ : state) {
    std::atomic<bool> running{true};
    RunContext context(running, sink);
    DirectorySearch search;
    if (!search.Open(request.StartDirectory)) state.SkipWithError("cannot list the tree");
    ScanDirectory(request, request.StartDirectory, search, context);
    benchmark::DoNotOptimize(context.Progress.FilesListed);
  }
}

void InTheWindow(benchmark::State& state, const fs::path& root) {
  auto previous = SetMessageBoxFunction(
      [](TWindow*, std::string_view, std::string_view, unsigned) { return int{IDOK}; });
  TFrameWindow frame(kApplicationName, std::make_unique<TDiag>());
  frame.Create();
  auto& dialog = static_cast<TDiag&>(*frame.Client());
  PumpUntil([] { return false; }, 200);  // shown and painted before the clock starts
  dialog.FindEdit->SetText("needle");
  dialog.DirEdit->SetText(root.string() + "/");
  dialog.FilterCombo->SetText("*.txt");
  dialog.OnlyFindCheck->SetCheck(1);
  // How late a timer event is handled while the run holds the thread: the time a click
  // on Stop would wait.
  double worstDelayMs = 0;
  std::function<void()> arm;
  arm = [&] {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    RunLater(10, [&, due] {
      const std::chrono::duration<double, std::milli> late = std::chrono::steady_clock::now() - due;
      worstDelayMs = std::max(worstDelayMs, late.count());
      if (dialog.Running) arm();
    });
  };
  for (auto _ : state) {
    arm();
    dialog.ClickControl(kStartButtonId);
    benchmark::DoNotOptimize(dialog.ResultList->GetCount());
  }
  state.counters["worst_event_delay_ms"] = worstDelayMs;
  SetMessageBoxFunction(std::move(previous));
}

void BM_SmallFiles_Engine(benchmark::State& state) {
  EngineAlone(state, MakeTree("small", 20000, 2000));
}
void BM_SmallFiles_Window(benchmark::State& state) {
  InTheWindow(state, MakeTree("small", 20000, 2000));
}
void BM_LargeFile_Engine(benchmark::State& state) {
  EngineAlone(state, MakeTree("large", 1, 512u << 20));
}
void BM_LargeFile_Window(benchmark::State& state) {
  InTheWindow(state, MakeTree("large", 1, 512u << 20));
}

BENCHMARK(BM_SmallFiles_Engine)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_SmallFiles_Window)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_LargeFile_Engine)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_LargeFile_Window)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace quillfen

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!quillfen::StartWindowSystemForTests(argc, argv)) {
    std::fprintf(stderr, "cannot open a display\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quillfen::StopWindowSystemForTests();
  std::error_code ignored;
  std::filesystem::remove_all(quillfen::BenchRoot(), ignored);
  return 0;
}
