#!/usr/bin/env python3
"""Makes a tree of small files for the scale bench and the scale test: `folders` folders
of `per_folder` files each, every `every`-th file holding the text quillfen_scale_hit
(so a million files in 10,000 folders with every = 10 list 100,000). Each file is a few
lines of text, 150 - 400 bytes; the names and contents depend only on the numbers, so
two trees made alike are equal byte for byte.

    make_tree.py DIRECTORY FOLDERS PER_FOLDER EVERY
"""
import os
import sys

HIT = b"quillfen_scale_hit"


def main():
    top, folders, per_folder, every = sys.argv[1], *map(int, sys.argv[2:5])
    os.makedirs(top, exist_ok=True)
    n = 0
    for d in range(folders):
        folder = os.path.join(top, "d%05d" % d)
        os.makedirs(folder, exist_ok=True)
        for f in range(per_folder):
            lines = [b"line %d of file %d in folder %d: some words to search through" % (i, f, d)
                     for i in range(2 + (n * 7) % 5)]
            if n % every == 0:
                lines.insert(len(lines) // 2, b"here is " + HIT + b" once")
            fd = os.open(os.path.join(folder, "f%03d.txt" % f), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, b"\n".join(lines) + b"\n")
            os.close(fd)
            n += 1


if __name__ == "__main__":
    main()
