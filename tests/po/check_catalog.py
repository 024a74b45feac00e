#!/usr/bin/env python3
"""Checks the message catalogs against the texts the build extracted.

    check_catalog.py --root DIR --pot BUILD/po/quillfen.pot

- every catalog of po/LINGUAS has exactly the message ids of quillfen.pot (none missing,
  none left over from a text that is gone), each translated, none fuzzy;
- every product source that marks a text (Tr, TrPlural, TR_NOOP) is named in
  po/POTFILES, and every file POTFILES names exists, so that no text is left out of the
  catalog by a source nobody listed;
- each translation keeps the values of its message id: the same "%s" count (or
  numbered ones), the same '&' count (one mnemonic), and the same line ends at its end.

Prints one line per fault and exits 1 when there is any.
"""
import argparse
import os
import re
import sys

PRODUCT_FOLDERS = ("base", "filters", "ini", "settings", "engine", "frontend", "toolkit", "ui",
                   "cli")
# The two files that define the marks rather than use them.
DEFINITIONS = {"base/translatable.h", "frontend/translation.h", "frontend/translation.cpp"}
MARK = re.compile(r"\b(Tr|TrPlural|TR_NOOP)\(\s*\"")
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def unquote(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(0)), text)


def parse(path):
    """[(msgid, msgid_plural or None, [msgstr...], fuzzy)], the header left out."""
    entries = []
    for block in open(path, encoding="utf-8").read().strip("\n").split("\n\n"):
        fields = {}
        current = None
        fuzzy = False
        for line in block.split("\n"):
            if line.startswith("#,") and "fuzzy" in line:
                fuzzy = True
            if line.startswith("#"):
                continue
            m = re.match(r'(msgid_plural|msgid|msgstr(?:\[\d+\])?) "(.*)"$', line)
            if m:
                current = m.group(1)
                fields[current] = unquote(m.group(2))
            elif line.startswith('"') and current:
                fields[current] += unquote(line[1:-1])
        if "msgid" not in fields or fields["msgid"] == "":
            continue
        strings = [v for k, v in sorted(fields.items()) if k.startswith("msgstr")]
        entries.append((fields["msgid"], fields.get("msgid_plural"), strings, fuzzy))
    return entries


def placeholders(text):
    return sorted(re.findall(r"%(?:\d+\$)?s", text.replace("%%", "")),
                  key=lambda p: p)


def check(root, pot):
    faults = []
    ids = {(m, p) for m, p, _, _ in parse(pot)}
    if not ids:
        faults.append(f"{pot}: no message ids at all")
    languages = [l.strip() for l in open(os.path.join(root, "po", "LINGUAS"))
                 if l.strip() and not l.startswith("#")]
    for language in languages:
        po = os.path.join(root, "po", language + ".po")
        entries = parse(po)
        have = {(m, p) for m, p, _, _ in entries}
        for m, p in sorted(ids - have, key=str):
            faults.append(f"{language}.po: no translation of {m!r}")
        for m, p in sorted(have - ids, key=str):
            faults.append(f"{language}.po: {m!r} is no text of the program any more")
        for m, p, strings, fuzzy in entries:
            if fuzzy:
                faults.append(f"{language}.po: {m!r} is fuzzy")
            if not strings or any(s == "" for s in strings):
                faults.append(f"{language}.po: {m!r} is not translated")
                continue
            for s in strings:
                source = m if p is None else m
                if len(placeholders(s)) != len(placeholders(source)):
                    faults.append(f"{language}.po: {s!r} does not take the values of {m!r}")
                if s.count("&") != source.count("&"):
                    faults.append(f"{language}.po: {s!r} has not the '&' marks of {m!r}")
                if len(s) - len(s.rstrip("\n")) != len(source) - len(source.rstrip("\n")):
                    faults.append(f"{language}.po: {s!r} does not end its lines as {m!r}")

    listed = [l.strip() for l in open(os.path.join(root, "po", "POTFILES"))
              if l.strip() and not l.startswith("#")]
    for name in listed:
        if not os.path.isfile(os.path.join(root, name)):
            faults.append(f"po/POTFILES names {name}, which does not exist")
    for folder in PRODUCT_FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for f in files:
                if not f.endswith((".cpp", ".h")):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, f), root)
                if rel in DEFINITIONS or rel in listed:
                    continue
                if MARK.search(open(os.path.join(dirpath, f), encoding="utf-8").read()):
                    faults.append(f"{rel} marks texts for the catalog but po/POTFILES "
                                  "does not name it")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--pot", required=True)
    args = parser.parse_args()
    faults = check(args.root, args.pot)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
