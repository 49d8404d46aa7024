#!/usr/bin/env bash
# Starts the real program under the current X display (run this under xvfb-run) from a temporary working
# folder holding the sample ./dbc, screenshots its window once the menu bar's status strip is drawn, closes it
# and checks the picture's menu bar: the strip's red input switch (no receiver is open) and green recording
# switch and link-quality glyph (recording on, 0 dBm) sit within the bar's rows.
#   menu_bar_run.sh <kelm> <xwin> <source dir> <screenshot.png>
set -euo pipefail
kelm=$1 xwin=$2 src=$3 shot=$4
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r "$src/dbc" "$work/dbc"
ln -s "$(dirname "$kelm")/resources" "$work/resources"
cd "$work"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
"$kelm" >"$work/out.txt" 2>&1 &
pid=$!
"$xwin" KELM2 wait 30 || { echo "no main window"; cat "$work/out.txt"; exit 1; }
# Pure green appears once the strip's switches are drawn (fonts are loaded after the first frame).
"$xwin" KELM2 shot "$shot" 0,255,0 30 || { echo "no status strip drawn"; cat "$work/out.txt"; exit 1; }
"$xwin" KELM2 close
status=0
wait "$pid" || status=$?
pid=
if [[ $status -ne 0 ]]; then
  cat "$work/out.txt"
  echo "program ended with status $status"
  exit 1
fi
python3 - "$shot" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
pos, idat, width, height, channels = 8, b'', 0, 0, 0
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
        assert depth == 8, 'depth %d' % depth
        channels = {2: 3, 6: 4}[colour]
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * channels
rows, prev, i = [], bytearray(stride), 0
for _ in range(height):
    f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = line[x - channels] if x >= channels else 0
        b = prev[x]
        c = prev[x - channels] if x >= channels else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
def near(px, want): return all(abs(px[k] - want[k]) <= 2 for k in range(3))
def columns(want, top, bottom):
    return sorted({x for y in range(top, bottom) for x in range(width)
                   if near(rows[y][x * channels:x * channels + 3], want)})
bar = 40  # the bar is font height + 2 x 8 pixels of padding
green, red = columns((0, 255, 0), 0, bar), columns((255, 0, 0), 0, bar)
print('menu bar: green pixels in columns', green[:1], '..', green[-1:], '; red in', red[:1], '..', red[-1:])
assert green, 'no green switch or glyph in the menu bar'
assert red, 'no red input switch in the menu bar'
# The input switch comes before the link quality and the recording switch.
assert min(red) < max(green), 'input switch not left of the recording switch'
PY
echo "screenshot: $shot"
