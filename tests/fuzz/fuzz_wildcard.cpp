// Fuzzes the wildcard operations: the input is a pattern, a NUL byte, and a text (a
// missing NUL makes the text empty; bytes after a second NUL are ignored). Each string
// is copied into a heap block of exactly its size, so any read before its first byte or
// past its terminator is an AddressSanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "filters/wildcard.h"
#include "tests/filters/wildcard_model.h"

namespace {

using namespace quillfen;

std::unique_ptr<char[]> ExactCopy(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> copy(new char[size + 1]);
  std::memcpy(copy.get(), data, size);
  copy[size] = '\0';
  return copy;
}

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* split = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t pattern_size = split ? static_cast<std::size_t>(split - data) : size;
  const std::uint8_t* text_data = split ? split + 1 : data + size;
  const std::size_t rest = size - (text_data - data);
  const auto* text_end = static_cast<const std::uint8_t*>(std::memchr(text_data, 0, rest));
  const std::size_t text_size = text_end ? static_cast<std::size_t>(text_end - text_data) : rest;

  const std::unique_ptr<char[]> pattern = ExactCopy(data, pattern_size);
  const std::unique_ptr<char[]> text = ExactCopy(text_data, text_size);

  const bool wildcards = HasWildcards(pattern.get());
  int code = 12345;
  const bool well_formed = CheckPattern(pattern.get(), code);
  const MatchResult result = MatchWithCode(pattern.get(), text.get());
  const bool matched = MatchPattern(pattern.get(), text.get());

  Require(result >= MatchFound && result <= MatchBadPattern);
  Require(well_formed ? code == PatternWellFormed
                      : (code >= PatternEmptySet && code <= PatternBadEscape));
  Require(matched == (result == MatchFound));
  if (!wildcards) {
    // No wildcard: plain equality, and nothing the check can object to.
    Require(well_formed);
    Require(matched == (std::string_view(pattern.get()) == std::string_view(text.get())));
  }
  const model::ParsedPattern parsed = model::Parse(std::string_view(pattern.get()));
  if (!parsed.negation_mark) {
    Require(well_formed == parsed.well_formed);
    Require(code == parsed.code);
  }
  // The model costs time proportional to pattern times text squared; keep it bounded.
  if (parsed.well_formed && pattern_size <= 256 && text_size <= 256) {
    Require(matched == model::Matches(parsed, std::string_view(text.get())));
  }
  return 0;
}
