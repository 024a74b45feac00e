#!/usr/bin/env python3
"""The layering checker on small trees: each case writes a few files under a fresh
directory and names the faults the checker must print, no more and no fewer."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

TABLE = """# Working on it

| Folder | CMake target | What it holds | May use |
|---|---|---|---|
| `base/` | b | helpers | the standard library, POSIX |
| `filters/` | f | the matcher | the standard library |
| `engine/fs/` | fs | file work | `base/` |
| `engine/match/` | m | the matcher | PCRE2, the standard library, POSIX, `base/` |
| `engine/` | e | the walk | `engine/match/`, `engine/fs/`, `filters/`, `base/` |
| `engine/journal/` | j | the journal | `engine/`, `engine/fs/`, `base/` |
| `frontend/` | fe | shared | `engine/journal/`, `engine/`, `base/` |
| `toolkit/` | t | the window layer | wxWidgets, GTK, `base/` |
| `ui/` | u | the window program | `toolkit/`, `engine/`, `filters/`, `base/` |
| `tests/support/` | s | test helpers | `base/` |
| `tests/<folder>/` | | tests | |
| `packaging/` | | the package | |
| `bench/` | | benchmarks | |

Text after the table, with a | bar | in it.
"""

CASES = [
    ("a clean tree", {
        "engine/walk.cpp": '#include "engine/walk.h"\n#include "filters/wildcard.h"\n'
                           '#include <dirent.h>\n#include <vector>\n#include "local.h"\n',
        "toolkit/frame.cpp": "#include <wx/wx.h>\n#include <gtk/gtk.h>\n",
        "filters/wildcard.cpp": "#include <string_view>\n#include <cstddef>\n",
        "ui/main.cpp": '#include "toolkit/frame.h"\n#include "quillfen/version.h"\n',
        "tests/engine/walk_test.cpp": '#include "tests/support/files.h"\n#include <gtest/gtest.h>\n'
                                      '#include "toolkit/frame.h"\n',
        "bench/engine/bench.cpp": "#include <benchmark/benchmark.h>\n",
    }, []),
    ("the engine uses the window layer", {
        "engine/walk.cpp": '#include <vector>\n#include "toolkit/frame.h"\n',
    }, ["engine/walk.cpp:2: #include \"toolkit/frame.h\": engine/ may not use toolkit/"]),
    ("the engine includes a wx header", {
        "engine/run.h": "  #  include <wx/string.h>\n",
    }, ["engine/run.h:1: #include <wx/string.h>: engine/ may not use wxWidgets"]),
    ("the ui includes GTK itself", {
        "ui/icon.cpp": "#include <gdk/gdk.h>\n",
    }, ["ui/icon.cpp:1: #include <gdk/gdk.h>: ui/ may not use GTK"]),
    ("filters include a folder of ours and a POSIX header", {
        "filters/check.cpp": '#include "base/write_all.h"\n#include <unistd.h>\n',
    }, ["filters/check.cpp:1: #include \"base/write_all.h\": filters/ may not use base/",
        "filters/check.cpp:2: #include <unistd.h>: filters/ may use the standard library only"]),
    ("product code includes test code and a test framework", {
        "ui/dialog.cpp": '#include "tests/support/child.h"\n#include <gtest/gtest.h>\n',
    }, ["ui/dialog.cpp:1: #include \"tests/support/child.h\": product code includes test code",
        "ui/dialog.cpp:2: #include <gtest/gtest.h>: product code includes a test framework"]),
    ("the shared test support reaches into the engine", {
        "tests/support/tree.cpp": '#include "engine/walk.h"\n#include "base/paths.h"\n',
    }, ["tests/support/tree.cpp:1: #include \"engine/walk.h\": tests/support/ may not use engine/"]),
    ("a source folder the table does not name", {
        "extra/thing.cpp": "int x;\n",
        "extra/notes.txt": "not a source\n",
    }, ["extra/thing.cpp: in a folder the layout table does not name"]),
    ("a folder below tests/ without a row of its own is not checked", {
        "tests/ui/ui_test.cpp": '#include "engine/walk.h"\n#include <wx/wx.h>\n',
    }, []),
    ("a folder with an empty May use column keeps only the product rules", {
        "bench/ui/run_bench.cpp": '#include "ui/main.h"\n#include "tests/support/child.h"\n',
        "packaging/probe.cpp": '#include "engine/walk.h"\n#include "tests/support/child.h"\n',
    }, ["packaging/probe.cpp:2: #include \"tests/support/child.h\": product code includes test code"]),
    ("the walk includes a journal header", {
        "engine/walk.cpp": '#include "engine/fs/file_io.h"\n#include "engine/journal/undo.h"\n',
        "engine/journal/undo.h": "// Taking a run back.\n#pragma once\n",
    }, ["engine/walk.cpp:2: #include \"engine/journal/undo.h\": engine/ may not use engine/journal/"]),
    ("the matcher reaches up into the engine, which may use it", {
        "engine/match/matcher.cpp": '#include <pcre2.h>\n#include "engine/run_request.h"\n',
        "engine/rewrite_file.cpp": '#include "engine/match/matcher.h"\n',
        "frontend/checks.cpp": '#include "engine/match/matcher.h"\n',
    }, ["engine/match/matcher.cpp:2: #include \"engine/run_request.h\": engine/match/ may not use engine/",
        "frontend/checks.cpp:1: #include \"engine/match/matcher.h\": frontend/ may not use engine/match/"]),
    ("durable file work reaches up into the engine", {
        "engine/fs/file_io.cpp": '#include "engine/walk.h"\n#include "base/path.h"\n',
    }, ["engine/fs/file_io.cpp:1: #include \"engine/walk.h\": engine/fs/ may not use engine/"]),
    ("an engine-internal header is included by frontend/ and a front end, not by the engine", {
        "engine/commit.h": "// The commit stage (internal to the\n// engine).\n#pragma once\n",
        "engine/run.h": "// The entry point.\n#pragma once\n",
        "engine/journal/keeper.h": '// The keeper.\n#include "engine/commit.h"\n',
        "engine/walk.cpp": '#include "engine/commit.h"\n',
        "frontend/session.cpp": '#include "engine/run.h"\n#include "engine/commit.h"\n',
        "ui/window.cpp": '#include "engine/commit.h"\n',
        "tests/engine/commit_test.cpp": '#include "engine/commit.h"\n',
    }, ["frontend/session.cpp:2: #include \"engine/commit.h\": a header internal to the engine, "
        "included outside it",
        "ui/window.cpp:1: #include \"engine/commit.h\": a header internal to the engine, "
        "included outside it"]),
    ("an engine-internal header reached through headers that are not internal", {
        "engine/commit.h": "// The commit stage (internal to the engine).\n#pragma once\n",
        "engine/keeper.h": "// What the journal is to the commit stage.\n#pragma once\n",
        "engine/journal/keeper.h": '// The keeper.\n#include "engine/commit.h"\n',
        "engine/journal/narrow.h": '// The keeper, narrowly.\n#include "engine/keeper.h"\n',
        "engine/journal/undo.cpp": '#include "engine/journal/keeper.h"\n',
        "frontend/run.h": '#include <string>\n#include "engine/journal/keeper.h"\n',
        "frontend/run.cpp": '#include "run.h"\n#include "engine/journal/narrow.h"\n',
        "engine/entry.h": '// The entry point.\n#include "engine/commit.h"\n',
        "ui/window.cpp": '#include "engine/entry.h"\n',
        "tests/frontend/run_test.cpp": '#include "frontend/run.h"\n',
    }, ["frontend/run.h:2: #include \"engine/journal/keeper.h\": reaches engine/commit.h, a header "
        "internal to the engine, through engine/journal/keeper.h",
        "frontend/run.cpp:1: #include \"run.h\": reaches engine/commit.h, a header internal to "
        "the engine, through frontend/run.h -> engine/journal/keeper.h",
        "ui/window.cpp:1: #include \"engine/entry.h\": reaches engine/commit.h, a header "
        "internal to the engine, through engine/entry.h"]),
    ("includes that go round in a circle end", {
        "engine/a.h": '// A.\n#include "engine/b.h"\n',
        "engine/b.h": '// B.\n#include "engine/a.h"\n',
        "frontend/use.cpp": '#include "engine/a.h"\n',
    }, []),
    ("a commented-out include is not one", {
        "engine/walk.cpp": '// #include "toolkit/frame.h"\n',
    }, []),
]


def write_tree(root, files):
    with open(os.path.join(root, "DEVELOPERS.md"), "w", encoding="utf-8") as stream:
        stream.write(TABLE)
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)


def main():
    failed = 0
    for name, files, expected in CASES:
        with tempfile.TemporaryDirectory(prefix="quillfen-layering-") as root:
            write_tree(root, files)
            got = check_layering.check(root)
        if sorted(got) != sorted(expected):
            failed += 1
            print(f"FAILED: {name}\n  expected: {expected}\n  got:      {got}")
    with tempfile.TemporaryDirectory(prefix="quillfen-layering-") as root:
        with open(os.path.join(root, "DEVELOPERS.md"), "w", encoding="utf-8") as stream:
            stream.write("# No table here\n")
        got = check_layering.check(root)
        if len(got) != 1 or "no layout table" not in got[0]:
            failed += 1
            print(f"FAILED: a DEVELOPERS.md without the table is a fault, got {got}")
    print(f"{len(CASES) + 1 - failed} of {len(CASES) + 1} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
