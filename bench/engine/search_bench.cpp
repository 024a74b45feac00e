// The byte search and find-only through the engine, against glibc's memmem, on 256 MiB
// buffers of source text.
//
// The text is the C sources below $QUILLFEN_BENCH_TEXT (default: the kernel tree under
// bench/corpus/), read in order and repeated up to 256 MiB; when
// there is none, generated words. Every occurrence of the needle is broken and one
// copy is put at the very end, so that each search reads the whole buffer, meeting the
// near misses real text holds.
//
//   build/bench/bench/engine/engine_bench --benchmark_filter=Search
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/match/byte_search.h"
#include "engine/rewrite_file.h"

namespace {

// Both the fill target and the exact final length of the text (268,435,456 bytes), so the
// throughput figures can use it as the bytes read per iteration.
constexpr std::size_t kBufferSize = 256u << 20;

// Picked by index through the benchmark argument: 1, 4, 16 and 200 bytes. The replace benchmark
// also relies on entry 1 being "that", because its find text is what TextFor leaves of that word.
const char* const kNeedles[] = {
    "Z",
    "that",
    "spin_lock_irqsav",
    // 200 bytes
    "This program is free software; you can redistribute it and/or modify it under the "
    "terms of the GNU General Public License as published by the Free Software Foundation; "
    "either version 2 of the License,",
};

// Static storage, because an nftw callback takes no user argument through which AddFile could be
// handed the string.
std::string& Text() {
  static std::string text;
  return text;
}

// Callback for nftw, where a nonzero return ends the walk: it returns 1 once the text is full, and
// 0 to go on, also past files that are skipped or can't be opened.
int AddFile(const char* path, const struct stat* st, int type, struct FTW*) {
  std::string& text = Text();
  if (type != FTW_F || text.size() >= kBufferSize) return text.size() >= kBufferSize;
  const std::size_t length = std::strlen(path);
  // The length test comes first, so that `length - 2` can't wrap around.
  if (length < 2 || path[length - 2] != '.' || (path[length - 1] != 'c' && path[length - 1] != 'h'))
    return 0;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  const std::size_t old = text.size();
  // Grows by the size nftw reported, then shrinks to what one read delivered; a failed read leaves
  // the text as it was. The last file may carry the text past kBufferSize, which BaseText cuts
  // off.
  text.resize(old + static_cast<std::size_t>(st->st_size));
  const ssize_t got = read(fd, text.data() + old, static_cast<std::size_t>(st->st_size));
  text.resize(old + static_cast<std::size_t>(got > 0 ? got : 0));
  close(fd);
  return 0;
}

// Builds the text on the first call only; later calls return the same string, which TextFor copies
// before changing.
const std::string& BaseText() {
  static bool made = false;
  if (made) return Text();
  made = true;
  std::vector<std::string> roots;
  if (const char* given = std::getenv("QUILLFEN_BENCH_TEXT")) roots.emplace_back(given);
  roots.emplace_back(QUILLFEN_SOURCE_DIR "/bench/corpus/linux-source-6.1");
  for (const std::string& root : roots) {
    if (access(root.c_str(), R_OK) != 0) continue;
    Text().reserve(kBufferSize);
    // FTW_PHYS keeps the walk from following symbolic links, and at most 32 directories are held
    // open at once.
    nftw(root.c_str(), AddFile, 32, FTW_PHYS);
    // A readable root without any C source adds nothing, so the next root gets its turn.
    if (!Text().empty()) break;
  }
  if (Text().empty()) {
    const char* words[] = {"the ",    "of ",        "and ", "static ", "int ",
                           "return ", "struct ",    "if (", "); ",     "\n\t",
                           "that ",   "spin_lock(", "data", "->",      "0x10"};
    // The fixed seed gives the same generated text on every run, so timings stay comparable.
    std::mt19937 random(1);
    while (Text().size() < kBufferSize) Text() += words[random() % 15];
  }
  std::string& text = Text();
  // `at` stays at the original length, so each pass appends that first stretch again: 100 MiB
  // grows to 200, then takes only 56 more.
  for (std::size_t at = text.size(); text.size() < kBufferSize;)
    text.append(text, 0, std::min(at, kBufferSize - text.size()));
  text.resize(kBufferSize);
  return text;
}

// The base text with every occurrence of `needle` broken and one copy at the end.
const std::string& TextFor(const std::string& needle) {
  // One buffer is kept for the latest needle, so repeated calls with it skip the rebuild. A call
  // with another needle overwrites the buffer behind references returned earlier.
  static std::string current;
  static std::string buffer;
  if (current == needle) return buffer;
  buffer = BaseText();
  // Only the first byte changes, so "that" becomes "\x01hat" and the rest remains as a near miss.
  // Resuming at `at + 1` also catches occurrences that overlap the broken one.
  for (std::size_t at = buffer.find(needle); at != std::string::npos;
       at = buffer.find(needle, at + 1))
    buffer[at] = '\x01';
  // Overwrites the tail instead of appending, so the size stays kBufferSize.
  buffer.replace(buffer.size() - needle.size(), needle.size(), needle);
  current = needle;
  return buffer;
}

void SetNeedleLabel(benchmark::State& state, const std::string& needle) {
  state.SetLabel(std::to_string(needle.size()) + " bytes");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kBufferSize));
}

