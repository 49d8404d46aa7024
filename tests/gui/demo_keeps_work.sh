#!/usr/bin/env bash
# scripts/demo.sh started twice in the same working folder, with stand-ins for the program and the simulated
# car: between the starts the user saved a workspace of their own, changed the "Demo" one and recorded a
# drive. The second start must bring back the shipped "Demo" workspace and keep everything else. The
# program is started with its CAN programmer on the simulated bus.
#   demo_keeps_work.sh <source dir>
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
work="$tmp/demo"

# The car stand-in says it listens and ends; the program stand-in runs the given shell command in the
# working folder.
cat >"$tmp/car" <<'SH'
#!/usr/bin/env bash
echo "listening on 127.0.0.1:5445"
SH
cat >"$tmp/program" <<'SH'
#!/usr/bin/env bash
eval "$1"
SH
chmod +x "$tmp/car" "$tmp/program"

"$src/scripts/demo.sh" "$tmp/program" "$tmp/car" "$work" '
  mkdir -p workspace/Mine data
  echo "{\"mine\": 1}" >workspace/Mine/config.json
  echo "[Window][Mine]" >workspace/Mine/imgui.ini
  echo "{\"changed\": 1}" >workspace/Demo/config.json
  echo drive >data/drive.csv.gz' >/dev/null
env -u KELM_SIMULATED_CAN "$src/scripts/demo.sh" "$tmp/program" "$tmp/car" "$work" \
  'echo "$KELM_SIMULATED_CAN" >can.txt' >/dev/null

fail=0
check() {
  if ! eval "$2"; then
    echo "FAILED: $1"
    fail=1
  fi
}
check "the user's workspace is kept" '[[ "$(cat "$work/workspace/Mine/config.json")" == "{\"mine\": 1}" ]]'
check "the user's workspace layout is kept" '[[ -f "$work/workspace/Mine/imgui.ini" ]]'
check "the recording is kept" '[[ "$(cat "$work/data/drive.csv.gz")" == drive ]]'
check "the Demo workspace is the shipped one" 'cmp -s "$src/resources/demo/config.json" "$work/workspace/Demo/config.json"'
check "the Demo layout is the shipped one" 'cmp -s "$src/resources/demo/imgui.ini" "$work/workspace/Demo/imgui.ini"'
check "the programmer is on the simulated bus" '[[ "$(cat "$work/can.txt")" == 1 ]]'
check "the program opens the Demo workspace" '[[ "$(cat "$work/last_cfg.ini")" == Demo ]]'
exit $fail
