// The mark of a text that a person reads, for folders that show nothing themselves.
#pragma once

// TR_NOOP("text") is "text", unchanged: it only tells xgettext (which the build runs
// with --keyword=TR_NOOP) that the text belongs in the message catalog. The engine and
// the filter check hand such texts out in English; the front ends translate them where
// they show them (see frontend/translation.h), so that these folders need no catalog of
// their own.
#define TR_NOOP(text) text
