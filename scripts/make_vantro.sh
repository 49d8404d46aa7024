#!/bin/sh
# Makes resources/vantro.mp3, the mini-game's victory tune: a rising major arpeggio and a held chord, synthesised
# by ffmpeg (about two seconds, mono, 44.1 kHz, 96 kbit/s). Run from anywhere; overwrites the file.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/resources/vantro.mp3"
# Notes C5 E5 G5 for 0.18 s each, then C6 with G5 and E5 until the end, with a short fade in and out per note.
expr='0.25*(if(lt(t,0.18),sin(2*PI*523.25*t),if(lt(t,0.36),sin(2*PI*659.25*t),if(lt(t,0.54),sin(2*PI*783.99*t),(sin(2*PI*1046.5*t)+sin(2*PI*783.99*t)+sin(2*PI*659.25*t))/2))))*if(lt(t,0.54),min(1,mod(t,0.18)*50),min(1,(t-0.54)*50)*max(0,1-(t-0.54)/1.5))'
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "aevalsrc=exprs='$expr':s=44100:d=2.1" \
    -ac 1 -c:a libmp3lame -b:a 96k -map_metadata -1 -fflags +bitexact -flags:a +bitexact "$out"
echo "wrote $out"
