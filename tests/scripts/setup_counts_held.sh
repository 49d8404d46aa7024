#!/usr/bin/env bash
# scripts/setup.sh takes a package held at its version (apt-mark hold: "hold ok installed") as installed and
# installs only what is missing. Runs the project's script with stand-ins on PATH for dpkg-query (reporting
# what each case says) and for apt-get, apt-cache and sudo (which only note how they were called), so nothing
# is installed.
#   setup_counts_held.sh <source dir>
# The checks are shell text that check runs with eval, and the stand-ins' text is written as it is.
# shellcheck disable=SC2016,SC2034
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"

# Prints "<name> <status>" for each package asked for: "hold ok installed" for those in $HELD, nothing for those
# in $MISSING (and a failing exit, as dpkg-query does for a package it does not know), else "install ok installed".
cat >"$tmp/bin/dpkg-query" <<'SH'
#!/usr/bin/env bash
status=0
for p in "$@"; do
  [[ $p == -* ]] && continue
  if [[ " $MISSING " == *" $p "* ]]; then status=1
  elif [[ " $HELD " == *" $p "* ]]; then echo "$p hold ok installed"
  else echo "$p install ok installed"; fi
done
exit $status
SH
for tool in apt-get apt-cache; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$CALLS"\n' "$tool" >"$tmp/bin/$tool"
done
printf '#!/usr/bin/env bash\n"$@"\n' >"$tmp/bin/sudo"
chmod +x "$tmp/bin"/*

fail=0
# setup <held> <missing>: runs the script; its output in $tmp/out, the stand-ins' calls in $tmp/calls.
setup() {
  : >"$tmp/calls"
  status=0
  HELD=$1 MISSING=$2 CALLS="$tmp/calls" PATH="$tmp/bin:$PATH" "$src/scripts/setup.sh" >"$tmp/out" 2>&1 </dev/null ||
    status=$?
}
check() {
  if ! eval "$2"; then
    echo "FAILED: $1"
    echo "--- setup.sh said:"
    cat "$tmp/out"
    echo "--- and called:"
    cat "$tmp/calls"
    fail=1
  fi
}

# Held packages from both lists (one from Debian 12, one from the newer suites), everything else installed.
setup "libgtk-3-dev libimgui-dev" ""
check "held packages: setup.sh succeeds" '[[ $status -eq 0 ]]'
check "held packages: nothing is fetched or installed" '[[ ! -s "$tmp/calls" ]]'
check "held packages: setup.sh says nothing" '[[ ! -s "$tmp/out" ]]'

# One package missing beside a held one: the missing one alone is installed.
setup "libexprtk-dev" "ffmpeg"
check "a missing package: setup.sh succeeds" '[[ $status -eq 0 ]]'
check "a missing package: it alone is installed" \
  '[[ "$(grep " install " "$tmp/calls")" == "apt-get install -y -q --no-install-recommends ffmpeg" ]]'
check "a missing package: nothing comes from the newer suites" '! grep -q "download\|Dir::" "$tmp/calls"'
exit $fail
