// What the window adds to a run: the same run over the same tree, once through the
// engine alone (a sink that does nothing), once through quillfen-cli (a process of its
// own, its listing read back as a pipe would be) and once from the main window's Start
// command (its sink lists each file, pumps the event queue, repaints and keeps the
// status line). All three take the jobs quillfen-cli takes by default, one per
// processor, as the window does. The window's run should take at most 1.15 times the
// command-line tool's: the window benchmarks report the median ratio of alternating
// pairs, window_to_cli, and window_to_engine against the engine alone.
//
// Trees: 100,000 small files, one in a hundred with a hit (the per-entry pump and
// repaint dominate); 50,000 small files that all hold the text (every file is listed:
// the list's inserts dominate); and one file of 1 GiB (the per-block pump dominates). Only finding
// keeps the trees unchanged between runs; the find text sits at each file's end, so
// every byte is read.
//
// And a replace run over 5,000 files that all hold the text, where the window must
// still answer while a batch of rewritten files is made durable: the engine's and the
// command-line tool's runs replace the text with another of its length, the window's
// runs put it back, so each pair leaves the tree as it found it. None keeps an undo
// journal (the engine's run has none to keep; the others are given a state folder that
// is a file).
//
// And a replace run of one file that keeps its undo journal, where only one run may be
// kept: before each window run an engine run with a journal rewrites 17,000 other files,
// so that the window's run has to drop that older run (17,000 kept originals) at its
// end. Its worst_event_delay_ms is how long the window is deaf while they go; its ratios
// to the one-file runs (without a journal) mean nothing.
//
// And the review window filled with 50,000 hits (1,000 files of 50 hit lines each), from
// Ctrl+R until its search has ended and every hit has its row, against quillfen-cli
// --lines of the same run at its default jobs (its rows read back as a pipe would be):
// review_to_cli, the median ratio of alternating pairs, should be at most 1.5; and
// view_rows_least, the fewest rows its view held when a search had ended, is 51,000.
// And, with QUILLFEN_BENCH_MILLION_TREE naming the tree of bench/cli/million.sh (a
// million files, 100,000 with quillfen_scale_hit), a find-only run over it: the window
// against quillfen-cli, and the window's memory. Every window benchmark reports
// peak_rss_mib, the process's peak resident memory during its window runs (the peak is
// reset before each), and rss_before_mib, what the process held before them; and how long
// the window takes, with the last run's rows listed, to select the last row and the first
// and show it (select_last_ms, select_first_ms), and to empty the list for the next run
// (clear_ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/run.h"
#include "frontend/journaled_run.h"
#include "tests/support/child.h"
#include "tests/support/environment.h"
#include "tests/window_support/test_harness.h"
#include "toolkit/services.h"
#include "toolkit/window.h"
#include "ui/copy_app.h"
#include "ui/main_dialog.h"
#include "ui/resources.h"
#include "ui/review_window.h"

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

constexpr char kFindText[] = "needle";
constexpr char kSwapText[] = "pinned";  // what a replace run puts in its place

// `files` files of `size` bytes in directories of 100; one in `every` holds the text.
fs::path MakeTree(const std::string& name, int files, std::size_t size, int every = 100) {
  const fs::path root = BenchRoot() / name;
  if (fs::exists(root)) return root;
  const std::string filler(size, 'x');
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / 100));
    fs::create_directories(dir);
    std::ofstream out(dir / ("f" + std::to_string(i) + ".txt"), std::ios::binary);
    out << filler << (i % every == 0 ? kFindText : "thread");
  }
  return root;
}

// Only finding, or replacing `find` by `replace`.
RunRequest Request(const fs::path& root, const char* find = kFindText,
                   const char* replace = nullptr) {
  RunRequest request;
  request.FindText = find;
  request.StartDirectory = root.string() + "/";
  request.FileFilter = "*.txt";
  request.OnlyFinding = replace == nullptr;
  if (replace != nullptr) request.ReplaceText = replace;
  return request;
}

// VmHWM or VmRSS of this process, in MiB.
double MemoryMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      std::istringstream words(line.substr(std::strlen(field)));
      double kib = 0;
      words >> kib;
      return kib / 1024;
    }
  }
  return 0;
}

