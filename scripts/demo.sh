#!/usr/bin/env bash
# Starts the demo from built programs (scripts/run.sh --demo builds them first):
#   scripts/demo.sh <kelm> <record_server> <working folder> [program options]
#   scripts/demo.sh --prepare <working folder>    makes the working folder ready and starts nothing
# A simulated car speaking ./dbc listens on 127.0.0.1 port 5445 (the port the program's socket input uses);
# the program runs in the working folder, made from ./dbc and the "Demo" workspace of resources/demo with
# ./last_cfg.ini naming it, and its CAN programmer on a simulated bus. Closing the program stops the car.
# When the port is taken the script says so and ends with status 3.
set -euo pipefail
shopt -s nullglob dotglob
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/demo.sh <kelm> <record_server> <working folder> [program options]
       scripts/demo.sh --prepare <working folder>"
if [[ "${1:-}" == "--prepare" ]]; then
  [[ $# -eq 2 ]] || { echo "$usage" >&2; exit 2; }
  prepare_only=1 work=$2
else
  [[ $# -ge 3 ]] || { echo "$usage" >&2; exit 2; }
  prepare_only=0 kelm=$1 car_program=$2 work=$3
fi
shift $(($# < 3 ? $# : 3))

# The sample files and the "Demo" workspace are taken fresh from the repository at every start, but the demo
# removes or replaces only what it put there itself: everything else the user made stays, and the demo says
# which files it left. Workspaces saved under other names in <working folder>/workspace and the recordings in
# <working folder>/data are never touched.
#
# In dbc/, the marker folder below (sub-folders are no DBC files to the program or the car) lists each file
# the demo copied with its checksum, and names the dbc/ it was written in by device and inode. A file on that
# list whose content is still the listed one is the demo's: it is refreshed from the samples, or removed when
# the sample is gone. A changed one, or any other file, is left. The list counts only in its own folder: a
# dbc/ copied elsewhere (with cp -r) carries the list along but is a new folder, where no file is replaced or removed.
# There, as in a dbc/ an earlier demo made (the marker without a list, or a plain copy of the samples), the
# files equal to the samples are taken as the demo's, missing samples are added and the rest is left.
# Any other dbc/ is the user's, and the demo does not start there. The demo makes no links, so a dbc/ or a marker
# folder that is one (even one leading to a copy of the samples, or to nothing) is not the demo's either: the
# demo would write and remove files wherever it leads.
marker=.made-by-demo
physical_work=$(realpath -m "$work") physical_root=$(realpath -m "$root") physical_dbc=$(realpath -m "$work/dbc")
project_dbc=
if [[ "$physical_work" == "$physical_root" || "$physical_work/" == "$physical_root/dbc/"* ]]; then
  project_dbc="$work is the project folder or inside its dbc/"
elif [[ "$physical_dbc/" == "$physical_root/dbc/"* ]]; then
  project_dbc="$work/dbc leads into the project's dbc/"
fi
if [[ -n "$project_dbc" ]]; then
  echo "demo: $project_dbc, which holds the sample files; give the demo a working folder of its own" \
       "(scripts/run.sh --demo uses build/demo)." >&2
  exit 2
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
dbc="$work/dbc" list="$work/dbc/$marker"
not_made=
if [[ -L "$dbc" ]]; then
  not_made=" (it is a link to $(readlink "$dbc"))"
elif [[ -L "$list" ]]; then
  not_made=" (its $marker is a link to $(readlink "$list"))"
fi
if [[ -n "$not_made" ]] || { [[ -e "$dbc" && ! -d "$list" ]] && ! diff -rq "$root/dbc" "$dbc" >/dev/null 2>&1; }; then
  echo "demo: $dbc was not made by the demo$not_made; it is left as it is. Start the demo in another working" \
       "folder, or move that dbc/ away first." >&2
  exit 2
fi

mkdir -p "$dbc"
identity=$(stat -L -c %d:%i "$dbc")
declare -A copied=() samples=()
# The list is a file anyone can edit: a line counts only when it names a file directly in this dbc/ (no folder
# in the name, not . or ..) with a checksum, so no line makes the demo remove or replace a file elsewhere. The
# other lines are named and dropped when the list is written again.
ignored=()
if [[ -f "$list/files" && "$(cat "$list/folder" 2>/dev/null)" == "$identity" ]]; then
  while IFS= read -r line || [[ -n "$line" ]]; do
    sum=${line%%  *} name=${line#*  }
    if [[ "$sum" =~ ^[0-9a-f]{64}$ && "$line" == *"  "* && -n "$name" && "$name" != */* && "$name" != . &&
          "$name" != .. ]]; then
      copied[$name]=$sum
    elif [[ -n "$line" ]]; then
      ignored+=("$name")
    fi
  done <"$list/files"
fi
for f in "$root/dbc"/*; do
  if [[ -f "$f" ]]; then samples[${f##*/}]=1; fi
done
checksum() {
  local line
  line=$(sha256sum <"$1")
  echo "${line%% *}"
}
# A regular file (never a link: the demo makes none) that the demo copied here and nobody changed since.
unchanged_copy() {
  local p="$dbc/$1"
  [[ -n "${copied[$1]:-}" && -f "$p" && ! -L "$p" ]] && [[ "$(checksum "$p")" == "${copied[$1]}" ]]
}
for name in "${!copied[@]}"; do
  if [[ -z "${samples[$name]:-}" ]] && unchanged_copy "$name"; then rm -f "$dbc/$name"; fi
done
ours=() changed=() others=() not_placed=()
for f in "$root/dbc"/*; do
  name=${f##*/} p="$dbc/${f##*/}"
  [[ -f "$f" ]] || continue
  if [[ ! -e "$p" && ! -L "$p" ]] || unchanged_copy "$name"; then
    cp --remove-destination "$f" "$p"
    ours+=("$name")
  elif [[ -f "$p" && ! -L "$p" ]] && cmp -s "$f" "$p"; then
    ours+=("$name")
  else
    not_placed+=("$name")
  fi
done
declare -A is_ours=()
for name in "${ours[@]}"; do is_ours[$name]=1; done
for p in "$dbc"/*; do
  name=${p##*/}
  [[ "$name" == "$marker" || -n "${is_ours[$name]:-}" ]] && continue
  if [[ -n "${copied[$name]:-}" ]]; then changed+=("$name"); else others+=("$name"); fi
done
mkdir -p "$list"
# Each file of the marker is written anew, never through a link someone put at its name.
rm -f "$list/README" "$list/folder" "$list/files.new"
echo "scripts/demo.sh copied the files listed in ./files into this dbc/; at each start it refreshes those that" \
     "are unchanged and leaves every other file." >"$list/README"
# Written as sha256sum writes it, but without its escapes for unusual names, so each name reads back as it is.
for name in "${ours[@]}"; do printf '%s  %s\n' "$(checksum "$dbc/$name")" "$name"; done >"$list/files.new"
printf '%s\n' "$identity" >"$list/folder"
mv -f "$list/files.new" "$list/files"
if [[ ${#ignored[@]} -gt 0 ]]; then
  echo "demo: ignored in $list/files, lines naming no file directly in this dbc/: ${ignored[*]}"
fi
if [[ ${#changed[@]} -gt 0 ]]; then
  echo "demo: left in $dbc, changed since the demo copied them: ${changed[*]}"
fi
if [[ ${#others[@]} -gt 0 ]]; then
  echo "demo: left in $dbc, not copied there by the demo: ${others[*]}"
fi
if [[ ${#not_placed[@]} -gt 0 ]]; then
  echo "demo: the sample files ${not_placed[*]} are not put in $dbc, as files of those names are left there"
fi

# The "Demo" workspace's two files are put back as shipped even when the program changed them (save a layout
# under another name to keep it); anything else in its folder stays.
demo_workspace="$work/workspace/Demo"
mkdir -p "$demo_workspace"
cp --remove-destination "$root/resources/demo/config.json" "$root/resources/demo/imgui.ini" "$demo_workspace/"
others=()
for p in "$demo_workspace"/*; do
  [[ "${p##*/}" == config.json || "${p##*/}" == imgui.ini ]] || others+=("${p##*/}")
done
if [[ ${#others[@]} -gt 0 ]]; then
  echo "demo: left in $demo_workspace, not put there by the demo: ${others[*]}"
fi
printf 'Demo' >"$work/last_cfg.ini"
ln -sfn "$root/resources" "$work/resources"
if [[ $prepare_only -eq 1 ]]; then exit 0; fi

"$car_program" --simulate "$work/dbc" --bind 127.0.0.1 --port 5445 >"$work/simulator.log" 2>&1 &
car=$!
stop_car() {
  kill "$car" 2>/dev/null || true
  wait "$car" 2>/dev/null || true
}
trap stop_car EXIT
trap 'exit 130' INT TERM
# The car either listens or ends at once (the port is taken): wait for one or the other, 10 s at most.
for _ in $(seq 1 100); do
  if grep -q '^listening on' "$work/simulator.log" || ! kill -0 "$car" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! grep -q '^listening on' "$work/simulator.log"; then
  cat "$work/simulator.log" >&2
  if grep -q 'cannot listen' "$work/simulator.log"; then
    echo "demo: port 5445 on 127.0.0.1 is taken: another program (perhaps the simulated car of a demo still" \
         "running) listens there. Stop it and start the demo again." >&2
    exit 3
  fi
  echo "demo: the simulated car did not start (see above)." >&2
  exit 1
fi
echo "demo: simulated car on 127.0.0.1 port 5445; the program runs in $work"
# The CAN programmer talks to two simulated bootloader units unless the caller chose otherwise
# (KELM_SIMULATED_CAN=0: the real adapter).
export KELM_SIMULATED_CAN=${KELM_SIMULATED_CAN:-1}
cd "$work"
status=0
"$kelm" "$@" || status=$?
exit $status
