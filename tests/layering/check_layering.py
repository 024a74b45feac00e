#!/usr/bin/env python3
"""Checks every #include of the source tree against the layout table of DEVELOPERS.md.

The table has a "Folder" column (a folder in backquotes, e.g. `engine/`) and a "May use"
column: the folders of ours a folder's files may include (in backquotes), and the
outside libraries by name ("wxWidgets", "GTK", "the standard library", "POSIX").
A folder's files may always include their own folder, a header beside them ("x.h"
without a folder) and the generated version header (quillfen/version.h).

Besides what the column says, three rules hold for every product folder (those not under
tests/ or bench/): no file includes tests/ or a test framework; window library headers
only where the column names that library; a row whose column says "the standard library"
and not "POSIX" may include standard C++ headers only. A C or C++ source in a top-level
folder the table does not name is a fault too, so that a new folder cannot slip past.
A row with an empty "May use" column is held to those product rules only.

A header whose opening comment says it is "(internal to the engine)" may be included only
from engine/ and the folders below it: a front end (or frontend/) reaches the engine
through its other headers. The includes are followed from header to header, so that a
header outside the engine cannot reach an internal one through a header of the engine
that is not internal itself.

    check_layering.py [--root DIR]   (default: the repository this script is in)

Prints one line per fault and exits 1 when there is any, 0 otherwise.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Outside libraries by the name the table gives them, and the include prefixes they own.
WINDOW_LIBRARIES = {
    "wxWidgets": ("wx/",),
    "GTK": ("gtk/", "gdk/", "gdk-pixbuf/", "glib.h", "glib/", "glib-object.h", "gio/",
            "X11/"),
}
TEST_FRAMEWORKS = ("gtest/", "gmock/", "benchmark/")
GENERATED = ("quillfen/version.h",)
# What a header says of itself in its opening comment to be the engine's alone.
INTERNAL = "(internal to the engine)"
INTERNAL_OWNER = "engine/"
# Standard C++ headers, including the C ones in their <cxxx> form.
STANDARD = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
concepts condition_variable coroutine deque exception execution expected filesystem
format forward_list fstream functional future initializer_list iomanip ios iosfwd
iostream istream iterator latch limits list locale map memory memory_resource mutex new
numbers numeric optional ostream queue random ranges ratio regex scoped_allocator
semaphore set shared_mutex source_location span sstream stack stdexcept stop_token
streambuf string string_view syncstream system_error thread tuple type_traits typeindex
typeinfo unordered_map unordered_set utility valarray variant vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal
cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())


def parse_table(text):
    """Returns {folder: may_use_cell} for each row that names one folder in backquotes."""
    rows = {}
    header = None
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith("|"):
            if header is not None:
                break  # the end of the layout table
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if header is None:
            if "Folder" in cells and "May use" in cells:
                header = cells
            continue
        if set(line) <= set("|-: "):
            continue
        if len(cells) != len(header):
            continue
        folder = re.fullmatch(r"`([A-Za-z0-9_./-]+/)`", cells[header.index("Folder")])
        if folder:
            rows[folder.group(1)] = cells[header.index("May use")]
    return rows


def owner(path, folders):
    """The table folder a path of the tree (or of an include) belongs to: the longest
    folder that is a prefix of it, else None."""
    best = None
    for folder in folders:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def opening_comment(path):
    """The text of a file's leading // comment lines, joined by spaces ("" when the file
    is missing or opens with code)."""
    words = []
    try:
        with open(path, encoding="utf-8", errors="replace") as stream:
            for line in stream:
                line = line.strip()
                if not line.startswith("//"):
                    break
                words.extend(line[2:].split())
    except OSError:
        return ""
    return " ".join(words)


def resolve(root, including, target):
    """The file of the tree a quoted include names: "dir/x.h" from the root, "x.h" beside
    the including file; None when there is none (a header of another library)."""
    if "/" in target:
        candidate = target
    else:
        candidate = os.path.join(os.path.dirname(including), target)
    candidate = os.path.normpath(candidate)
    return candidate if os.path.isfile(os.path.join(root, candidate)) else None


def quoted_includes(root, relative, cache):
    """The files of the tree that `relative` includes with quotes, in order."""
    if relative not in cache:
        found = []
        try:
            with open(os.path.join(root, relative), encoding="utf-8",
                      errors="replace") as stream:
                for line in stream:
                    match = INCLUDE.match(line)
                    if match and match.group(1) == '"':
                        resolved = resolve(root, relative, match.group(2))
                        if resolved is not None:
                            found.append(resolved)
        except OSError:
            pass
        cache[relative] = found
    return cache[relative]


def internal_reached(root, start, internal, cache):
    """The chain of headers from `start` (itself included) to the first header internal
    to the engine that its includes reach, breadth first so that the chain is the
    shortest; None when none is reached."""
    if internal(start):
        return [start]
    seen = {start}
    queue = [[start]]
    while queue:
        chain = queue.pop(0)
        for target in quoted_includes(root, chain[-1], cache):
            if target in seen:
                continue
            seen.add(target)
            if internal(target):
                return chain + [target]
            queue.append(chain + [target])
    return None


def is_product(folder):
    return not folder.startswith("tests/") and not folder.startswith("bench/")


def check(root):
    developers = os.path.join(root, "DEVELOPERS.md")
    with open(developers, encoding="utf-8") as stream:
        table = parse_table(stream.read())
    if not table:
        return ["DEVELOPERS.md: no layout table with a \"May use\" column"]
    faults = []
    comments = {}
    includes = {}

    def internal(target):
        if target not in comments:
            comments[target] = INTERNAL in opening_comment(os.path.join(root, target))
        return comments[target]

    top_level = {folder.split("/")[0] + "/" for folder in table}
    for entry in sorted(os.listdir(root)):
        path = os.path.join(root, entry)
        if entry.startswith(".") or entry == "build" or not os.path.isdir(path):
            continue
        if entry + "/" in top_level:
            continue
        for directory, names, files in os.walk(path):
            names[:] = sorted(n for n in names if not n.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    relative = os.path.relpath(os.path.join(directory, name), root)
                    faults.append(f"{relative}: in a folder the layout table does not name")

    for folder, may_use in sorted(table.items()):
        base = os.path.join(root, folder)
        if not os.path.isdir(base) or "<" in folder:
            continue
        # An empty column (bench/, packaging/) leaves the folder free, but for the rules
        # every product folder keeps.
        free = may_use == ""
        allowed = set(re.findall(r"`([A-Za-z0-9_./-]+/)`", may_use)) | {folder}
        libraries = [name for name in WINDOW_LIBRARIES if name in may_use]
        standard_only = "standard library" in may_use and "POSIX" not in may_use
        for directory, names, files in os.walk(base):
            names[:] = sorted(n for n in names if not n.startswith("."))
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                file_path = os.path.join(directory, name)
                relative = os.path.relpath(file_path, root)
                if owner(relative, table) != folder:
                    continue  # a deeper row of the table checks it
                with open(file_path, encoding="utf-8", errors="replace") as stream:
                    lines = stream.readlines()
                for number, line in enumerate(lines, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, target = match.groups()
                    fault = judge(folder, kind, target, table, allowed, libraries,
                                  standard_only, free)
                    if (fault is None and kind == '"' and is_product(folder)
                            and not folder.startswith(INTERNAL_OWNER)):
                        resolved = resolve(root, relative, target)
                        chain = (internal_reached(root, resolved, internal, includes)
                                 if resolved is not None else None)
                        if chain is not None and len(chain) == 1:
                            fault = "a header internal to the engine, included outside it"
                        elif chain is not None:
                            fault = (f"reaches {chain[-1]}, a header internal to the engine, "
                                     f"through {' -> '.join(chain[:-1])}")
                    if fault:
                        faults.append(f"{relative}:{number}: #include {kind}{target}"
                                      f"{'>' if kind == '<' else kind}: {fault}")
    return faults


def judge(folder, kind, target, table, allowed, libraries, standard_only, free):
    if target in GENERATED:
        return None
    if target.startswith("tests/") and is_product(folder):
        return "product code includes test code"
    if target.startswith(TEST_FRAMEWORKS) and is_product(folder):
        return "product code includes a test framework"
    if free:
        return None
    for library, prefixes in WINDOW_LIBRARIES.items():
        if target.startswith(prefixes) and library not in libraries:
            return f"{folder} may not use {library}"
    if kind == '"':
        if "/" not in target:
            return None  # a header beside the file
        used = owner(target, table)
        if used is None:
            top = target.split("/")[0] + "/"
            if any(f.split("/")[0] + "/" == top for f in table):
                return f"{top} has no row of its own in the layout table"
            return None  # not a folder of ours
        if used not in allowed:
            return f"{folder} may not use {used}"
        return None
    if standard_only and target not in STANDARD:
        return f"{folder} may use the standard library only"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    args = parser.parse_args()
    faults = check(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layering: {len(faults)} include(s) break the table of DEVELOPERS.md")
        return 1
    print("layering: every include keeps to the table of DEVELOPERS.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
