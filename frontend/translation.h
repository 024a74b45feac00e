// The message catalog: every text a person reads goes through here (or, for the window's
// resources and wxWidgets' own texts, through the toolkit's catalog over the same files).
// The message ids are the English texts themselves, so that without a catalog for the
// person's language (the C locale, English) every text is exactly what it always was.
#pragma once

#include <initializer_list>
#include <string>

#include "base/translatable.h"

namespace quillfen {

// The catalog's name: share/locale/LANG/LC_MESSAGES/quillfen.mo.
inline constexpr const char* kTextDomain = "quillfen";

// Where the compiled catalogs are: beside the program's own tree (`<bin>/../share/locale`,
// which holds for an installed tree under any prefix and for the build tree) when that
// folder exists, else the locale folder of the prefix the program was built for.
std::string CatalogDirectory();

// Takes the person's language from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG)
// for messages only: numbers, character classes and ordering stay the C locale's, which
// the engine and the formats of the texts are written for. The catalog (and the
// system's own texts, such as those of errno) are given out in UTF-8 whatever the
// locale's character set. Call once, before any text is looked up.
void StartTranslations(const std::string& catalogDirectory);

// The text for `msgid` in the person's language, or `msgid` itself.
const char* Tr(const char* msgid);
// For a count: `one` or `many` in English, the language's own forms in a catalog.
const char* TrPlural(const char* one, const char* many, unsigned long count);

// `format` with each "%s" replaced by the next of `values`, and "%N$s" by the N-th (so
// that a translation may put them in another order); "%%" is "%". Nothing else in
// `format` is read.
std::string Fill(const char* format, std::initializer_list<std::string> values);

// A text the engine or the filter check handed out (marked with TR_NOOP there), translated
// here where it is shown: the whole text when the catalog has it, else a text of the
// form "FIRST (SECOND)" with each part translated on its own (the engine's failures
// that carry the system's reason in brackets); anything else (a path, a name, the
// system's text of an error, which the C library translates itself) as it is.
std::string TrReason(const std::string& reason);

}  // namespace quillfen
