// What the window adds to a run: the same only-finding run over the same tree, once
// through the engine alone (a sink that does nothing) and once from the main window's
// Start command (its sink lists each file, pumps the event queue, repaints and keeps the
// status line). The window's run should take at most 1.15 times the engine's: the
// window benchmarks report the median ratio of alternating pairs, window_to_engine.
//
// Trees: 100,000 small files, one in a hundred with a hit (the per-entry pump and
// repaint dominate); 50,000 small files that all hold the text (every file is listed:
// the list's inserts dominate); and one file of 1 GiB (the per-block pump dominates). Only finding
// keeps the trees unchanged between runs; the find text sits at each file's end, so
// every byte is read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run.h"
#include "tests/window_support/test_harness.h"
#include "toolkit/services.h"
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

// `files` files of `size` bytes in directories of 100; one in `every` holds the text.
fs::path MakeTree(const std::string& name, int files, std::size_t size, int every = 100) {
  const fs::path root = BenchRoot() / name;
  if (fs::exists(root)) return root;
  const std::string filler(size, 'x');
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / 100));
    fs::create_directories(dir);
    std::ofstream out(dir / ("f" + std::to_string(i) + ".txt"), std::ios::binary);
    out << filler << (i % every == 0 ? "needle" : "thread");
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

std::uint64_t RunEngine(const RunRequest& request) {
  RunSink sink;
  std::atomic<bool> running{true};

  DirectorySearch search;
  if (!search.Open(request.StartDirectory)) return 0;
  return PerformRun(request, search, running, sink, RunOptions{}).FilesListed;
}

void EngineAlone(benchmark::State& state, const fs::path& root) {
  const RunRequest request = Request(root);
  for (auto _ : state) benchmark::DoNotOptimize(RunEngine(request));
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
  // on Stop would wait. The state outlives this function, as the last timer may.
  struct Probe {
    double worstDelayMs = 0;
    bool armed = true;
    TDiag* dialog = nullptr;
  };
  auto probe = std::make_shared<Probe>();
  probe->dialog = &dialog;
  std::function<void(std::shared_ptr<Probe>)> arm = [&arm](std::shared_ptr<Probe> p) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    RunLater(10, [p, due, &arm] {
      // Only what arrives while the window's run holds the thread counts.
      if (!p->armed || !p->dialog->Running) return;
      const std::chrono::duration<double, std::milli> late = std::chrono::steady_clock::now() - due;
      p->worstDelayMs = std::max(p->worstDelayMs, late.count());
      arm(p);
    });
  };
  // The machine's speed drifts (other work shares it): engine and window runs
  // alternate, and the ratio of each pair is what counts.
  const RunRequest request = Request(root);
  std::vector<double> ratios;
  for (auto _ : state) {
    state.PauseTiming();
    const auto engineBegan = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(RunEngine(request));
    const std::chrono::duration<double> engine = std::chrono::steady_clock::now() - engineBegan;
    state.ResumeTiming();
    const auto windowBegan = std::chrono::steady_clock::now();
    arm(probe);
    // From inside the event loop, as a click reaches the program.
    RunInsideEventLoop([&] { dialog.ClickControl(kStartButtonId); });
    benchmark::DoNotOptimize(dialog.ResultList->GetCount());
    const std::chrono::duration<double> window = std::chrono::steady_clock::now() - windowBegan;
    ratios.push_back(window / engine);
  }
  probe->armed = false;
  std::sort(ratios.begin(), ratios.end());
  state.counters["window_to_engine"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.empty() ? 0 : ratios.front();
  state.counters["ratio_max"] = ratios.empty() ? 0 : ratios.back();
  state.counters["pairs"] = static_cast<double>(ratios.size());
  state.counters["worst_event_delay_ms"] = probe->worstDelayMs;
  SetMessageBoxFunction(std::move(previous));
}

void BM_SmallFiles_Engine(benchmark::State& state) {
  EngineAlone(state, MakeTree("small", 100000, 1000));
}
void BM_SmallFiles_Window(benchmark::State& state) {
  InTheWindow(state, MakeTree("small", 100000, 1000));
}
void BM_AllListed_Engine(benchmark::State& state) {
  EngineAlone(state, MakeTree("all", 50000, 100, 1));
}
void BM_AllListed_Window(benchmark::State& state) {
  InTheWindow(state, MakeTree("all", 50000, 100, 1));
}
void BM_LargeFile_Engine(benchmark::State& state) {
  EngineAlone(state, MakeTree("large", 1, 1024u << 20));
}
void BM_LargeFile_Window(benchmark::State& state) {
  InTheWindow(state, MakeTree("large", 1, 1024u << 20));
}

BENCHMARK(BM_SmallFiles_Engine)->Unit(benchmark::kMillisecond)->MinTime(2);
// A window run of these trees takes about a second: a fixed count of alternating pairs,
// so that the median is taken over enough of them.
BENCHMARK(BM_SmallFiles_Window)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_AllListed_Engine)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AllListed_Window)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_LargeFile_Engine)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LargeFile_Window)->Unit(benchmark::kMillisecond)->MinTime(2);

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
