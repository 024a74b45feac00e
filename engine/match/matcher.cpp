#include "engine/match/matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "engine/match/byte_search.h"
#include "engine/match/case_form.h"
#include "engine/match/caseless_search.h"
#include "engine/match/replace_template.h"

namespace quillfen {
namespace {

// The bytes a character takes in UTF-8 at most: look-behind counts characters.
constexpr std::size_t kCharacterBytes = 4;

// The length of the valid UTF-8 character at text[at], 0 when none begins there.
std::size_t ValidCharacter(const unsigned char* text, std::size_t size, std::size_t at) {
  const unsigned char lead = text[at];
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + need > size) return 0;
  if (text[at + 1] < low || text[at + 1] > high) return 0;
  for (std::size_t i = 2; i < need; ++i) {
    if ((text[at + i] & 0xC0) != 0x80) return 0;
  }
  return need;
}

// Where `size` bytes end once a character they cut off at their end is left out: the
// next buffer holds it whole.
std::size_t CompleteEnd(const unsigned char* data, std::size_t size, std::size_t from) {
  std::size_t at = size;
  for (int back = 0; back < 3 && at > from && (data[at - 1] & 0xC0) == 0x80; ++back) --at;
  if (at == from) return size;
  const unsigned char lead = data[at - 1];
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return length > 1 && size - (at - 1) < length ? at - 1 : size;
}

// The find text as a pattern that matches it literally: each character that is not an
// ASCII letter or digit written as its code (a character in UTF mode, a byte otherwise).
std::string EscapedLiteral(const std::string& text, bool utf) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = bytes[at];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    unsigned long code = c;
    std::size_t length = 1;
    if (utf && c >= 0x80) {
      length = ValidCharacter(bytes, text.size(), at);
      code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
      for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (bytes[at + i] & 0x3F);
    }
    at += length;
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[code % 16]);
      code /= 16;
    } while (code != 0);
    out += "\\x{" + digits + "}";
  }
  return out;
}

struct Options {
  std::string Pattern;
  std::uint32_t Compile = 0;
  std::uint32_t Extra = 0;
  bool Utf = false;
};

Options OptionsFor(const std::string& find, const MatchOptions& match) {
  Options options;
  options.Utf = IsValidUtf8(find);
  if (options.Utf) options.Compile |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (match.IgnoreCase || match.PreserveCase) options.Compile |= PCRE2_CASELESS;
  if (match.Regex) {
    // Each file is one subject of many lines, as in Perl's s///gm.
    options.Pattern = find;
    options.Compile |= PCRE2_MULTILINE;
    if (match.WholeWords) options.Extra |= PCRE2_EXTRA_MATCH_WORD;
  } else {
    options.Pattern = EscapedLiteral(find, options.Utf);
    // Not PCRE2's match-word option: its \b would ask for a word character at each end
    // of the occurrence, and the rule is only that no word character stands beside it.
    if (match.WholeWords) options.Pattern = "(?<!\\w)(?:" + options.Pattern + ")(?!\\w)";
  }
  return options;
}

pcre2_code* CompileOf(const Options& options, PatternFault& fault) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) {
    fault = {true, "out of memory", 0, true};
    return nullptr;
  }
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  pcre2_set_compile_extra_options(context, options.Extra);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(options.Pattern.data()), options.Pattern.size(),
                    options.Compile, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    PCRE2_UCHAR text[256];
    if (pcre2_get_error_message(error, text, sizeof text) < 0) text[0] = 0;
    fault = {true, reinterpret_cast<const char*>(text), static_cast<std::size_t>(offset),
             error == PCRE2_ERROR_HEAP_FAILED};
  }
  return code;
}

// The literal every match of a regular expression begins with, where the pattern shows
// one plainly: the ASCII bytes that are no metacharacter from its start (after a ^), less
// the last when a quantifier follows it. None when an alternative stands outside every
// group, or the pattern holds what this reading does not follow (quoting, comments,
// options, verbs).
std::string LiteralPrefix(const std::string& pattern) {
  const std::size_t n = pattern.size();
  if (pattern.find("\\Q") != std::string::npos) return std::string();
  int depth = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      // A class: a ']' right after its '[' (or '[^') is one of its members.
      std::size_t j = i + 1;
      if (j < n && pattern[j] == '^') ++j;
      if (j < n && pattern[j] == ']') ++j;
      for (; j < n && pattern[j] != ']'; ++j) {
        if (pattern[j] == '\\') {
          ++j;
        } else if (pattern[j] == '[' && j + 1 < n && pattern[j + 1] == ':') {
          const std::size_t close = pattern.find(":]", j + 2);
          if (close == std::string::npos) return std::string();
          j = close + 1;
        }
      }
      i = j;
    } else if (c == '(') {
      if (i + 1 < n && pattern[i + 1] == '*') return std::string();
      if (i + 1 < n && pattern[i + 1] == '?') {
        const char kind = i + 2 < n ? pattern[i + 2] : 0;
        const char next = i + 3 < n ? pattern[i + 3] : 0;
        const bool plain = kind == ':' || kind == '=' || kind == '!' ||
                           (kind == '<' && (next == '=' || next == '!' || next == '_' ||
                                            std::isalpha(static_cast<unsigned char>(next))));
        if (!plain) return std::string();
      }
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      return std::string();
    }
  }
  std::string literal;
  std::size_t i = n > 0 && pattern[0] == '^' ? 1 : 0;
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (!std::isalnum(c) && std::strchr(" _#<>/-,;:=\"'&%@!~`", c) == nullptr) break;
    if (c == 0) break;
    literal += static_cast<char>(c);
  }
  if (i < n && std::strchr("?*+{", pattern[i]) != nullptr && !literal.empty()) literal.pop_back();
  return literal;
}

