// Fuzzes the replace template of regular expression runs: the input is a template,
// filled in for a match of (?<w>one)(x)? on "one" and compared with a model of the
// rules written another way: "$$" is a '$'; '$' and digits, "${digits}" and "${name}"
// a group (1 and w are "one", 0 the whole match, 2 took no part, any other is none);
// every other byte, a '$' that starts none of these included, stands for itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/match/matcher.h"
#include "engine/match/replace_template.h"

namespace {

using namespace quillfen;

void Require(bool holds) {
  if (!holds) std::abort();
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

bool NameStart(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string GroupText(std::string_view reference) {
  if (reference == "w") return "one";
  std::size_t zeros = 0;
  while (zeros + 1 < reference.size() && reference[zeros] == '0') ++zeros;
  const std::string_view number = reference.substr(zeros);
  if (number == "0" || number == "1") return "one";
  return "";
}

std::string Model(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$' || i + 1 == text.size()) {
      out += text[i++];
      continue;
    }
    const std::string_view rest = text.substr(i + 1);
    if (rest[0] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    std::size_t digits = 0;
    while (digits < rest.size() && Digit(rest[digits])) ++digits;
    if (digits > 0) {
      out += GroupText(rest.substr(0, digits));
      i += 1 + digits;
      continue;
    }
    const std::size_t close = rest.find('}');
    if (rest[0] == '{' && close != std::string_view::npos && close > 1) {
      const std::string_view inside = rest.substr(1, close - 1);
      bool allDigits = true, name = NameStart(inside[0]);
      for (char c : inside) {
        allDigits = allDigits && Digit(c);
        name = name && (NameStart(c) || Digit(c));
      }
      if (allDigits || name) {
        out += allDigits ? GroupText(inside) : (inside == "w" ? "one" : "");
        i += 1 + close + 1;
        continue;
      }
    }
    out += '$';
    ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  MatchOptions options;
  options.Regex = true;
  std::unique_ptr<Matcher> matcher = Matcher::Make("(?<w>one)(x)?", text, options);
  Require(matcher != nullptr);
  const auto* subject = reinterpret_cast<const unsigned char*>("one");
  Require(matcher->Next(subject, 3, 0, 0, true).What == Matcher::Step::kFound);
  Require(matcher->Replacement(subject) == Model(text));
  // Without a '$' a template is its own text.
  if (text.find('$') == std::string::npos) {
    const ReplaceTemplate plain(text);
    Require(!plain.Refers() && plain.Pieces().size() == 1 && plain.Pieces()[0].Literal == text);
  }
  return 0;
}
