#!/usr/bin/env bash
# Starts the real program under the current X display (run this under xvfb-run) from a temporary working
# folder holding the sample ./dbc, waits for its first drawn frame, writes a screenshot and closes the window.
#   program_run.sh <kelm> <xwin> <source dir> <screenshot.png>
# Passes when the picture shows the dark scheme's menu bar and the program, with nothing recorded, ends at the
# first close with status 0.
set -euo pipefail
kelm=$1 xwin=$2 src=$3 shot=$4
source "$(dirname "$0")/program_common.sh"
start_program "$kelm" "$xwin" "$src" "$(dirname "$kelm")/resources"
# The dark scheme's menu bar colour (0.27, 0.26, 0.26) appears once a frame has been drawn with the shell.
"$xwin" KELM2 shot "$shot" 69,66,66 30 || { echo "no drawn frame"; cat "$work/out.txt"; exit 1; }
"$xwin" KELM2 close
wait_program
echo "screenshot: $shot"
