#!/usr/bin/env bash
# Exits 1, naming each place, when a C++ file of ours is not formatted as .clang-format says; changes nothing.
# scripts/format.sh mends what it finds. About 10 s of wall time on a busy 8-core machine, 5 s of CPU.
#   scripts/format-check.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! "$root/scripts/format-files.sh" | xargs -r -n 32 -P "$(nproc)" clang-format-14 --dry-run --Werror; then
  echo "format-check: files differ from .clang-format; run scripts/format.sh" >&2
  exit 1
fi
