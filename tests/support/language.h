// The language a test's process (and the children it starts) speaks: the environment
// variables gettext and wxWidgets read, set as a person's session would set them.
#pragma once

namespace quillfen::test_support {

struct Environment {
  const char* Name;
  const char* Lang;
  const char* Language;  // nullptr: unset
};

// Whether the C library knows the locale `name` (a fresh machine may not have it made).
bool HasLocale(const char* name);

// LANG (and LANGUAGE where given) as `environment` says, LC_ALL and LC_MESSAGES unset.
void SetLanguage(const Environment& environment);

}  // namespace quillfen::test_support
