#!/usr/bin/env bash
# scripts/demo.sh --prepare, run again after the user and the repository changed things: the demo refreshes
# or removes only the sample files it copied itself and nobody changed since, and says what it left. A user's
# DBC file, a demo copy the user changed and files added to the "Demo" workspace stay; a dbc/ copied from a
# demo folder (its list of copies along) is a folder the demo did not fill, so nothing in it is replaced.
# Runs on a copy of the project's script, sample files and demo workspace.
#   demo_leaves_user_files.sh <source dir>
set -euo pipefail
# shellcheck source=tests/gui/demo_project.sh
source "$(dirname "$0")/demo_project.sh" "$1"
prepare() { "$project/scripts/demo.sh" --prepare "$1" >"$tmp/out" 2>&1; }
said() { grep -qF -- "$1" "$tmp/out"; }
# The checksum and name of every file in a folder but the demo's marker, one a line, to compare two moments.
contents() { (cd "$1" && find . -path ./.made-by-demo -prune -o -type f -print0 | xargs -0r sha256sum | sort); }

work="$tmp/demo"
prepare "$work"
check "a new folder gets the samples" 'diff -r -x .made-by-demo "$project/dbc" "$work/dbc" >/dev/null'
check "the Demo workspace is shipped" 'diff -r "$project/resources/demo" "$work/workspace/Demo" -x sample.hex >/dev/null'

# The user adds a DBC file, changes a copied one, changes the Demo workspace and adds a note to it.
echo 'VERSION "mine"' >"$work/dbc/CAN5_mine.dbc"
echo 'BO_ 1 Mine: 8 VCU' >>"$work/dbc/CAN1_ams.dbc"
cp "$work/dbc/CAN1_ams.dbc" "$tmp/CAN1_changed.dbc"
echo '{"changed": 1}' >"$work/workspace/Demo/config.json"
echo note >"$work/workspace/Demo/notes.txt"
# The repository changes one sample, adds one and removes one.
echo 'BO_ 2 New: 8 VCU' >>"$project/dbc/CAN0_vcu.dbc"
echo 'VERSION "new"' >"$project/dbc/CAN3_new.dbc"
mv "$project/dbc/CAN2_inverter.dbc" "$tmp/"
prepare "$work"
check "the user's DBC file stays" '[[ "$(cat "$work/dbc/CAN5_mine.dbc")" == "VERSION \"mine\"" ]]'
check "and is named as left" 'said "left in $work/dbc, not copied there by the demo: CAN5_mine.dbc"'
check "a copy the user changed stays" 'cmp -s "$tmp/CAN1_changed.dbc" "$work/dbc/CAN1_ams.dbc"'
check "and is named as changed" 'said "left in $work/dbc, changed since the demo copied them: CAN1_ams.dbc"'
check "an unchanged copy is refreshed" 'cmp -s "$project/dbc/CAN0_vcu.dbc" "$work/dbc/CAN0_vcu.dbc"'
check "a new sample is added" 'cmp -s "$project/dbc/CAN3_new.dbc" "$work/dbc/CAN3_new.dbc"'
check "an unchanged copy of a removed sample goes" '[[ ! -e "$work/dbc/CAN2_inverter.dbc" ]]'
check "the Demo workspace's files are put back" \
  'cmp -s "$project/resources/demo/config.json" "$work/workspace/Demo/config.json"'
check "a file added to the Demo workspace stays" '[[ "$(cat "$work/workspace/Demo/notes.txt")" == note ]]'
check "and is named as left" 'said "left in $work/workspace/Demo, not put there by the demo: notes.txt"'

# A changed copy stays the user's at later starts, even when the repository changes its sample too.
echo 'BO_ 3 Later: 8 VCU' >>"$project/dbc/CAN1_ams.dbc"
prepare "$work"
check "a changed copy stays at the next start" 'cmp -s "$tmp/CAN1_changed.dbc" "$work/dbc/CAN1_ams.dbc"'
check "whose sample is said to be missing" 'said "the sample files CAN1_ams.dbc are not put in $work/dbc"'

