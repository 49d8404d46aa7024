#!/usr/bin/env bash
# scripts/demo.sh replaces a working folder's dbc/ only when it made it: a user's own dbc/ is left as it is
# and the demo does not start; the project folder itself (or its dbc/, also through a link) is refused before
# anything changes, and so is a dbc/ or marker folder that is a link.
# Runs on a copy of the project's script, sample files and demo workspace, with stand-ins for the programs.
#   demo_dbc_owner.sh <source dir>
set -euo pipefail
# shellcheck source=tests/gui/demo_project.sh
source "$(dirname "$0")/demo_project.sh" "$1"
cat >"$tmp/car" <<'SH'
#!/usr/bin/env bash
echo "listening on 127.0.0.1:5445"
SH
# The program stand-in leaves a trace in the folder it runs in.
cat >"$tmp/program" <<'SH'
#!/usr/bin/env bash
echo ran >program_ran
SH
chmod +x "$tmp/car" "$tmp/program"
demo() { "$project/scripts/demo.sh" "$tmp/program" "$tmp/car" "$1" >"$tmp/out" 2>&1; }
samples_intact() { diff -r "$src/dbc" "$project/dbc" >/dev/null; }

# A working folder with the user's own DBC files.
mine="$tmp/mine"
mkdir -p "$mine/dbc"
echo 'VERSION "mine"' >"$mine/dbc/CAN0_mine.dbc"
status=0
demo "$mine" || status=$?
check "a user's dbc/ is refused" '[[ $status -eq 2 ]]'
check "the refusal names the folder" 'grep -q "$mine/dbc was not made by the demo" "$tmp/out"'
check "the user's file is kept" '[[ "$(cat "$mine/dbc/CAN0_mine.dbc")" == "VERSION \"mine\"" ]]'
check "no sample file joins it" '[[ "$(ls -A "$mine/dbc")" == CAN0_mine.dbc ]]'
check "the program did not start" '[[ ! -e "$mine/program_ran" ]]'

# The project folder, by its own path and through a link; and a folder inside its dbc/.
ln -s "$project" "$tmp/link"
for work in "$project" "$tmp/link" "$project/dbc" "$project/dbc/sub"; do
  status=0
  demo "$work" || status=$?
  check "$work is refused" '[[ $status -eq 2 ]] && grep -q "project folder" "$tmp/out"'
  check "the samples stay after $work" samples_intact
  check "nothing is written into the project for $work" \
    '[[ ! -e "$project/last_cfg.ini" && ! -e "$project/program_ran" && ! -e "$project/dbc/sub/dbc" ]]'
done

# Working folders whose dbc/ or marker folder is a link: the demo makes none, so it follows none. Each start is
# refused before anything is written where the link leads (the project's dbc/, a copy of the samples, a folder
# of the user's, or nothing yet). Started twice, as the second start once failed where the first had written.
cp -r "$src/dbc" "$tmp/copy"
mkdir -p "$tmp/to_project" "$tmp/to_copy" "$tmp/to_nothing" "$tmp/marker_elsewhere" "$tmp/user"
cp -r "$src/dbc" "$tmp/marker_elsewhere/dbc"
echo "the user's notes" >"$tmp/user/README"
ln -s "$project/dbc" "$tmp/to_project/dbc"
ln -s "$tmp/copy" "$tmp/to_copy/dbc"
ln -s "$tmp/nothing" "$tmp/to_nothing/dbc"
ln -s "$tmp/user" "$tmp/marker_elsewhere/dbc/.made-by-demo"
declare -A refusal=(
  [to_project]="demo: $tmp/to_project/dbc leads into the project's dbc/, which holds the sample files"
  [to_copy]="demo: $tmp/to_copy/dbc was not made by the demo (it is a link to $tmp/copy)"
  [to_nothing]="demo: $tmp/to_nothing/dbc was not made by the demo (it is a link to $tmp/nothing)"
  [marker_elsewhere]="demo: $tmp/marker_elsewhere/dbc was not made by the demo (its .made-by-demo is a link to $tmp/user)")
for name in to_project to_copy to_nothing marker_elsewhere; do
  for start in first second; do
    status=0
    demo "$tmp/$name" || status=$?
    check "$name: the $start start is refused" '[[ $status -eq 2 ]] && grep -qF -- "${refusal[$name]}" "$tmp/out"'
    check "$name: the program did not start at the $start start" '[[ ! -e "$tmp/$name/program_ran" ]]'
  done
  check "$name: the project's dbc/ gets nothing" samples_intact
  check "$name: the copy of the samples gets nothing" 'diff -r "$src/dbc" "$tmp/copy" >/dev/null'
  check "$name: nothing is made where the link leads to nothing" '[[ ! -e "$tmp/nothing" ]]'
  check "$name: the user's folder gets nothing" \
    '[[ "$(ls -A "$tmp/user")" == README && "$(cat "$tmp/user/README")" == "the user'"'"'s notes" ]]'
done

# A new folder gets the samples with the marker, and starts again in it (which files a later start
# refreshes and which it leaves: demo_leaves_user_files.sh).
fresh="$tmp/fresh"
demo "$fresh"
check "a new folder starts" '[[ -e "$fresh/program_ran" ]]'
check "it gets the samples" 'diff -r -x .made-by-demo "$src/dbc" "$fresh/dbc" >/dev/null'
check "its dbc/ carries the marker" '[[ -d "$fresh/dbc/.made-by-demo" ]]'
echo 'VERSION "new"' >"$project/dbc/CAN3_new.dbc"
rm "$fresh/program_ran"
demo "$fresh"
check "a new sample joins the demo's dbc/" '[[ -e "$fresh/dbc/CAN3_new.dbc" ]]'
check "the second start runs" '[[ -e "$fresh/program_ran" ]]'
rm "$project/dbc/CAN3_new.dbc"

# A dbc/ an earlier demo left, a plain copy of the samples without the marker, is the demo's too.
earlier="$tmp/earlier"
mkdir -p "$earlier"
cp -r "$src/dbc" "$earlier/dbc"
demo "$earlier"
check "an earlier demo's folder starts" '[[ -e "$earlier/program_ran" && -d "$earlier/dbc/.made-by-demo" ]]'
exit $fail
