#!/usr/bin/env bash
# Starts the demo from built programs (scripts/run.sh --demo builds them first):
#   scripts/demo.sh <kelm> <record_server> <working folder> [program options]
# A simulated car speaking ./dbc listens on 127.0.0.1 port 5445 (the port the program's socket input uses);
# the program runs in the working folder, made from ./dbc and the "Demo" workspace of resources/demo with
# ./last_cfg.ini naming it, and its CAN programmer on a simulated bus. Closing the program stops the car.
# When the port is taken the script says so and ends with status 3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kelm=$1 car_program=$2 work=$3
shift 3

# The car's files and the "Demo" workspace are taken fresh from the repository at every start. Everything
# else the user made there stays: workspaces saved under other names in <working folder>/workspace and the
# recordings in <working folder>/data. A dbc/ is replaced only when the demo made it: it holds the marker
# folder below (sub-folders are no DBC files to the program or the car), or it is a plain copy of the
# samples (as an earlier demo left it). Any other dbc/ is the user's, and the demo does not start there.
marker=.made-by-demo
physical_work=$(realpath -m "$work") physical_root=$(realpath -m "$root")
if [[ "$physical_work" == "$physical_root" || "$physical_work/" == "$physical_root/dbc/"* ]]; then
  echo "demo: $work is the project folder or inside its dbc/, which holds the sample files; give the demo" \
       "a working folder of its own (scripts/run.sh --demo uses build/demo)." >&2
  exit 2
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
if [[ -e "$work/dbc" && ! -d "$work/dbc/$marker" ]] && ! diff -rq "$root/dbc" "$work/dbc" >/dev/null 2>&1; then
  echo "demo: $work/dbc was not made by the demo; it is left as it is. Start the demo in another working" \
       "folder, or move that dbc/ away first." >&2
  exit 2
fi
rm -rf "$work/dbc" "$work/workspace/Demo"
cp -r "$root/dbc" "$work/dbc"
mkdir "$work/dbc/$marker"
echo "scripts/demo.sh made this dbc/ and replaces it with the sample files at each start." \
  >"$work/dbc/$marker/README"
mkdir -p "$work/workspace/Demo"
cp "$root/resources/demo/config.json" "$root/resources/demo/imgui.ini" "$work/workspace/Demo/"
printf 'Demo' >"$work/last_cfg.ini"
ln -sfn "$root/resources" "$work/resources"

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
