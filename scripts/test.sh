#!/usr/bin/env bash
# Installs what is missing, builds and runs every test with ctest.
#   scripts/test.sh [--asan|--tsan] [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="${KELM_BUILD_DIR:-$root/build}" flag=""
case "${1:-}" in
  --asan) dir="$root/build-asan" flag=--asan; shift ;;
  --tsan) dir="$root/build-tsan" flag=--tsan; shift ;;
esac
"$root/scripts/build.sh" $flag
cd "$dir"
ctest --output-on-failure -j "$(nproc)" "$@"
