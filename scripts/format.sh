#!/usr/bin/env bash
# Formats every C++ file of ours in place with clang-format-14 and the root's .clang-format.
#   scripts/format.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/format-files.sh" | xargs -r -n 32 -P "$(nproc)" clang-format-14 -i