void BM_SearchEngine(benchmark::State& state) {
  const std::string needle = kNeedles[state.range(0)];
  const std::string& text = TextFor(needle);
  // Built before the loop, so preparing the needle isn't timed.
  const quillfen::ByteSearch search(needle);
  for (auto _ : state) {
    const std::size_t at =
        search.Find(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The one intact copy ends the buffer: for "that" the expected offset is 268,435,456 - 4 =
    // 268,435,452.
    if (at != text.size() - needle.size()) state.SkipWithError("wrong place");
    benchmark::DoNotOptimize(at);
  }
  SetNeedleLabel(state, needle);
}

void BM_SearchEngineScalar(benchmark::State& state) {
  const std::string needle = kNeedles[state.range(0)];
  const std::string& text = TextFor(needle);
  const quillfen::ByteSearch search(needle);
  for (auto _ : state) {
    const std::size_t at =
        search.FindScalar(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (at != text.size() - needle.size()) state.SkipWithError("wrong place");
    benchmark::DoNotOptimize(at);
  }
  SetNeedleLabel(state, needle);
}

void BM_SearchMemmem(benchmark::State& state) {
  const std::string needle = kNeedles[state.range(0)];
  const std::string& text = TextFor(needle);
  for (auto _ : state) {
    // memmem gets the bare needle on each call, so any preparation it does is timed, unlike in the
    // two benchmarks above.
    const void* at = memmem(text.data(), text.size(), needle.data(), needle.size());
    if (at != text.data() + text.size() - needle.size()) state.SkipWithError("wrong place");
    benchmark::DoNotOptimize(at);
  }
  SetNeedleLabel(state, needle);
}

// DenseRange includes both ends, so 0 to 3 covers every entry of kNeedles; a new needle needs a
// wider range here and below.
BENCHMARK(BM_SearchEngine)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchEngineScalar)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchMemmem)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same text as a 256 MiB file in the page cache (tmpfs): find-only through
// RewriteFile, against reads of the same block size searched with memmem.
struct FileFixture {
  // Ends in a slash, so file names are appended directly.
  std::string Directory;
  std::string Needle;

