/*
 * Checks whether a locale can be loaded, and resets the process's language variables, clearing
 * LC_ALL and LC_MESSAGES because gettext lets either one override LANG.
 */
#include "tests/support/language.h"

#include <locale.h>

#include <cstdlib>

namespace quillfen::test_support {

bool HasLocale(const char* name) {
  locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
  if (locale == nullptr) return false;
  freelocale(locale);
  return true;
}

void SetLanguage(const Environment& environment) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANGUAGE");
  setenv("LANG", environment.Lang, 1);
  if (environment.Language != nullptr) setenv("LANGUAGE", environment.Language, 1);
}

}  // namespace quillfen::test_support
