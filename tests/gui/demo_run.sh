#!/usr/bin/env bash
# The demo as a newcomer starts it, under the current X display (run this under xvfb-run): scripts/demo.sh
# with the built programs in a temporary folder. Waits until the simulated car's data is drawn, checks that
# the graphs show curves in their signals' colours and that the live CSV recording grows, writes the
# window's picture, closes the program and checks that the simulated car stopped with it.
#   demo_run.sh <kelm> <xwin> <record_server> <source dir> <picture.png> [seconds [<width>x<height>]]
# The picture is taken once the recording spans the given seconds of driving (default 32, so the graphs' 30 s
# are full). With a size the window is set to it first, as a user resizing the window does (the virtual
# screen must be at least as large). docs/demo.png is this script's picture: run it under xvfb-run with that
# path to renew it. Ends with status 77 (skipped) when port 5445 on 127.0.0.1 is taken by some other program.
set -euo pipefail
kelm=$1 xwin=$2 car=$3 src=$4 shot=$5 span=${6:-32} size=${7:-}
tmp=$(mktemp -d)
work="$tmp/demo"
pid=
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
# The screenshot's pixels are read with png_rows.py beside this script.
export PYTHONPATH="$(cd "$(dirname "$0")" && pwd)${PYTHONPATH:+:$PYTHONPATH}"
"$src/scripts/demo.sh" "$kelm" "$car" "$work" >"$tmp/demo.out" 2>&1 &
pid=$!
# The window appears, or the script ends (the port is taken, or the car did not start).
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null || "$xwin" KELM2 wait 0.1 2>/dev/null; then break; fi
done
if ! kill -0 "$pid" 2>/dev/null; then
  status=0
  wait "$pid" || status=$?
  pid=
  cat "$tmp/demo.out"
  [[ $status -eq 3 ]] && { echo "port 5445 is taken: demo not tried"; exit 77; }
  echo "the demo ended with status $status before its window appeared"
  exit 1
fi
"$xwin" KELM2 wait 30 || { echo "no main window"; cat "$tmp/demo.out"; exit 1; }
if [[ -n "$size" ]]; then
  "$xwin" KELM2 size "${size%x*}" "${size#*x}" || { echo "the window did not take the size $size"; exit 1; }
fi

# The live CSV recording: a file in data/ that grows while the car sends.
csv_size() { stat -c %s "$work"/data/*.csv.gz 2>/dev/null | sort -n | tail -1 || true; }
first=
for _ in $(seq 1 300); do
  first=$(csv_size)
  [[ -n "$first" && "$first" -gt 0 ]] && break
  sleep 0.1
done
[[ -n "$first" && "$first" -gt 0 ]] || { echo "no live CSV recording in $work/data"; cat "$tmp/demo.out"; exit 1; }

# The graphs' signals and their colours, as the workspace gives them (0xAABBGGRR).
colours=$(python3 - "$work/workspace/Demo/config.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for gid, graph in doc['lineGraph'].items():
    if not isinstance(graph, dict):
        continue
    for name, _ in graph['signalsAxis']:
        c = doc['simpleSignals'][name]['color']
        print('%s=%d,%d,%d' % (name, c & 255, (c >> 8) & 255, (c >> 16) & 255))
PY
)
speed=$(echo "$colours" | grep '^VehicleSpeed=' | cut -d= -f2)
# The highest speed the live recording holds so far and how many seconds it spans (its rows are flushed as
# they are written), as "<km/h> <s>".
recorded_drive() {
  python3 - "$work"/data/*.csv.gz <<'PY'
import sys, zlib
best, span = 0.0, 0.0
for path in sys.argv[1:]:
    text = zlib.decompressobj(31).decompress(open(path, 'rb').read()).decode(errors='replace')
    lines = text.split('\n')
    column = lines[0].split(',').index('VehicleSpeed') if 'VehicleSpeed' in lines[0] else -1
    for line in lines[1:]:
        cells = line.split(',')
        try:
            span = max(span, float(cells[0]))
            if 0 <= column < len(cells) and cells[column] not in ('', 'nan'):
                best = max(best, float(cells[column]))
        except ValueError:
            pass
print(int(best), int(span))
PY
}
# The car gets ready to drive 6 s after the start; the picture is taken once it is well on its way.
driving() {
  local drive
  read -r -a drive <<<"$(recorded_drive)"
  [[ ${drive[0]:-0} -ge 60 && ${drive[1]:-0} -ge $span ]]
}
for _ in $(seq 1 900); do
  driving && break
  sleep 0.1
done
driving || { echo "the recording never shows the car driving: $(recorded_drive)"; cat "$tmp/demo.out"; exit 1; }
"$xwin" KELM2 shot "$shot" "$speed" 30 || { echo "no curve in the speed's colour"; cat "$tmp/demo.out"; exit 1; }
last=$(csv_size)
# The first close stops the input and the recording and asks for the recording's name; the second ends the
# program, as a user closing twice does.
"$xwin" KELM2 close
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  "$xwin" KELM2 close 2>/dev/null || true
  sleep 0.1
done
status=0
wait "$pid" || status=$?
pid=
cat "$tmp/demo.out"
[[ $status -eq 0 ]] || { echo "the demo ended with status $status"; exit 1; }
echo "live CSV recording: $first bytes, then $last bytes"
[[ "$last" -gt "$first" ]] || { echo "the live CSV recording did not grow"; exit 1; }
# Closing the program stopped the simulated car: nothing listens on its port any more.
if (exec 3<>/dev/tcp/127.0.0.1/5445) 2>/dev/null; then
  echo "something still listens on 127.0.0.1:5445 after the program closed"
  exit 1
fi

python3 - "$shot" $colours <<'PY'
import sys
from png_rows import png_rows
width, height, channels, rows = png_rows(sys.argv[1])
stride = width * channels
counts = {}
for item in sys.argv[2:]:
    name, rgb = item.split('=')
    want = [int(v) for v in rgb.split(',')]
    n = 0
    for row in rows:
        for x in range(0, stride, channels):
            if abs(row[x] - want[0]) <= 2 and abs(row[x + 1] - want[1]) <= 2 and abs(row[x + 2] - want[2]) <= 2:
                n += 1
    counts[name] = n
print('pixels in each curve\'s colour:', counts)
missing = [n for n, c in counts.items() if c < 20]
assert not missing, 'no curve drawn for ' + ', '.join(missing)
PY
echo "picture: $shot"
