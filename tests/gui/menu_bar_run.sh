#!/usr/bin/env bash
# Starts the real program under the current X display (run this under xvfb-run) from a temporary working
# folder holding the sample ./dbc, screenshots its window once the menu bar's status strip is drawn, closes it
# and checks the picture's menu bar: the strip's red input switch (no receiver is open) and green recording
# switch and link-quality glyph (recording on, 0 dBm) sit within the bar's rows.
#   menu_bar_run.sh <kelm> <xwin> <source dir> <screenshot.png>
set -euo pipefail
kelm=$1 xwin=$2 src=$3 shot=$4
source "$(dirname "$0")/program_common.sh"
start_program "$kelm" "$xwin" "$src" "$(dirname "$kelm")/resources"
# Pure green appears once the strip's switches are drawn (fonts are loaded after the first frame).
"$xwin" KELM2 shot "$shot" 0,255,0 30 || { echo "no status strip drawn"; cat "$work/out.txt"; exit 1; }
"$xwin" KELM2 close
wait_program
python3 - "$shot" <<'PY'
import sys
from png_rows import png_rows
width, height, channels, rows = png_rows(sys.argv[1])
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
