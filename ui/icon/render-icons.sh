#!/usr/bin/env bash
# Renders the program's PNG icons from their drawings (needs rsvg-convert). The build
# embeds the PNGs in the program (embed-icons.cmake) and installs them.
#
# The 16 px image has its own pixel drawing (quillfen-16.svg): the large drawing
# scaled down to 16 px blurs the arrows into a smear.
set -euo pipefail
cd "$(dirname "$0")"
for s in 16 32 48 256; do
  src=quillfen.svg
  [ -f "quillfen-$s.svg" ] && src=quillfen-$s.svg
  rsvg-convert -w "$s" -h "$s" "$src" -o "quillfen-$s.png"
done
