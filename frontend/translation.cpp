/*
 * Finds the message catalogs, looks texts up in them through gettext and fills in their
 * placeholders. StartTranslations binds the catalog folder, so it has to run before lookups can
 * find catalogs there. A text without a translation comes back as the very pointer passed in,
 * which TrReason uses to tell whether a lookup succeeded.
 */
#include "frontend/translation.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <vector>

#include "base/path.h"

#ifndef QUILLFEN_LOCALE_DIR
#error "QUILLFEN_LOCALE_DIR names the installed locale folder (set by CMake)"
#endif

namespace quillfen {

namespace {
bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

std::string CatalogDirectory() {
  std::string exe(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink adds no NUL and cuts a long path silently, so a result that fills the whole buffer
  // counts as a failure. Otherwise a program in PREFIX/bin looks for PREFIX/share/locale before
  // the built-in folder.
  if (length > 0 && static_cast<std::size_t>(length) < exe.size()) {
    exe.resize(static_cast<std::size_t>(length));
    const std::string beside = DirectoryOf(DirectoryOf(exe)) + "/share/locale";
    if (IsDirectory(beside)) return beside;
  }
  return QUILLFEN_LOCALE_DIR;
}

void StartTranslations(const std::string& catalogDirectory) {
  // Only the message category follows the environment; number formats and the other categories
  // stay as they were.
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(kTextDomain, catalogDirectory.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  // The C library's own texts (strerror) in UTF-8 too, even where LC_CTYPE stays "C".
  bind_textdomain_codeset("libc", "UTF-8");
}

// The empty text is the catalog's own header in gettext: it stays empty.
const char* Tr(const char* msgid) {
  return *msgid == '\0' ? msgid : dgettext(kTextDomain, msgid);
}

const char* TrPlural(const char* one, const char* many, unsigned long count) {
  return dngettext(kTextDomain, one, many, count);
}

// Inserted values are not scanned again, so a find text holding "%s" appears as typed. A
// placeholder without a value yields nothing.
std::string Fill(const char* format, std::initializer_list<std::string> values) {
  const std::vector<const std::string*> args = [&] {
    std::vector<const std::string*> all;
    for (const std::string& value : values) all.push_back(&value);
    return all;
  }();
  std::string out;
  std::size_t next = 0;
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      out += *at;
      continue;
    }
    if (at[1] == '%') {
      out += '%';
      ++at;
      continue;
    }
    if (at[1] == 's') {
      if (next < args.size()) out += *args[next];
      ++next;
      ++at;
      continue;
    }
    // "%N$s"
    const char* digits = at + 1;
    // "%2$s" takes the second value, letting a translation reorder them; it does not advance
    // `next`, which counts plain "%s" only.
    std::size_t position = 0;
    while (*digits >= '0' && *digits <= '9') {
      position = position * 10 + static_cast<std::size_t>(*digits - '0');
      ++digits;
    }
    if (digits != at + 1 && digits[0] == '$' && digits[1] == 's') {
      if (position >= 1 && position <= args.size()) out += *args[position - 1];
      // Stops on the 's'; the loop's own increment then steps past it.
      at = digits + 1;
      continue;
    }
    out += '%';  // a lone '%' stands for itself
  }
  return out;
}

std::string TrReason(const std::string& reason) {
  // gettext would answer an empty id with the catalog's header.
  if (reason.empty()) return reason;
  const char* whole = dgettext(kTextDomain, reason.c_str());
  if (whole != reason.c_str()) return whole;
  const std::size_t open = reason.find(" (");
  // For "A (B (C))" the outer part is "A" and the recursion gets "B (C)", shorter each time. If
  // "A" has no translation, the whole reason stays as it was.
  if (open == std::string::npos || reason.back() != ')') return reason;
  const std::string first = reason.substr(0, open);
  const char* translated = dgettext(kTextDomain, first.c_str());
  if (translated == first.c_str()) return reason;
  const std::string second = reason.substr(open + 2, reason.size() - open - 3);
  return std::string(translated) + " (" + TrReason(second) + ")";
}

}  // namespace quillfen
