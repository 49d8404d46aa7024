#!/usr/bin/env bash
# Makes resources/rtd.mp3, the sound the video panel's "Sync Audio" looks for in a video's audio track: a
# tonal buzzer of about one second (a 600 Hz square wave with its octave on top, soft 20 ms edges), mono at
# 48000 Hz. Replace the file with a recording of the car's own sound as the on-board cameras capture it.
#   scripts/make_rtd_sound.sh [OUTPUT]     (default: resources/rtd.mp3 in the project folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="${1:-$root/resources/rtd.mp3}"
mkdir -p "$(dirname "$out")"
ffmpeg -nostdin -y -v error \
  -f lavfi -i "aevalsrc='0.35*(2*gte(sin(2*PI*600*t)\,0)-1)+0.25*sin(2*PI*1200*t)':s=48000:d=1" \
  -af "afade=t=in:d=0.02,afade=t=out:st=0.98:d=0.02" \
  -ac 1 -c:a libmp3lame -b:a 128k "$out" < /dev/null
