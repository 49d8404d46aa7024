#!/usr/bin/env bash
# Installs what is missing, builds and starts the program in the project folder
# (it reads ./dbc, ./workspace and ./last_cfg.ini from its working directory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" kelm
cd "$root"
exec "$root/build/src/kelm" "$@"
