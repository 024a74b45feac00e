// Fuzzes -E replace: the first byte picks one of a small set of patterns, the second a
// buffer size, and the rest, mapped onto a small alphabet (a, b, x, space, LF, é, and a
// byte that is no UTF-8), is a file. The file is replaced through the matcher in buffers
// of that size and whole, and both must equal a model of Perl's s///gm for that pattern:
// leftmost matches, none overlapping, an empty match never where the one before ended
// empty, tried at each character (never inside é).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/match/matcher.h"
#include "tests/match/stream_replace.h"

namespace {

using namespace quillfen;

void Require(bool holds) {
  if (!holds) std::abort();
}

struct Subject {
  std::string Bytes;
  std::vector<std::size_t> Starts;  // where each character begins, then the end
  bool At(std::size_t p, char c) const { return p < Bytes.size() && Bytes[p] == c; }
  bool LineStart(std::size_t p) const { return p == 0 || Bytes[p - 1] == '\n'; }
  bool WordBefore(std::size_t p) const {
    if (p == 0) return false;
    const char c = Bytes[p - 1];
    return c == 'a' || c == 'b' || c == 'x' || c == '\xa9';  // the end of é
  }
};

// The length of the pattern's match at p (-1: none), the group's text in `group`.
using Rule = long (*)(const Subject& s, std::size_t p, bool notEmpty, std::string& group);

long Run(const Subject& s, std::size_t p, char c) {
  long n = 0;
  while (s.At(p + n, c)) ++n;
  return n;
}

struct Case {
  const char* Pattern;
  const char* Replace;
  Rule Match;
};

const Case kCases[] = {
    {"a+", "<$0>", [](const Subject& s, std::size_t p, bool, std::string& g) -> long {
       const long n = Run(s, p, 'a');
       g = std::string(n, 'a');
       return n > 0 ? n : -1;
     }},
    {"a*", "<$0>", [](const Subject& s, std::size_t p, bool notEmpty, std::string& g) -> long {
       const long n = Run(s, p, 'a');
       g = std::string(n, 'a');
       return n == 0 && notEmpty ? -1 : n;
     }},
    {"^b", "B", [](const Subject& s, std::size_t p, bool, std::string&) -> long {
       return s.LineStart(p) && s.At(p, 'b') ? 1 : -1;
     }},
    {"b$", "B", [](const Subject& s, std::size_t p, bool, std::string&) -> long {
       return s.At(p, 'b') && (p + 1 == s.Bytes.size() || s.At(p + 1, '\n')) ? 1 : -1;
     }},
    {"x|", "<$0>", [](const Subject& s, std::size_t p, bool notEmpty, std::string& g) -> long {
       g = s.At(p, 'x') ? "x" : "";
       return s.At(p, 'x') ? 1 : notEmpty ? -1 : 0;
     }},
    {"\\n", "N", [](const Subject& s, std::size_t p, bool, std::string&) -> long {
       return s.At(p, '\n') ? 1 : -1;
     }},
    {"(?<=a)b", "<$0>", [](const Subject& s, std::size_t p, bool, std::string& g) -> long {
       g = "b";
       return p > 0 && s.At(p - 1, 'a') && s.At(p, 'b') ? 1 : -1;
     }},
    {"(a)|b", "[$1]", [](const Subject& s, std::size_t p, bool, std::string& g) -> long {
       g = s.At(p, 'a') ? "a" : "";
       return s.At(p, 'a') || s.At(p, 'b') ? 1 : -1;
     }},
    {"^", "^", [](const Subject& s, std::size_t p, bool notEmpty, std::string&) -> long {
       // Not after a LF that ends the file, as in Perl.
       return !notEmpty && (p == 0 || (s.LineStart(p) && p < s.Bytes.size())) ? 0 : -1;
     }},
    {"\\bx", "X", [](const Subject& s, std::size_t p, bool, std::string&) -> long {
       return s.At(p, 'x') && !s.WordBefore(p) ? 1 : -1;
     }},
};

std::string Model(const Case& c, const Subject& s) {
  std::string out;
  std::size_t pos = 0;  // a character's start
  std::size_t emptyAt = static_cast<std::size_t>(-1);
  std::size_t index = 0;  // of pos in Starts
  for (;;) {
    bool found = false;
    for (std::size_t k = index; k < s.Starts.size(); ++k) {
      const std::size_t p = s.Starts[k];
      std::string group;
      const long length = c.Match(s, p, p == emptyAt && p == pos, group);
      if (length < 0) continue;
      out.append(s.Bytes, pos, p - pos);
      for (const char* r = c.Replace; *r != 0; ++r) {
        if (r[0] == '$' && (r[1] == '0' || r[1] == '1')) {
          out += group;
          ++r;
        } else {
          out += *r;
        }
      }
      pos = p + static_cast<std::size_t>(length);
      emptyAt = length == 0 ? pos : static_cast<std::size_t>(-1);
      index = k;
      while (index < s.Starts.size() && s.Starts[index] < pos) ++index;
      found = true;
      break;
    }
    if (!found) {
      out.append(s.Bytes, pos, std::string::npos);
      return out;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Case& c = kCases[data[0] % (sizeof kCases / sizeof kCases[0])];
  const std::size_t block = 1 + data[1] % 16;
  static const char* const kAlphabet[] = {"a", "b", "x", " ", "\n", "\xc3\xa9", "\xff"};
  Subject s;
  for (std::size_t i = 2; i < size; ++i) {
    s.Starts.push_back(s.Bytes.size());
    s.Bytes += kAlphabet[data[i] % 7];
  }
  s.Starts.push_back(s.Bytes.size());
  MatchOptions options;
  options.Regex = true;
  static std::unique_ptr<Matcher> matchers[sizeof kCases / sizeof kCases[0]];
  std::unique_ptr<Matcher>& matcher = matchers[&c - kCases];
  if (!matcher) matcher = Matcher::Make(c.Pattern, c.Replace, options);
  Require(matcher != nullptr);
  const std::string expected = Model(c, s);
  const match_test::Streamed streamed = match_test::StreamReplace(*matcher, s.Bytes, block);
  Require(streamed.Failure == MatchFailure::None && streamed.Out == expected);
  const match_test::Streamed whole = match_test::StreamReplace(*matcher, s.Bytes, 1 << 20);
  Require(whole.Failure == MatchFailure::None && whole.Out == expected);
  return 0;
}
