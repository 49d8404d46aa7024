#!/usr/bin/env bash
# The CAN programmer of the real program on the simulated bus (KELM_SIMULATED_CAN=1), under the current X
# display (run this under xvfb-run): a workspace shows the programmer panel alone; REFRESH lists the two
# simulated units, a click picks the first, BROWSE opens the file dialog, where the sample HEX file's path is
# typed, and FLASH writes it. Passes when the program tells the unit's finished flash on standard error and
# ends at the first close with status 0.
#   program_flash_run.sh <kelm> <xwin> <source dir> <picture prefix>
# Writes <prefix>_listed.png (the units listed and one picked) and <prefix>_finished.png (after the flash).
set -euo pipefail
kelm=$1 xwin=$2 src=$3 prefix=$4
hex="$src/resources/demo/sample.hex"
source "$(dirname "$0")/program_common.sh"
# The panel floats by itself on the 1280x800 screen.
prepare_work() {
  mkdir -p workspace/Flash
  echo '{"programmer": {"0": {"isLinked": false, "widgetID": 0}}}' >workspace/Flash/config.json
  printf '[Window][CAN Programmer##0]\nPos=40,100\nSize=900,560\nCollapsed=0\n' >workspace/Flash/imgui.ini
  printf 'Flash' >last_cfg.ini
}
export KELM_SIMULATED_CAN=1
start_program "$kelm" "$xwin" "$src" "$(dirname "$kelm")/resources"
fail() {
  echo "$1"
  cat "$work/out.txt"
  exit 1
}

# The dark scheme's button colour: below the toolbar (whose bottom is above y 90), REFRESH, the custom row's
# - and +, BROWSE and FLASH are the only patches of it (a button under the pointer takes another colour).
# "look" sets custom_y, browse_x/_y and flash_x/_y from them: the custom row is the pair of patches side by
# side, BROWSE and FLASH the two after it; false when the panel does not show them (yet).
button=125,26,26
look() {
  local at i x y x2 y2
  mapfile -t at < <("$xwin" KELM2 find "$button" | awk '$2 > 90')
  for ((i = 0; i + 3 < ${#at[@]}; ++i)); do
    read -r x y <<<"${at[i]}"
    read -r x2 y2 <<<"${at[i + 1]}"
    if [[ $y -eq $y2 ]]; then
      custom_y=$y
      read -r browse_x browse_y <<<"${at[i + 2]}"
      read -r flash_x flash_y <<<"${at[i + 3]}"
      return 0
    fi
  done
  return 1
}
click() { "$xwin" KELM2 click "$1" "$2"; }

# The workspace opens after the first frames: wait for the panel, REFRESH being its first patch.
for _ in $(seq 1 100); do
  look && break
done
look || fail "the programmer panel did not show its buttons"
read -r refresh_x refresh_y < <("$xwin" KELM2 find "$button" | awk '$2 > 90' | head -1)
listed_y=$custom_y

# REFRESH: the two units' rows push the custom row down by two rows.
click "$refresh_x" "$refresh_y"
for _ in $(seq 1 100); do
  look && [[ $custom_y -gt $listed_y ]] && break
done
[[ $custom_y -gt $listed_y ]] || fail "REFRESH listed no unit"
row=$(((custom_y - listed_y) / 2))
[[ $row -gt 10 ]] || fail "the custom row moved by $((custom_y - listed_y)) pixels, not two rows"
# The first unit (16, VCU) takes the custom row's old place; its row is picked beside the file column.
click "$browse_x" "$listed_y"
"$xwin" KELM2 shot "$prefix"_listed.png "$button" 30 || fail "no picture of the listed units"

# BROWSE opens the file dialog, which gets the path typed into it. On a busy machine the dialog can drop keys
# while it builds its path entry: then it is closed unchosen and opened again, at most three times.
dialog_open() { "$xwin" "Open File" wait 0.1 >/dev/null 2>&1; }
for attempt in 1 2 3; do
  click "$browse_x" "$browse_y"
  "$xwin" "Open File" wait 30 || fail "no file dialog"
  "$xwin" "Open File" type "$hex"'\n'
  for _ in $(seq 1 100); do
    dialog_open || break
  done
  dialog_open || break
  echo "the file dialog did not take the typed path (try $attempt)"
  "$xwin" "Open File" close || true
  for _ in $(seq 1 100); do
    dialog_open || break
  done
done
dialog_open && fail "the file dialog did not take the typed path"

click "$flash_x" "$flash_y"
for _ in $(seq 1 300); do
  grep -q '^simulated CAN: unit 16 (VCU) flashed, 64 bytes$' "$work/out.txt" && break
  "$xwin" KELM2 wait 0.1 >/dev/null
done
grep -q '^simulated CAN: unit 16 (VCU) flashed, 64 bytes$' "$work/out.txt" || fail "the flash did not finish"
"$xwin" KELM2 shot "$prefix"_finished.png "$button" 30 || fail "no picture after the flash"
"$xwin" KELM2 close
wait_program
echo "pictures: ${prefix}_listed.png ${prefix}_finished.png"
