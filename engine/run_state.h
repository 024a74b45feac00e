// The per-thread buffers behind RunContext::State (internal to the engine).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "engine/git_ignore.h"
#include "engine/match/byte_search.h"
#include "engine/match/matcher.h"
#include "engine/run_context.h"

namespace quillfen {

struct RunContext::State {
  // The read buffer: room for up to m - 1 bytes kept from the read before, then one
  // block, which starts on a page boundary. The kernel copies file data from the start
  // of its pages, and a destination a few bytes past a page boundary makes the loads of
  // that copy alias the stores just made (the low address bits agree): measured, that
  // halved the speed of a buffer taken from mmap, which starts 16 bytes into a page.
  std::unique_ptr<unsigned char[]> Buffer;
  std::size_t BufferKeep = 0;
  std::size_t BufferBlock = 0;
  unsigned char* ReadArea = nullptr;

  // Output buffer for the work file, so that many short replacements cost few writes;
  // page-aligned too, for the copy into the work file's pages.
  std::unique_ptr<unsigned char[]> Output;
  std::size_t OutputSize = 0;
  unsigned char* OutputArea = nullptr;

  // The search for the current find text, kept while the text stays the same.
  std::string FindText;
  ByteSearch Search;

  // The directory the walk lists while it hands one of its files on: its descriptor and
  // its status as the listing found it, which spares each file an fstat of its directory.
  // Fd is -1 outside that call; a file of any other descriptor looks at it itself.
  struct {
    int Fd = -1;
    const struct stat* Status = nullptr;
  } WalkedDirectory;

  // The matcher of a run that does not match exact bytes, kept while its inputs stay the
  // same; null when the pattern does not compile.
  std::unique_ptr<Matcher> Match;
  bool MatchMade = false;
  std::string MatchFind;
  std::string MatchReplace;
  MatchOptions MatchedWith;

  // Null with `outOfMemory` set when there was no memory for it: then it is tried again
  // for the next file.
  Matcher* MatcherFor(const std::string& find, const std::string& replace,
                      const MatchOptions& options, bool& outOfMemory) {
    outOfMemory = false;
    const MatchOptions& o = MatchedWith;
    if (!MatchMade || find != MatchFind || replace != MatchReplace ||
        o.IgnoreCase != options.IgnoreCase || o.PreserveCase != options.PreserveCase ||
        o.WholeWords != options.WholeWords || o.Regex != options.Regex) {
      Match = Matcher::Make(find, replace, options, outOfMemory);
      MatchMade = !outOfMemory;
      MatchFind = find;
      MatchReplace = replace;
      MatchedWith = options;
    }
    return Match.get();
  }

  // Only finding: where the last file searched had its hit, which sets the size of the
  // next file's first read (see the rewrite). A run starts as after a late hit.
  enum class LastFindResult { HitInFirstRead, HitLater, NoHit };
  LastFindResult LastFind = LastFindResult::HitLater;

  // With RunRequest::RespectGitignore: this thread's questions to the working copy the
  // run starts in, null outside one. Set up with the thread's context by the runner, or
  // by the walk itself for a walk started without it.
  std::unique_ptr<GitIgnoreCheck> Ignore;
  bool IgnoreSetUp = false;

  // The walk's scratch: the lowered filter and the lowered name of the current entry.
  std::string Filter;
  std::string LoweredName;

  const ByteSearch& SearchFor(const std::string& findText) {
    if (findText != FindText || Search.Needle().size() != FindText.size()) {
      FindText = findText;
      Search.Reset(FindText);
    }
    return Search;
  }

  // Where a block is read to; `keep` bytes before it are free for the kept bytes. Null
  // when there is no memory for it: these are the run's large allocations, so they fail
  // without an exception, which itself may find no memory to be thrown in.
  unsigned char* ReadAreaFor(std::size_t keep, std::size_t block) {
    if (BufferKeep < keep || BufferBlock < block) {
      // The sizes change only once the buffer is there: after a failed allocation the
      // old, smaller buffer must not pass for a large one.
      const std::size_t newKeep = std::max(BufferKeep, keep);
      const std::size_t newBlock = std::max(BufferBlock, block);
      std::unique_ptr<unsigned char[]> fresh(
          new (std::nothrow) unsigned char[newKeep + kPage + newBlock]);
      if (!fresh) return nullptr;
      Buffer = std::move(fresh);
      BufferKeep = newKeep;
      BufferBlock = newBlock;
      ReadArea = PageAligned(Buffer.get() + BufferKeep);
    }
    return ReadArea;
  }

  // Null, as ReadAreaFor, when there is no memory for it.
  unsigned char* OutputOf(std::size_t size) {
    if (OutputSize < size) {
      std::unique_ptr<unsigned char[]> fresh(new (std::nothrow) unsigned char[size + kPage]);
      if (!fresh) return nullptr;
      Output = std::move(fresh);
      OutputSize = size;
      OutputArea = PageAligned(Output.get());
    }
    return OutputArea;
  }

 private:
  static constexpr std::size_t kPage = 4096;
  static unsigned char* PageAligned(unsigned char* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return at + (kPage - address % kPage) % kPage;
  }
};

}  // namespace quillfen