// From here on, VmHWM counts from what the process holds now.
void ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// With quillfen-cli's default jobs.
std::uint64_t RunEngine(const RunRequest& request) {
  RunSink sink;
  std::atomic<bool> running{true};

  DirectoryListing search;
  if (!search.Open(request.StartDirectory)) return 0;
  RunOptions options;
  options.Jobs = 0;
  return PerformRun(request, search, running, sink, options).FilesListed;
}

// quillfen-cli at its default jobs, as a person types the request; its status.
int RunCli(const RunRequest& request) {
  test_support::ChildLaunch launch;
  launch.Argv = {QUILLFEN_BENCH_CLI, "-q", "-d", request.StartDirectory, "-f", request.FileFilter};
  if (request.OnlyFinding) {
    launch.Argv.insert(launch.Argv.end(), {"-o", request.FindText});
  } else {
    launch.Argv.insert(launch.Argv.end(), {"-y", request.FindText, request.ReplaceText});
  }
  return test_support::RunChild(launch).Status;
}

void EngineAlone(benchmark::State& state, const fs::path& root) {
  const RunRequest request = Request(root);
  for (auto _ : state) benchmark::DoNotOptimize(RunEngine(request));
}

using test_support::ScopedEnvironment;

// For a window run that keeps its journal: where it lives, the settings that keep only
// one run, and what runs (untimed) before each window run.
struct WithJournal {
  fs::path stateHome, configHome;
  std::function<void()> before;
};

