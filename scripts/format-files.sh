#!/usr/bin/env bash
# Lists, one a line and relative to the project root, the C++ files the project's style applies to: every *.h and
# *.cpp git tracks under src, lib, tests, tools, bench and fuzz. All of them are ours: the libraries we did not
# write come from Debian packages and are not in the tree. Used by format.sh and format-check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -- src lib tests tools bench fuzz | grep -E '\.(h|cpp)$'
