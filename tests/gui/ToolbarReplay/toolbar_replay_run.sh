#!/usr/bin/env bash
# Starts the shell replaying a record log that lights the toolbar's lamps (run under xvfb-run), waits until the
# GO UP lamp's magenta is on screen, writes the screenshot and closes the window twice (the first close asks
# for the CSV recording's name, the second ends the program), then checks that the CSV recording is complete.
#   toolbar_replay_run.sh <toolbar_replay> <xwin> <source dir> <resources dir> <screenshot.png>
set -euo pipefail
prog=$1 xwin=$2 src=$3 resources=$4 shot=$5
source "$(dirname "$0")/../program_common.sh"
start_program "$prog" "$xwin" "$src" "$resources"
# GO UP lit: magenta (255, 0, 255) appears only in a lit lamp.
"$xwin" KELM2 shot "$shot" 255,0,255 30 || { echo "no lit lamp"; cat "$work/out.txt"; exit 1; }
"$xwin" KELM2 close
"$xwin" KELM2 close || true
wait_program
# The orderly exit closed the live CSV recording: a complete gzip stream with a header and rows.
csv=$(ls "$work"/data/data_*.csv.gz 2>/dev/null | head -n 1 || true)
if [[ -z "$csv" ]]; then
  echo "no CSV recording in $work/data"
  exit 1
fi
gzip -t "$csv" || { echo "CSV recording $csv is not a complete gzip file"; exit 1; }
rows=$(gzip -dc "$csv" | wc -l)
if [[ $rows -lt 2 ]]; then
  echo "CSV recording $csv has no rows"
  exit 1
fi
echo "CSV recording: $rows lines"
echo "screenshot: $shot"