void InTheWindow(benchmark::State& state, const fs::path& root, bool replacing = false,
                 const WithJournal* journal = nullptr, const char* findText = kFindText) {
  auto previous = SetMessageBoxFunction(
      [](TWindow*, std::string_view, std::string_view, unsigned) { return int{IDOK}; });
  TFrameWindow frame(kApplicationName, std::make_unique<TDiag>());
  frame.Create();
  auto& dialog = static_cast<TDiag&>(*frame.Client());
  PumpUntil([] { return false; }, 200);  // shown and painted before the clock starts
  // The engine's run of a pair replaces, the window's takes it back.
  dialog.FindEdit->SetText(replacing ? kSwapText : findText);
  if (replacing) dialog.ReplaceEdit->SetText(findText);
  dialog.DirEdit->SetText(root.string() + "/");
  dialog.FilterCombo->SetText("*.txt");
  dialog.OnlyFindCheck->SetCheck(replacing ? 0 : 1);
  dialog.OnlyFindToggled();
  // No journal can be made under a state folder that is a file: the run says so in its
  // question and replaces without one, as the engine's run does.
  std::unique_ptr<ScopedEnvironment> stateHome, configHome;
  if (journal != nullptr) {
    stateHome = std::make_unique<ScopedEnvironment>("XDG_STATE_HOME", journal->stateHome.string());
    configHome = std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", journal->configHome.string());
  } else if (replacing) {
    const fs::path noJournal = BenchRoot() / "no-journal";
    std::ofstream(noJournal).put('x');
    stateHome = std::make_unique<ScopedEnvironment>("XDG_STATE_HOME", noJournal.string());
  }
  // How late a timer event is handled while the run holds the thread: the time a click
  // on Stop would wait. The state outlives this function, as the last timer may.
  struct Probe {
    double worstDelayMs = 0;
    double worstAtMs = 0;  // when that timer was due, from the click's start
    double clickMs = 0;    // how long that click took
    std::chrono::steady_clock::time_point clickBegan;
    bool armed = true;
    TDiag* dialog = nullptr;
    // When the click's handler (the window's run) returned; a timer handled later
    // counts only up to then, not through what the benchmark does between runs.
    std::chrono::steady_clock::time_point clickEnded = std::chrono::steady_clock::time_point::max();
  };
  auto probe = std::make_shared<Probe>();
  probe->dialog = &dialog;
  // Armed with the click, from inside the event loop: the first timer is due while the
  // run holds the thread, however long the window took to reach the click.
  std::function<void(std::shared_ptr<Probe>)> arm = [&arm](std::shared_ptr<Probe> p) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    RunLater(10, [p, due, &arm] {
      // A timer due while the window's run held the thread counts, also when it comes
      // only after the run's end (the run's last steps kept it waiting); only a run
      // still going arms the next one.
      if (!p->armed) return;
      const auto handled = std::min(std::chrono::steady_clock::now(), p->clickEnded);
      const std::chrono::duration<double, std::milli> late = handled - due;
      if (late.count() > p->worstDelayMs) {
        p->worstDelayMs = late.count();
        p->worstAtMs = std::chrono::duration<double, std::milli>(due - p->clickBegan).count();
        p->clickMs = -1;  // known once the click ends
      }
      if (p->dialog->Running) arm(p);
    });
  };
  // The machine's speed drifts (other work shares it): the engine's or the tool's run
  // and the window's alternate, and the ratio of each pair is what counts. Which of the
  // two comes first in a pair changes each iteration.
  const RunRequest request =
      replacing ? Request(root, findText, kSwapText) : Request(root, findText);
  const auto seconds = [](const std::function<void()>& run) {
    const auto began = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
  };
  const double rssBefore = MemoryMiB("VmRSS:");
  double peak = 0;
  const auto windowRun = [&] {
    if (journal != nullptr) journal->before();
    ResetPeakMemory();
    state.ResumeTiming();
    const std::chrono::duration<double> window = seconds([&] {
      // From inside the event loop, as a click reaches the program.
      RunInsideEventLoop([&] {
        probe->clickEnded = std::chrono::steady_clock::time_point::max();
        probe->clickBegan = std::chrono::steady_clock::now();
        arm(probe);
        dialog.ClickControl(kStartButtonId);
        probe->clickEnded = std::chrono::steady_clock::now();
        if (probe->clickMs < 0) {
          probe->clickMs =
              std::chrono::duration<double, std::milli>(probe->clickEnded - probe->clickBegan)
                  .count();
        }
      });
    });
    state.PauseTiming();
    peak = std::max(peak, MemoryMiB("VmHWM:"));
    benchmark::DoNotOptimize(dialog.ResultList->GetCount());
    return window;
  };
  // A replacing pair ends with the tree as it began: the other run first.
  const auto pair = [&](const std::function<void()>& other, bool windowFirst) {
    if (windowFirst && !replacing) {
      const std::chrono::duration<double> window = windowRun();
      return window / seconds(other);
    }
    const std::chrono::duration<double> taken = seconds(other);
    return windowRun() / taken;
  };
  std::vector<double> toEngine, toCli;
  int cliFailed = 0;
  bool windowFirst = false;
  for (auto _ : state) {
    state.PauseTiming();
    toEngine.push_back(pair([&] { benchmark::DoNotOptimize(RunEngine(request)); }, windowFirst));
    toCli.push_back(pair([&] { cliFailed += RunCli(request) != 0; }, !windowFirst));
    windowFirst = !windowFirst;
    state.ResumeTiming();
  }
  probe->armed = false;
  // The list as the last run left it answers: a row selected and shown, then the list
  // emptied as the next run's start empties it.
  const auto ms = [](const std::function<void()>& step) {
    const auto began = std::chrono::steady_clock::now();
    step();
    PumpMessages();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
        .count();
  };
  const int rows = dialog.ResultList->GetCount();
  state.counters["rows"] = rows;
  if (rows > 0) {
    state.counters["select_last_ms"] = ms([&] { dialog.ResultList->SetSelIndex(rows - 1); });
    state.counters["select_first_ms"] = ms([&] { dialog.ResultList->SetSelIndex(0); });
  }
  state.counters["clear_ms"] = ms([&] { dialog.ResultList->ResetContent(); });
  state.counters["peak_rss_mib"] = peak;
  state.counters["rss_before_mib"] = rssBefore;
  const auto median = [](std::vector<double>& ratios) {
    std::sort(ratios.begin(), ratios.end());
    return ratios.empty() ? 0 : ratios[ratios.size() / 2];
  };
  state.counters["window_to_cli"] = median(toCli);
  state.counters["cli_ratio_min"] = toCli.empty() ? 0 : toCli.front();
  state.counters["cli_ratio_max"] = toCli.empty() ? 0 : toCli.back();
  state.counters["window_to_engine"] = median(toEngine);
  state.counters["ratio_min"] = toEngine.empty() ? 0 : toEngine.front();
  state.counters["ratio_max"] = toEngine.empty() ? 0 : toEngine.back();
  state.counters["pairs"] = static_cast<double>(toEngine.size());
  state.counters["cli_failed"] = cliFailed;
  state.counters["worst_event_delay_ms"] = probe->worstDelayMs;
  // Where in its run the worst one fell: due this long after the click began, in a click
  // (a window run) that took worst_in_run_ms.
  state.counters["worst_due_at_ms"] = probe->worstAtMs;
  state.counters["worst_in_run_ms"] = probe->clickMs;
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

