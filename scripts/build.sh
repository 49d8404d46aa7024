#!/usr/bin/env bash
# Configures and builds the project with Ninja and ccache.
#   scripts/build.sh [--asan|--tsan] [ninja targets...]
# The build folder is build/ (build-asan/, build-tsan/ for the sanitizer builds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="${KELM_BUILD_DIR:-$root/build}" sanitize=""
case "${1:-}" in
  --asan) dir="$root/build-asan" sanitize=address; shift ;;
  --tsan) dir="$root/build-tsan" sanitize=thread; shift ;;
esac
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelm-ccache}"
  ccache --max-size=5G >/dev/null 2>&1 || true
fi
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELM_SANITIZE="$sanitize" "${launcher[@]}"
fi
# Keep the parallelism within memory: the expression unit alone takes about 1 GB to compile.
jobs="${KELM_JOBS:-$(nproc)}"
cmake --build "$dir" -j "$jobs" ${1:+--target "$@"}
