// The file rewrite against the plain model of the block algorithm, on a real file, at a
// small read size taken from the input.
//
// Input: one byte of read size (1 to 64; the top bit asks for only finding, the next one
// for a sparse file), one byte each for the find and replace lengths, then the find
// text, the replace text and the file's content. A sparse file holds the content in
// pieces of 16 bytes, each at the start of a page of its own after a hole, so that the
// holes the rewrite passes over fall before, between and after the hits, and the file
// may end just after one.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/rewrite_file.h"
#include "tests/engine/block_model.h"

namespace {

struct CountingSink : quillfen::RunSink {
  int Listed = 0;
  int Failed = 0;
  void FileListed(const std::string&) override { ++Listed; }
  void FileFailed(const std::string&, const std::string&) override { ++Failed; }
};

// Made once and never freed, so that the clean-up at exit can still use it.
const std::string& Directory() {
  static const std::string* const directory = [] {
    std::string pattern =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz-rewrite-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    auto* made = new std::string(pattern + "/");
    atexit([] {
      unlink((Directory() + "f").c_str());
      rmdir(Directory().c_str());
    });
    return made;
  }();
  return *directory;
}

std::string ReadBack(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY);
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0)
    content.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t block = (data[0] & 0x3f) + 1;
  const bool onlyFinding = (data[0] & 0x80) != 0;
  const bool sparse = (data[0] & 0x40) != 0;
  const std::size_t findSize = data[1] % 9 + 1;
  const std::size_t replaceSize = data[2] % 9;
  if (size < 3 + findSize + replaceSize) return 0;
  const char* bytes = reinterpret_cast<const char*>(data) + 3;
  quillfen::RunRequest request;
  request.FindText.assign(bytes, findSize);
  request.ReplaceText.assign(bytes + findSize, replaceSize);
  request.OnlyFinding = onlyFinding;
  const std::string given(bytes + findSize + replaceSize, size - 3 - findSize - replaceSize);

  // The file's bytes, holes read as zeros.
  std::string content;
  const std::string path = Directory() + "f";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) abort();
  constexpr std::size_t kPiece = 16, kPage = 4096;
  for (std::size_t from = 0; from < given.size(); from += sparse ? kPiece : given.size()) {
    if (sparse) content.resize((content.size() / kPage + 2) * kPage, '\0');
    const std::string piece = given.substr(from, sparse ? kPiece : given.size());
    if (pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(content.size())) !=
        static_cast<ssize_t>(piece.size())) {
      abort();
    }
    content += piece;
  }
  close(fd);

  std::atomic<bool> running{true};
  CountingSink sink;
  quillfen::DirectoryListing search;
  if (!search.Open(Directory())) abort();
  quillfen::RunContext context(running, sink);
  context.BlockSize = block;
  quillfen::RewriteFile(request, Directory(), search, "f", context);

  const quillfen::test::ModelResult model =
      quillfen::test::ModelRewrite(content, request.FindText, request.ReplaceText, onlyFinding);
  const std::string expected = onlyFinding || model.HitCount == 0 ? content : model.Output;
  if (ReadBack(path) != expected) abort();
  if (sink.Listed != (model.HitCount > 0 ? 1 : 0) || sink.Failed != 0) abort();
  return 0;
}