void BM_ReplaceMany_Engine(benchmark::State& state) {
  // Two runs an iteration (there and back), so that the tree stays as it was.
  const fs::path root = MakeTree("replace", 5000, 1000, 1);
  const RunRequest there = Request(root, kFindText, kSwapText);
  const RunRequest back = Request(root, kSwapText, kFindText);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunEngine(there));
    benchmark::DoNotOptimize(RunEngine(back));
  }
}
void BM_ReplaceMany_Window(benchmark::State& state) {
  InTheWindow(state, MakeTree("replace", 5000, 1000, 1), true);
}

void BM_JournalDrop_Window(benchmark::State& state) {
  WithJournal journal;
  journal.stateHome = BenchRoot() / "drop-state";
  journal.configHome = BenchRoot() / "drop-config";
  fs::create_directories(journal.configHome);
  std::ofstream(journal.configHome / "Quillfen.ini") << "[Undo]\nKeepRuns=1\n";
  const fs::path older = MakeTree("drop-older", 17000, 1000, 1);
  bool there = true;
  // An older run of 17,000 kept originals, made with a journal (there and back in turn,
  // so that every one holds the text it replaces).
  journal.before = [&] {
    const RunRequest request =
        there ? Request(older, kFindText, kSwapText) : Request(older, kSwapText, kFindText);
    there = !there;
    JournaledRun run(request, (journal.stateHome / "quillfen" / "runs").string() + "/");
    RunOptions options;
    options.Jobs = 0;
    options.Journal = run.Keeper();
    RunSink sink;
    std::atomic<bool> running{true};
    DirectoryListing search;
    if (search.Open(request.StartDirectory)) PerformRun(request, search, running, sink, options);
    run.Finish(RetentionLimits{});
  };
  InTheWindow(state, MakeTree("drop-one", 1, 1000, 1), true, &journal);
}

// `files` files of `lines` lines that each hold the text once.
fs::path MakeLinesTree(const std::string& name, int files, int lines) {
  const fs::path root = BenchRoot() / name;
  if (fs::exists(root)) return root;
  std::string content;
  for (int line = 0; line < lines; ++line) {
    content += "static int " + std::string(kFindText) + "_" + std::to_string(line) +
               " = compute(value, other_value);\n";
  }
  for (int i = 0; i < files; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / 100));
    fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".txt"), std::ios::binary) << content;
  }
  return root;
}

