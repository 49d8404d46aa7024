# Sourced by the scripts that start one of our programs under the current X display (run them under xvfb-run)
# and look at its window with xwin.
#   start_program <program> <xwin> <source dir> <resources dir>
#     makes a temporary working folder ($work) holding a copy of the sample ./dbc and the resources linked in,
#     runs prepare_work there when the script defines it, starts the program in the background ($pid; its
#     output in $work/out.txt) and waits for its main window; the folder goes, and the program is killed if
#     still running, when the script exits.
#   wait_program
#     waits for the program's end, prints its output and fails unless it ended with status 0.
#   png_rows.py next to this file decodes a screenshot for the scripts' pixel checks.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
pid=
work=
png_rows_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export PYTHONPATH="$png_rows_dir${PYTHONPATH:+:$PYTHONPATH}"
trap '[[ -n "$pid" ]] && kill "$pid" 2>/dev/null; [[ -n "$work" ]] && rm -rf "$work"' EXIT

start_program() {
  local program=$1 xwin=$2 src=$3 resources=$4
  work=$(mktemp -d)
  cp -r "$src/dbc" "$work/dbc"
  # Fonts and splash are read relative to the working folder.
  ln -s "$resources" "$work/resources"
  cd "$work"
  # A script may define prepare_work to add files (a workspace, say) before the program starts.
  if [[ $(type -t prepare_work) == function ]]; then prepare_work; fi
  "$program" >"$work/out.txt" 2>&1 &
  pid=$!
  "$xwin" KELM2 wait 30 || { echo "no main window"; cat "$work/out.txt"; exit 1; }
}

wait_program() {
  local status=0
  wait "$pid" || status=$?
  pid=
  cat "$work/out.txt"
  if [[ $status -ne 0 ]]; then
    echo "program ended with status $status"
    exit 1
  fi
}
