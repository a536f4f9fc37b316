#!/usr/bin/env bash
# Redraws the product mark (a red rounded square with a white "L") at every
# size the package needs. The outputs are committed; run this only when the
# mark changes. Needs ImageMagick 6 and python3.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mark() {  # size output
  local s=$1 out=$2 r=$(($1 * 22 / 100))
  convert -size "${s}x${s}" xc:none \
    -fill '#d62b15' -draw "roundrectangle 0,0,$((s - 1)),$((s - 1)),$r,$r" \
    -fill white \
    -draw "rectangle $((s * 30 / 100)),$((s * 22 / 100)) $((s * 44 / 100 - 1)),$((s * 78 / 100 - 1))" \
    -draw "rectangle $((s * 30 / 100)),$((s * 64 / 100)) $((s * 72 / 100 - 1)),$((s * 78 / 100 - 1))" \
    -define png:color-type=6 -strip "PNG32:$out"
}

mark 32 32x32.png
mark 128 128x128.png
mark 256 128x128@2x.png
for s in 16 48 64 512; do mark "$s" "$tmp/$s.png"; done
convert "$tmp/16.png" 32x32.png "$tmp/48.png" "$tmp/64.png" 128x128.png 128x128@2x.png icon.ico

# ImageMagick 6 cannot write ICNS; the container is simple enough to write here.
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
entries = [(b"icp4", f"{tmp}/16.png"), (b"icp5", "32x32.png"), (b"ic11", "32x32.png"),
           (b"ic12", f"{tmp}/64.png"), (b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png"),
           (b"ic13", "128x128@2x.png"), (b"ic09", f"{tmp}/512.png"), (b"ic14", f"{tmp}/512.png")]
body = b""
for kind, path in entries:
    data = open(path, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
