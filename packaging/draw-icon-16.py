#!/usr/bin/env python3
# The 16 px icon, pixel by pixel (one letter a pixel, "." transparent); writes
# ui/icon/quillfen-16.svg, which packaging/embed-icons.sh --render turns into the PNG.
rows = [
".KKKKKKKK.......",
".KWWWOWWKK......",
".KWWWWOWKFK.....",
".KOOOOOOKKKK....",
".KWWWWOWWWWK....",
".KWWWOWWWWWK....",
".KWWWWWWWWWK....",
".KWWOWWWWWWK....",
".KWOWWWWWBBB....",
".KOOOOOWBSLLB...",
".KWOWWWBSLLLLB..",
".KWWOWWBLLLLLB..",
".KWWWWWBLLLLLB..",
".KWGGGWWBLLLBH..",
".KWWWWWWWBBB.HH.",
".KKKKKKKKKKK..HH",
]
colours = {"K": "#3c4650", "W": "#ffffff", "F": "#dfe4ea", "O": "#e8590c", "G": "#9aa5b1",
           "B": "#1c5d99", "L": "#a5d8ff", "S": "#ffffff", "H": "#2b3a4a"}
assert len(rows) == 16 and all(len(r) == 16 for r in rows)
out = ['<?xml version="1.0" encoding="UTF-8"?>',
       '<!-- The 16 px Quillfen icon, drawn pixel by pixel: the same page, swap and magnifier as quillfen.svg. -->',
       '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges">']
for y, r in enumerate(rows):
    x = 0
    while x < 16:
        c = r[x]
        if c == ".":
            x += 1; continue
        n = 1
        while x + n < 16 and r[x + n] == c:
            n += 1
        out.append(f'  <rect x="{x}" y="{y}" width="{n}" height="1" fill="{colours[c]}"/>')
        x += n
out.append('</svg>')
import os
open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "icon", "quillfen-16.svg"), "w").write("\n".join(out) + "\n")