  explicit FileFixture(const std::string& needle) : Needle(needle) {
    std::string pattern =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/quillfen-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    Directory = pattern + "/";
    const std::string& text = TextFor(needle);
    const int fd = open((Directory + "big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop goes on from `done`.
    while (done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  }
  // rmdir removes only empty directories, so the file has to go first.
  ~FileFixture() {
    unlink((Directory + "big").c_str());
    rmdir(Directory.c_str());
  }
};

// Counts listings, so that a benchmark can check that each iteration found or changed its file.
struct NullSink : quillfen::RunSink {
  int Listed = 0;
  void FileListed(const std::string&) override { ++Listed; }
};

void BM_FileFindOnlyEngine(benchmark::State& state) {
  const FileFixture file(kNeedles[state.range(0)]);
  quillfen::RunRequest request;
  request.FindText = file.Needle;
  request.OnlyFinding = true;
  std::atomic<bool> running{true};
  NullSink sink;
  quillfen::DirectoryListing directory;
  if (!directory.Open(file.Directory)) std::abort();
  quillfen::RunContext context(running, sink);
  for (auto _ : state) quillfen::RewriteFile(request, file.Directory, directory, "big", context);
  if (sink.Listed != static_cast<int>(state.iterations())) state.SkipWithError("not found");
  SetNeedleLabel(state, file.Needle);
}

void BM_FileFindOnlyMemmem(benchmark::State& state) {
  const FileFixture file(kNeedles[state.range(0)]);
  const std::size_t m = file.Needle.size();
  // The engine's layout: the kept bytes, then a page-aligned block (see run_state.h).
  std::vector<char> storage(quillfen::kDefaultBlockSize + m - 1 + 8192);
  // Rounds up to the next 4096 boundary; an address already on one moves a full page. The shift is
  // thus 1 to 4096 bytes, within the 8192 spare, and leaves at least m - 1 bytes before readArea.
  char* const readArea = storage.data() + m - 1 +
                         (4096 - reinterpret_cast<std::uintptr_t>(storage.data() + m - 1) % 4096);
  int found = 0;
  for (auto _ : state) {
    const int fd = open((file.Directory + "big").c_str(), O_RDONLY);
    std::size_t kept = 0;
    for (;;) {
      const ssize_t n = read(fd, readArea, quillfen::kDefaultBlockSize);
      // End of file and a read error both leave without counting, which the check after the loop
      // reports.
      if (n <= 0) break;
      const std::size_t have = kept + static_cast<std::size_t>(n);
      // Searches the kept tail and the new block as one span, so a needle split between two reads
      // is found.
      if (memmem(readArea - kept, have, file.Needle.data(), m) != nullptr) {
        ++found;
        break;
      }
      // m - 1 bytes are enough: for "that", 3 are kept, which covers "tha" at the end of one block
      // and "t" at the start of the next. After a short read there may be fewer to keep.
      const std::size_t keep = std::min(m - 1, have);
      // The tail is moved to end right at readArea, where the next read continues it. Source and
      // target can overlap after a short read, hence memmove.
      std::memmove(readArea - keep, readArea - kept + have - keep, keep);
      kept = keep;
    }
    close(fd);
  }
  if (found != static_cast<int>(state.iterations())) state.SkipWithError("not found");
  SetNeedleLabel(state, file.Needle);
}

BENCHMARK(BM_FileFindOnlyEngine)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileFindOnlyMemmem)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Replacing through a work file: the 256 MiB file rewritten with a change every few
// hundred bytes (the near-miss byte of the text above), and back again.
void BM_FileReplaceEngine(benchmark::State& state) {
  const FileFixture file(kNeedles[1]);
  quillfen::RunRequest forward, back;
  // The escape ends at 'h', which is no hex digit. Both texts are 4 bytes long, so the file keeps
  // its size in either direction.
  forward.FindText = "\x01hat";
  forward.ReplaceText = "\x02hat";
  back.FindText = forward.ReplaceText;
  back.ReplaceText = forward.FindText;
  std::atomic<bool> running{true};
  NullSink sink;
  quillfen::DirectoryListing directory;
  if (!directory.Open(file.Directory)) std::abort();
  // True while the file holds the "\x01hat" form; it flips after each run, so the next one again
  // has something to replace.
  bool there = true;
  for (auto _ : state) {
    // A run of its own each time: a run never rewrites a file twice.
    quillfen::RunContext context(running, sink);
    quillfen::RewriteFile(there ? forward : back, file.Directory, directory, "big", context);
    there = !there;
  }
  if (sink.Listed != static_cast<int>(state.iterations())) state.SkipWithError("not replaced");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kBufferSize));
}
// A fixed, even count: three runs forward and three back.
BENCHMARK(BM_FileReplaceEngine)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
