#!/usr/bin/env bash
# Side-by-side measurement of two builds of the same benchmarks: OLD (the reference) and NEW.
# Builds nothing. Each benchmark runs as RUNS separate processes per side, old and new alternating, both
# pinned alike; the load average is printed before every run, and a table of medians at the end.
#
#   bench/compare_builds.sh OLD_BUILD NEW_BUILD [RUNS]
#     OLD_BUILD  the reference build folder (for example a build of an older commit in a worktree of its own)
#     NEW_BUILD  the build folder to compare with it
#     RUNS       processes per benchmark and side, default 5
#
# Each build finds the test data at ../shared/testdata beside the sources it was built from (the benchmarks
# are built with that path), so an older commit's worktree needs shared/ beside it too.
# Each build folder needs bench/bench_replay, bench/bench_dbc_decode, bench/bench_share_chain and
# tools/record_server (the share chain starts it from its own build folder).
#
# Cases (cores):
#   decode        BM_DecodeTeslaLog, ns per frame                               (taskset -c 0,1)
#   replay        BM_ReplayIntoStore_decoded, records/s (median of the process's 5 repetitions)  (0,1)
#   share plain   BM_ServerToClientToStoreToShare/compressed:0, records/s, drops (0,1)
#   share comp.   BM_ServerToClientToStoreToShare/compressed:1, records/s, drops (0,1)
#   share comp.4  the same on four cores                                        (0-3)
# "drops" is what the share counted as dropped plus what readers missed (the new build reports both as
# counters; the old one stops with an error that names the share's count, read from its message).
set -uo pipefail
OLD=${1:?usage: compare_builds.sh OLD_BUILD NEW_BUILD [RUNS]}
NEW=${2:?usage: compare_builds.sh OLD_BUILD NEW_BUILD [RUNS]}
RUNS=${3:-5}
OUT=$(mktemp -d /tmp/compare_builds.XXXXXX)
# shellcheck source=bench/compare_run.sh
source "$(dirname "$0")/compare_run.sh"

for side in "$OLD" "$NEW"; do
  for f in bench/bench_replay bench/bench_dbc_decode bench/bench_share_chain tools/record_server; do
    if [[ ! -x "$side/$f" ]]; then
      echo "missing $side/$f" >&2
      exit 1
    fi
  done
done

# name cores binary filter
CASES=(
  "decode|0,1|bench/bench_dbc_decode|^BM_DecodeTeslaLog/"
  "replay|0,1|bench/bench_replay|^BM_ReplayIntoStore_decoded/"
  "share_plain|0,1|bench/bench_share_chain|^BM_ServerToClientToStoreToShare/compressed:0/"
  "share_comp|0,1|bench/bench_share_chain|^BM_ServerToClientToStoreToShare/compressed:1/"
  "share_comp4|0-3|bench/bench_share_chain|^BM_ServerToClientToStoreToShare/compressed:1/"
)

echo "old: $OLD"
echo "new: $NEW"
echo "runs per side: $RUNS, results in $OUT"
for c in "${CASES[@]}"; do
  IFS='|' read -r name cores bin filter <<<"$c"
  for ((i = 1; i <= RUNS; i++)); do
    for side in old new; do
      dir=$OLD
      [[ $side == new ]] && dir=$NEW
      run_one "$name" "$side" "$i" "$dir" "$bin" "$filter" "$cores" "$OUT"
    done
  done
done

python3 - "$OUT" "$RUNS" <<'PY'
import json, re, statistics, sys, glob, os
out, runs = sys.argv[1], int(sys.argv[2])

def figures(path):
    """One process: (value, drops, note) where value is ns/frame or records/s."""
    try:
        data = json.load(open(path))
    except Exception:
        return None
    rows = [b for b in data.get("benchmarks", []) if b.get("run_type") == "iteration"]
    if not rows:
        return None
    drops, notes, values = 0.0, [], []
    for b in rows:
        if b.get("error_occurred"):
            msg = b.get("error_message", "")
            notes.append("error")
            m = re.search(r"records lost: (\d+)", msg)
            drops += float(m.group(1)) if m else 0
            continue
        if "s_per_frame" in b:
            values.append(b["s_per_frame"] * 1e9)
        elif "items_per_second" in b:
            values.append(b["items_per_second"])
        drops += b.get("dropped", 0) + b.get("lost", 0)
    value = statistics.median(values) if values else float("nan")
    return value, drops, ",".join(sorted(set(notes)))

names = ["decode", "replay", "share_plain", "share_comp", "share_comp4"]
units = {"decode": "ns/frame", "replay": "records/s", "share_plain": "records/s", "share_comp": "records/s",
         "share_comp4": "records/s"}
print()
print(f"{'case':<12} {'unit':<10} {'old median':>12} {'new median':>12} {'new/old':>8} {'old drops':>16} {'new drops':>16}")
for n in names:
    cols = {}
    for side in ("old", "new"):
        per = [figures(p) for p in sorted(glob.glob(os.path.join(out, f"{n}.{side}.*.json")))]
        per = [p for p in per if p is not None]
        vals = [p[0] for p in per if p[0] == p[0]]
        med = statistics.median(vals) if vals else float("nan")
        dropsPer = [int(p[1]) for p in per]
        lossy = sum(1 for d in dropsPer if d > 0)
        errors = sum(1 for p in per if p[2])
        cols[side] = (med, f"{lossy}/{len(per)} lossy" + (f" {errors} err" if errors else ""), vals, dropsPer)
    ratio = cols["new"][0] / cols["old"][0] if cols["old"][0] else float("nan")
    fmt = (lambda v: f"{v:12.1f}") if n == "decode" else (lambda v: f"{v/1e6:10.3f} M")
    print(f"{n:<12} {units[n]:<10} {fmt(cols['old'][0])} {fmt(cols['new'][0])} {ratio:8.3f} {cols['old'][1]:>16} {cols['new'][1]:>16}")
print()
print("per process (value; drops):")
for n in names:
    for side in ("old", "new"):
        per = [figures(p) for p in sorted(glob.glob(os.path.join(out, f"{n}.{side}.*.json")))]
        txt = "  ".join("-" if p is None else (f"{p[0]:.1f};{int(p[1])}" if n == "decode" else f"{p[0]/1e6:.3f}M;{int(p[1])}") for p in per)
        print(f"  {n:<12} {side}: {txt}")
PY
