// The per-thread buffers behind RunContext::State (internal to the engine).
#pragma once

#include <memory>
#include <string>

#include "engine/byte_search.h"
#include "engine/scan.h"

namespace quillfen {

struct RunContext::State {
  // Read buffer: up to m - 1 bytes kept from the previous read, then one block.
  std::unique_ptr<unsigned char[]> Buffer;
  std::size_t BufferSize = 0;
  // Output buffer for the work file, so that many short replacements cost few writes.
  std::unique_ptr<unsigned char[]> Output;
  std::size_t OutputSize = 0;

  // The search for the current find text, kept while the text stays the same.
  std::string FindText;
  ByteSearch Search;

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

  unsigned char* BufferOf(std::size_t size) {
    if (BufferSize < size) {
      Buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
      BufferSize = size;
    }
    return Buffer.get();
  }

  unsigned char* OutputOf(std::size_t size) {
    if (OutputSize < size) {
      Output = std::make_unique_for_overwrite<unsigned char[]>(size);
      OutputSize = size;
    }
    return Output.get();
  }
};

}  // namespace quillfen