# Folders the demo did not fill but may start in: a dbc/ copied from a demo folder (its list says what the
# demo copied there, not here) and one an earlier demo marked without a list. The repository then changes a
# sample and drops another, which the demo's own copies would follow; no file in these folders may change.
mv "$tmp/CAN2_inverter.dbc" "$project/dbc/"
prepare "$tmp/source"
echo 'VERSION "mine"' >"$tmp/source/dbc/CAN5_mine.dbc"
mkdir -p "$tmp/copied" "$tmp/earlier/dbc/.made-by-demo"
cp -r "$tmp/source/dbc" "$tmp/copied/dbc"
cp "$tmp/source/dbc/"*.dbc "$tmp/earlier/dbc/"
echo "made by the demo" >"$tmp/earlier/dbc/.made-by-demo/README"
rm "$tmp/copied/dbc/CAN2_inverter.dbc" "$tmp/earlier/dbc/CAN2_inverter.dbc"
echo 'BO_ 4 Newer: 8 VCU' >>"$project/dbc/CAN0_vcu.dbc"
rm "$project/dbc/CAN3_new.dbc"
for folder in "$tmp/copied" "$tmp/earlier"; do
  before=$(contents "$folder/dbc")
  prepare "$folder"
  check "$folder: no file changes or goes" \
    '[[ -z "$(comm -23 <(echo "$before") <(contents "$folder/dbc"))" ]]'
  check "$folder: a missing sample is added" 'cmp -s "$project/dbc/CAN2_inverter.dbc" "$folder/dbc/CAN2_inverter.dbc"'
  for name in CAN0_vcu.dbc CAN3_new.dbc CAN5_mine.dbc; do
    check "$folder: $name is named as left" 'grep -q "not copied there by the demo: .*\b$name\b" "$tmp/out"'
  done
done

# A hand-edited list whose lines name files outside dbc/ (and one in a sub-folder of it) with their right
# checksums, and a line of no use; a file of the marker is a link to a file outside. Only names of files
# directly in dbc/ count: the start goes on (status 0), names the lines it ignored, and writes through no link.
hostile="$tmp/hostile"
prepare "$hostile"
mkdir -p "$hostile/workspace/MyWork" "$hostile/data" "$hostile/dbc/sub"
echo '{"mine": 1}' >"$hostile/workspace/MyWork/config.json"
echo drive >"$hostile/data/rec.csv"
echo 'VERSION "sub"' >"$hostile/dbc/sub/CAN4_sub.dbc"
echo outside >"$tmp/outside.txt"
echo "the user's notes" >"$tmp/notes.txt"
listed=(../workspace/MyWork/config.json ../data/rec.csv sub/CAN4_sub.dbc ../../outside.txt)
(cd "$hostile/dbc" && sha256sum -- "${listed[@]}" && echo "no checksum here") >>"$hostile/dbc/.made-by-demo/files"
ln -sf "$tmp/notes.txt" "$hostile/dbc/.made-by-demo/README"
outside() { contents "$hostile/workspace/MyWork" && contents "$hostile/data" && contents "$hostile/dbc/sub" &&
  sha256sum "$tmp/outside.txt" "$tmp/notes.txt"; }
outside_before=$(outside)
status=0
prepare "$hostile" || status=$?
check "a hostile list: the start goes on" '[[ $status -eq 0 ]]'
check "a hostile list: no file outside dbc/ changes or goes" \
  '[[ "$(outside)" == "$outside_before" ]]'
check "a hostile list: its other lines are named" \
  'said "ignored in $hostile/dbc/.made-by-demo/files, lines naming no file directly in this dbc/: ${listed[*]} no checksum here"'
check "a hostile list: the samples are still the demo's" 'diff -r -x .made-by-demo "$project/dbc" "$hostile/dbc" -x sub >/dev/null'
check "a hostile list: the list is written again with the demo's files alone" \
  '[[ "$(cut -d" " -f3- "$hostile/dbc/.made-by-demo/files")" == "$(ls "$project/dbc")" ]]'
check "a hostile list: the marker's files are written anew, not through the link" \
  '[[ ! -L "$hostile/dbc/.made-by-demo/README" && "$(cat "$tmp/notes.txt")" == "the user'"'"'s notes" ]]'
exit $fail
