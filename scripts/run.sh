#!/usr/bin/env bash
# Installs what is missing, builds and starts the program in the project folder
# (it reads ./dbc, ./workspace and ./last_cfg.ini from its working directory).
#   scripts/run.sh [program options]
#   scripts/run.sh --demo [program options]
# --demo builds, then starts a simulated car on 127.0.0.1 port 5445 and the program in build/demo, a working
# folder made from ./dbc and the "Demo" workspace of resources/demo, so live data shows at once and the
# project's own workspaces stay untouched (scripts/demo.sh). Closing the program stops the simulated car.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=0
if [[ "${1:-}" == "--demo" ]]; then
  demo=1
  shift
fi
"$root/scripts/setup.sh"
if [[ $demo -eq 0 ]]; then
  "$root/scripts/build.sh" kelm
  cd "$root"
  exec "$root/build/src/kelm" "$@"
fi

"$root/scripts/build.sh" kelm record_server
exec "$root/scripts/demo.sh" "$root/build/src/kelm" "$root/build/tools/record_server" "$root/build/demo" "$@"
