#!/usr/bin/env bash
# Renders velm-tarrow.svg into the 256 px PNG and the multi-size icon.ico
# at the repository root (16, 24, 32, 48 and 256 px).
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 256; do
    rsvg-convert -w "$size" -h "$size" "$here/velm-tarrow.svg" -o "$work/icon-$size.png"
done
cp "$work/icon-256.png" "$here/velm-tarrow-256.png"
# The 256 px image is stored as PNG inside the ICO, the small ones as bitmaps.
icotool -c -o "$root/icon.ico" \
    "$work/icon-16.png" "$work/icon-24.png" "$work/icon-32.png" "$work/icon-48.png" \
    -r "$work/icon-256.png"
echo "wrote $root/icon.ico and $here/velm-tarrow-256.png"