// Whether `sequence` stands in data[0, size): its lead byte, rare in most text, found by
// memchr first.
bool Holds(const unsigned char* data, std::size_t size, std::string_view sequence) {
  const unsigned char* end = data + size;
  for (const unsigned char* at = data; at < end;) {
    at = static_cast<const unsigned char*>(
        std::memchr(at, static_cast<unsigned char>(sequence[0]), static_cast<std::size_t>(end - at)));
    if (at == nullptr) return false;
    if (static_cast<std::size_t>(end - at) >= sequence.size() &&
        std::memcmp(at, sequence.data(), sequence.size()) == 0) {
      return true;
    }
    ++at;
  }
  return false;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = ValidCharacter(bytes, text.size(), at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

PatternFault CheckPattern(const std::string& find, const MatchOptions& options) {
  PatternFault fault;
  if (!options.Regex) return fault;
  if (pcre2_code* code = CompileOf(OptionsFor(find, options), fault)) pcre2_code_free(code);
  return fault;
}

struct Matcher::Compiled {
  pcre2_code* Code = nullptr;
  pcre2_match_data* Data = nullptr;
  pcre2_match_context* Context = nullptr;
  pcre2_jit_stack* Stack = nullptr;
  bool Utf = false;
  std::string Replace;
  std::optional<CaseForms> Forms;        // a case-preserving replace
  std::optional<ReplaceTemplate> Template;  // a regular expression's
  std::uint32_t Groups = 0;
  // A literal's candidates come from a byte search first: its exact bytes (whole words),
  // or its ASCII letters in either case where that is all ignoring case can match; the
  // pattern then decides at each candidate (whole words) or the candidate is the match.
  std::string Needle;
  std::optional<ByteSearch> Exact;
  std::optional<CaselessSearch> Caseless;
  bool Verify = false;
  // A regular expression whose matches all begin with a literal: the byte search finds
  // where the pattern is to begin searching.
  std::string PrefixText;
  std::optional<ByteSearch> Prefix;
  // The needle holds an s or a k, which the long s and the Kelvin sign fold onto: where
  // a buffer holds either, the pattern searches it instead of the caseless search.
  bool HasS = false;
  bool HasK = false;
  struct {
    const unsigned char* Data = nullptr;
    std::uint64_t Base = 0;
    std::size_t Limit = 0;
    bool Holds = false;
  } Seen;

  ~Compiled() {
    pcre2_match_data_free(Data);
    pcre2_match_context_free(Context);
    pcre2_jit_stack_free(Stack);
    pcre2_code_free(Code);
  }
};

Matcher::Matcher(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
Matcher::~Matcher() = default;

std::unique_ptr<Matcher> Matcher::Make(const std::string& find, const std::string& replace,
                                       const MatchOptions& options) {
  bool outOfMemory = false;
  return Make(find, replace, options, outOfMemory);
}

std::unique_ptr<Matcher> Matcher::Make(const std::string& find, const std::string& replace,
                                       const MatchOptions& options, bool& outOfMemory) {
  outOfMemory = false;
  if (options.Exact() || find.empty()) return nullptr;
  const Options compile = OptionsFor(find, options);
  PatternFault fault;
  auto compiled = std::make_unique<Compiled>();
  compiled->Code = CompileOf(compile, fault);
  if (compiled->Code == nullptr) {
    outOfMemory = fault.OutOfMemory;
    return nullptr;
  }
  compiled->Utf = compile.Utf;
  // JIT where the machine has it; the interpreter matches the same without it.
  pcre2_jit_compile(compiled->Code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
  compiled->Data = pcre2_match_data_create_from_pattern(compiled->Code, nullptr);
  compiled->Context = pcre2_match_context_create(nullptr);
  compiled->Stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
  if (compiled->Data == nullptr || compiled->Context == nullptr || compiled->Stack == nullptr) {
    outOfMemory = true;
    return nullptr;
  }
  pcre2_jit_stack_assign(compiled->Context, nullptr, compiled->Stack);
  compiled->Replace = replace;
  if (options.PreserveCase && !options.Regex) compiled->Forms.emplace(replace);
  if (!options.Regex) {
    compiled->Needle = find;
    const bool ignoreCase = options.IgnoreCase || options.PreserveCase;
    if (!ignoreCase) {
      compiled->Exact.emplace(compiled->Needle);
    } else if (CaselessSearch::Enough(find)) {
      compiled->Caseless.emplace(find);
      for (char ch : find) {
        compiled->HasS = compiled->HasS || ch == 's' || ch == 'S';
        compiled->HasK = compiled->HasK || ch == 'k' || ch == 'K';
      }
    }
    compiled->Verify = options.WholeWords;
  }
  std::uint32_t lookBehind = 0;
  pcre2_pattern_info(compiled->Code, PCRE2_INFO_MAXLOOKBEHIND, &lookBehind);
  pcre2_pattern_info(compiled->Code, PCRE2_INFO_CAPTURECOUNT, &compiled->Groups);
  if (options.Regex && !options.IgnoreCase) {
    compiled->PrefixText = LiteralPrefix(find);
    // Shorter than three bytes the pattern's own search of its first byte does as well.
    if (compiled->PrefixText.size() >= 3) compiled->Prefix.emplace(compiled->PrefixText);
  }
  if (options.Regex) {
    compiled->Template.emplace(replace);
    // A template without references is one literal ($$ already a single '$').
    if (!compiled->Template->Refers()) compiled->Replace = compiled->Template->Pieces()[0].Literal;
    pcre2_code* code = compiled->Code;
    compiled->Template->Resolve([code](const std::string& name) -> long {
      const int number =
          pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
      return number > 0 ? number : -1;
    });
  }
  std::unique_ptr<Matcher> matcher(new Matcher(std::move(compiled)));
  const std::size_t unit = compile.Utf ? kCharacterBytes : 1;
  if (options.Regex) {
    // At least the character before: whether a line begins (^) or a word ends (\b) where
    // the kept bytes begin.
    matcher->context_ = std::max<std::uint32_t>(lookBehind, 1) * unit;
    matcher->maxKeep_ = kMaxMatch + matcher->context_ + kCharacterBytes;
  } else {
    // A literal: its occurrences take at most a few bytes more than it in another case
    // (the Kelvin sign's three for a 'k').
    matcher->context_ = lookBehind * unit;
    matcher->maxKeep_ = 4 * find.size() + matcher->context_ + 2 * kCharacterBytes;
    matcher->seesZeros_ = options.WholeWords || find.find('\0') != std::string::npos;
  }
  return matcher;
}

void Matcher::Begin() {
  emptyAt_ = kNowhere;
  // The next file's buffers may lie where this one's did.
  compiled_->Seen.Data = nullptr;
}

Matcher::Step Matcher::Next(const unsigned char* data, std::size_t size, std::size_t from,
                            std::uint64_t base, bool last) {
  Step step;
  Compiled& c = *compiled_;
  const std::size_t limit = !last && c.Utf ? CompleteEnd(data, size, from) : size;
  if (from > limit) {
    step.Start = from;
    return step;
  }
  std::uint32_t options = 0;
  if (base > 0) options |= PCRE2_NOTBOL;  // data[0] is no line's start of itself
  if (!last) options |= PCRE2_PARTIAL_HARD;
  if (c.Exact || (c.Caseless && !FoldsOntoAscii(data, limit, from, base))) {
    return NextLiteral(data, limit, from, last, options);
  }
  if (c.Prefix) {
    // No match can be empty, nor begin before the literal does.
    const std::size_t found = c.Prefix->Find(data + from, limit - from);
    if (found == ByteSearch::kNone) {
      const std::size_t m = c.PrefixText.size();
      step.Start = last ? limit : std::max(from, limit >= m - 1 ? limit - (m - 1) : 0);
      return step;
    }
    from += found;
  }
  if (emptyAt_ == base + from) options |= PCRE2_NOTEMPTY_ATSTART;
  const int rc = pcre2_match(c.Code, data, limit, from, options, c.Data, c.Context);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(c.Data);
  if (rc >= 0) {
    if (ovector[1] < ovector[0] || ovector[0] < from) {
      // \K in a look-ahead can end a match before it begins: there is nothing to replace.
      step.What = Step::kFailed;
      step.Failure = MatchFailure::Failed;
      return step;
    }
    if (ovector[1] - ovector[0] > kMaxMatch) {
      step.What = Step::kFailed;
      step.Failure = MatchFailure::TooLong;
      return step;
    }
    step.What = Step::kFound;
    step.Start = matchStart_ = ovector[0];
    step.End = matchEnd_ = ovector[1];
    emptyAt_ = step.Start == step.End ? base + step.End : kNowhere;
    return step;
  }
  if (rc == PCRE2_ERROR_NOMATCH) {
    step.Start = limit;
    return step;
  }
  if (rc == PCRE2_ERROR_PARTIAL) {
    std::size_t start = std::min<std::size_t>(ovector[0], pcre2_get_startchar(c.Data));
    start = std::max(start, from);
    if (size - start + std::min(start, context_) > kMaxMatch) {
      step.What = Step::kFailed;
      step.Failure = MatchFailure::TooLong;
      return step;
    }
    step.Start = start;
    return step;
  }
  step.What = Step::kFailed;
  step.Failure = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
                         rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT
                     ? MatchFailure::Limit
                     : MatchFailure::Failed;
  return step;
}

bool Matcher::FoldsOntoAscii(const unsigned char* data, std::size_t limit, std::size_t from,
                             std::uint64_t base) {
  Compiled& c = *compiled_;
  if (!c.HasS && !c.HasK) return false;
  // Looked at once a buffer: the searches of one buffer differ only in where they start.
  if (c.Seen.Data != data || c.Seen.Base != base || c.Seen.Limit != limit) {
    c.Seen.Data = data;
    c.Seen.Base = base;
    c.Seen.Limit = limit;
    c.Seen.Holds = (c.HasS && Holds(data + from, limit - from, "\xC5\xBF")) ||
                   (c.HasK && Holds(data + from, limit - from, "\xE2\x84\xAA"));
  }
  return c.Seen.Holds;
}

Matcher::Step Matcher::NextLiteral(const unsigned char* data, std::size_t limit,
                                   std::size_t from, bool last, std::uint32_t options) {
  Compiled& c = *compiled_;
  const std::size_t m = c.Needle.size();
  Step step;
  const std::size_t found = c.Exact ? c.Exact->Find(data + from, limit - from)
                                    : c.Caseless->Find(data + from, limit - from);
  if (found == ByteSearch::kNone) {
    // An occurrence may begin in the last m - 1 bytes, which the next ones complete.
    step.Start = last ? limit : std::max(from, limit >= m - 1 ? limit - (m - 1) : 0);
    return step;
  }
  const std::size_t at = from + found;
  if (!c.Verify) {
    step.What = Step::kFound;
    step.Start = matchStart_ = at;
    step.End = matchEnd_ = at + m;
    return step;
  }
  // From the first candidate on, the pattern searches itself: anchored at each one,
  // PCRE2 10.42 misses a match before bytes that are no UTF-8 when matching partially.
  const int rc = pcre2_match(c.Code, data, limit, at, options, c.Data, c.Context);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(c.Data);
  if (rc >= 0) {
    step.What = Step::kFound;
    step.Start = matchStart_ = ovector[0];
    step.End = matchEnd_ = ovector[1];
    return step;
  }
  if (rc == PCRE2_ERROR_PARTIAL) {  // what follows decides whether a word goes on
    step.Start =
        std::max<std::size_t>(at, std::min<std::size_t>(ovector[0], pcre2_get_startchar(c.Data)));
    return step;
  }
  if (rc != PCRE2_ERROR_NOMATCH) {
    step.What = Step::kFailed;
    step.Failure = rc == PCRE2_ERROR_MATCHLIMIT ? MatchFailure::Limit : MatchFailure::Failed;
    return step;
  }
  step.Start = limit;
  return step;
}

std::string_view Matcher::Replacement(const unsigned char* data) {
  Compiled& c = *compiled_;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(c.Data);
  if (c.Forms) {
    return c.Forms->For(std::string_view(reinterpret_cast<const char*>(data) + matchStart_,
                                         matchEnd_ - matchStart_));
  }
  if (!c.Template || !c.Template->Refers()) return c.Replace;
  filled_.clear();
  const std::uint32_t pairs = pcre2_get_ovector_count(c.Data);
  c.Template->Fill(filled_, [&](long group, std::string_view& text) {
    if (group < 0 || static_cast<std::uint32_t>(group) > c.Groups ||
        static_cast<std::uint32_t>(group) >= pairs) {
      return false;
    }
    const PCRE2_SIZE from = ovector[2 * group], to = ovector[2 * group + 1];
    if (from == PCRE2_UNSET || to < from) return false;
    text = std::string_view(reinterpret_cast<const char*>(data) + from, to - from);
    return true;
  });
  return filled_;
}

}  // namespace quillfen
