# shellcheck shell=bash
# Sourced by the tests of scripts/demo.sh: a copy of the project's script, sample files and demo workspace
# ($project, inside the temporary folder $tmp that goes when the test ends), and check, which runs a test
# written as shell text and, when it fails, prints its name and the demo's output ($tmp/out) and sets $fail.
#   source demo_project.sh <source dir>     (sets $src to the source dir)
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
project="$tmp/project"
mkdir -p "$project/scripts" "$project/resources"
cp "$src/scripts/demo.sh" "$project/scripts/"
cp -r "$src/dbc" "$project/dbc"
cp -r "$src/resources/demo" "$project/resources/demo"

fail=0
check() {
  if ! eval "$2"; then
    echo "FAILED: $1"
    cat "$tmp/out"
    fail=1
  fi
}
