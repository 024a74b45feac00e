// Fuzzes the INI text. The input is two control bytes, a value, and a file:
//   byte 0: which section and key to write (and which other key to watch);
//   byte 1: the value's length (mod 64); then the value; the rest is the file's bytes.
// The file is parsed, read, written, serialized and parsed again; the written key must
// read back, the watched key must not change, and untouched text must serialize as it
// came. Any failure aborts, as does any sanitizer report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ini/profile_document.h"

namespace {

using namespace quillfen;

void Require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::string_view kSections[] = {"Init", "init", "Other", "[x"};
constexpr std::string_view kKeys[] = {"NotePad", "FILTERS", "a", "Key With Blanks", "]"};
constexpr std::string_view kDefault = "\x01<default>";
constexpr std::size_t kLarge = 1 << 20;

std::string WhatAValueCanHold(std::string_view value) {
  return std::string(value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3))));
}

bool SameName(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t choice = static_cast<unsigned char>(bytes[0]);
  const std::size_t valueLength = std::min<std::size_t>(bytes[1] & 63, size - 2);
  const std::string_view value = bytes.substr(2, valueLength);
  const std::string_view file = bytes.substr(2 + valueLength);

  const std::string_view section = kSections[choice % std::size(kSections)];
  const std::string_view key = kKeys[(choice / 4) % std::size(kKeys)];
  const std::string_view watched = kKeys[((choice / 4) + 1) % std::size(kKeys)];
  const std::string_view otherSection = kSections[(choice + 2) % std::size(kSections)];

  ProfileDocument document(file);
  Require(document.Serialize() == file);
  Require(!document.Changed());

  // Reads at every size stay within the size and are a prefix of the whole value.
  const std::string whole = document.GetString(section, key, kDefault, kLarge);
  const std::size_t cutSize = choice % 8;
  const std::string cut = document.GetString(section, key, kDefault, cutSize);
  Require(cut.size() + 1 <= std::max<std::size_t>(cutSize, 1));
  Require(whole.compare(0, cut.size(), cut) == 0);

  const std::string watchedBefore = document.GetString(section, watched, kDefault, kLarge);
  const std::string elsewhereBefore = document.GetString(otherSection, key, kDefault, kLarge);

  Require(document.WriteString(section, key, value));
  const std::string written = document.Serialize();

  ProfileDocument reread(written);
  Require(reread.Serialize() == written);
  Require(reread.GetString(section, key, kDefault, kLarge) == WhatAValueCanHold(value));
  Require(reread.GetString(section, watched, kDefault, kLarge) == watchedBefore);
  if (!SameName(section, otherSection)) {
    Require(reread.GetString(otherSection, key, kDefault, kLarge) == elsewhereBefore);
  }
  // The key is held once: writing the same value again changes nothing.
  Require(reread.WriteString(section, key, value));
  Require(!reread.Changed());
  return 0;
}