void BM_ReviewFill_Window(benchmark::State& state) {
  const fs::path root = MakeLinesTree("lines", 1000, 50);
  auto previous = SetMessageBoxFunction(
      [](TWindow*, std::string_view, std::string_view, unsigned) { return int{IDOK}; });
  TFrameWindow frame(kApplicationName, std::make_unique<TDiag>());
  frame.Create();
  auto& dialog = static_cast<TDiag&>(*frame.Client());
  PumpUntil([] { return false; }, 200);
  dialog.FindEdit->SetText(kFindText);
  dialog.DirEdit->SetText(root.string() + "/");
  dialog.FilterCombo->SetText("*.txt");
  dialog.OnlyFindCheck->SetCheck(1);
  dialog.OnlyFindToggled();

  // How late a 10 ms timer is handled while the review fills: what a click would wait.
  struct Probe {
    double worstDelayMs = 0;
    bool filling = false;
  };
  auto probe = std::make_shared<Probe>();
  std::function<void()> arm = [&arm, probe] {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    RunLater(10, [&arm, probe, due] {
      if (!probe->filling) return;
      const std::chrono::duration<double, std::milli> late = std::chrono::steady_clock::now() - due;
      probe->worstDelayMs = std::max(probe->worstDelayMs, late.count());
      arm();
    });
  };
  std::size_t rows = 0;
  std::size_t viewRowsLeast = SIZE_MAX;  // the fewest rows a view held at a search's end
  std::chrono::steady_clock::time_point filled;
  SetDialogExecuteHandler([&](TDialog& shown) {
    auto& review = dynamic_cast<TReview&>(shown);
    PumpUntil([&] { return review.SearchesEnded() > 0; }, 600000);
    filled = std::chrono::steady_clock::now();
    probe->filling = false;
    // What the view holds, not only the tree's rows: every file and hit has its row there.
    viewRowsLeast = std::min(viewRowsLeast, review.Tree->RowsInView());
    rows = 0;
    for (auto file = review.Tree->FirstChild(TTreeList::kNone); file != TTreeList::kNone;
         file = review.Tree->NextSibling(file)) {
      for (auto hit = review.Tree->FirstChild(file); hit != TTreeList::kNone;
           hit = review.Tree->NextSibling(hit)) {
        ++rows;
      }
    }
    review.ClickControl(kReviewCloseButtonId);
  });
  const auto windowRun = [&] {
    const auto began = std::chrono::steady_clock::now();
    RunInsideEventLoop([&] {
      probe->filling = true;
      arm();
      dialog.HandleKey(TDialog::Key::ControlR);
    });
    return std::chrono::duration<double>(filled - began);
  };
  int cliFailed = 0;
  const auto cliRun = [&] {
    test_support::ChildLaunch launch;
    launch.Argv = {QUILLFEN_BENCH_CLI, "-d", root.string() + "/", "-f", "*.txt", "--lines",
                   kFindText};
    const auto began = std::chrono::steady_clock::now();
    cliFailed += test_support::RunChild(launch).Status != 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
  };
  std::vector<double> ratios, windowMs, cliMs;
  bool windowFirst = false;
  for (auto _ : state) {
    std::chrono::duration<double> window{}, cli{};
    if (windowFirst) {
      window = windowRun();
      cli = cliRun();
    } else {
      cli = cliRun();
      window = windowRun();
    }
    windowFirst = !windowFirst;
    ratios.push_back(window / cli);
    windowMs.push_back(window.count() * 1000);
    cliMs.push_back(cli.count() * 1000);
  }
  SetDialogExecuteHandler(nullptr);
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
  };
  state.counters["review_to_cli"] = median(ratios);
  state.counters["review_ms"] = median(windowMs);
  state.counters["cli_ms"] = median(cliMs);
  state.counters["ratio_min"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
  state.counters["hit_rows"] = static_cast<double>(rows);
  state.counters["view_rows_least"] = static_cast<double>(viewRowsLeast);
  state.counters["cli_failed"] = cliFailed;
  state.counters["worst_event_delay_ms"] = probe->worstDelayMs;
  SetMessageBoxFunction(std::move(previous));
}

// The tree of bench/cli/million.sh, when QUILLFEN_BENCH_MILLION_TREE names it.
void BM_MillionFiles_Window(benchmark::State& state) {
  const char* tree = std::getenv("QUILLFEN_BENCH_MILLION_TREE");
  if (tree == nullptr || !fs::is_directory(tree)) {
    state.SkipWithError("QUILLFEN_BENCH_MILLION_TREE names no tree (bench/cli/million.sh makes it)");
    for (auto _ : state) {
    }
    return;
  }
  InTheWindow(state, fs::path(tree), false, nullptr, "quillfen_scale_hit");
}

BENCHMARK(BM_SmallFiles_Engine)->Unit(benchmark::kMillisecond)->MinTime(2);
// A window run of these trees takes about a second: a fixed count of alternating pairs,
// so that the median is taken over enough of them.
BENCHMARK(BM_SmallFiles_Window)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_AllListed_Engine)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AllListed_Window)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_LargeFile_Engine)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LargeFile_Window)->Unit(benchmark::kMillisecond)->MinTime(2);
// Each pair rewrites the tree twice, with its flushes: seconds.
BENCHMARK(BM_ReplaceMany_Engine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReplaceMany_Window)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JournalDrop_Window)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReviewFill_Window)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_MillionFiles_Window)->Unit(benchmark::kMillisecond)->Iterations(5);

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
