#!/usr/bin/env bash
# Side-by-side measurement of the video benchmarks in two builds: OLD (the reference) and NEW.
# Builds nothing. Each case runs as RUNS separate processes per side, old and new alternating (the side that goes
# first swaps from one run to the next), both pinned to the same cores; the load average is printed before every
# run, and a table of medians over the processes at the end (each process's figure is the mean of its iterations,
# as Google Benchmark reports it).
#
#   bench/compare_video.sh OLD_BUILD NEW_BUILD [RUNS]
#     OLD_BUILD  the reference build folder (for example a build of an older commit in a worktree of its own)
#     NEW_BUILD  the build folder to compare with it
#     RUNS       processes per case and side, default 5
#   CORES=2-5 bench/compare_video.sh ...   the cores both sides are pinned to (taskset -c), default 0-3
#   ONLY='stamps_tiny|video_seeks' bench/compare_video.sh ...   only the cases whose names match
#
# Each build folder needs the programs of the cases it runs: bench/bench_video, bench/bench_video_stamps and
# bench/bench_video_damage. bench_video makes all of its media (gigabytes, a minute or more) in every process, so its
# two cases run in one process per side and run. bench_video_stamps and bench_video_damage keep their media in
# /tmp/kelm_bench_media: the first run makes them (minutes), and both sides then read the same files. bench_video_joins
# makes its 4 GB file in every process (20 s) unless KELM_JOINED_TS names one made before, which both sides then read.
#
# Cases:
#   stamps_timelapse  BM_OpenATimeLapseStart, BM_TwoHundredSeeksIntoATimeLapseStart   (bench_video_stamps)
#   stamps_onekey     BM_SeekTo95sInAOneKeyMpegTs                                    (bench_video_stamps)
#   stamps_tiny       BM_ReadOneSampleFramesAt768kHz                                 (bench_video_stamps)
#   video_seeks       BM_TwoHundredSeeksIntoAnMpegTsWithItsLastGroup,
#                     BM_TwoHundredSeeksIntoAVariableRateFile                        (bench_video)
#   damage_run        BM_OpenADamagedRun, BM_TwoHundredSeeksIntoADamagedRun,
#                     BM_PlaySixtySecondsThroughADamagedRun                          (bench_video_damage)
#   damage_joined     BM_OpenACatJoinedMpegTs, BM_TwoHundredSeeksIntoACatJoinedMpegTs (bench_video_damage)
#   damage_uhd        BM_PlayAt3840x2160                                             (bench_video_damage)
#   joins_open        BM_OpenAJoined4GBMpegTs, BM_FourReadersOpenAJoined4GBMpegTs,
#                     BM_StopAnOpenOfAJoined4GBMpegTs                                (bench_video_joins)
# Rows: the time of an iteration (ms) and the benchmarks' counters (ended, pictures, peak_mib, x_floor, ...).
set -uo pipefail
OLD=${1:?usage: compare_video.sh OLD_BUILD NEW_BUILD [RUNS]}
NEW=${2:?usage: compare_video.sh OLD_BUILD NEW_BUILD [RUNS]}
RUNS=${3:-5}
CORES=${CORES:-0-3}
OUT=$(mktemp -d /tmp/compare_video.XXXXXX)
# shellcheck source=bench/compare_run.sh
source "$(dirname "$0")/compare_run.sh"

# name binary filter
CASES=(
  "stamps_timelapse|bench/bench_video_stamps|^BM_(OpenATimeLapseStart|TwoHundredSeeksIntoATimeLapseStart)/"
  "stamps_onekey|bench/bench_video_stamps|^BM_SeekTo95sInAOneKeyMpegTs/"
  "stamps_tiny|bench/bench_video_stamps|^BM_ReadOneSampleFramesAt768kHz/"
  "video_seeks|bench/bench_video|^BM_TwoHundredSeeksInto(AnMpegTsWithItsLastGroup|AVariableRateFile)/"
  "damage_run|bench/bench_video_damage|^BM_(OpenADamagedRun|TwoHundredSeeksIntoADamagedRun|PlaySixtySecondsThroughADamagedRun)/"
  "damage_joined|bench/bench_video_damage|^BM_(OpenACatJoinedMpegTs|TwoHundredSeeksIntoACatJoinedMpegTs)/"
  "damage_uhd|bench/bench_video_damage|^BM_PlayAt3840x2160/"
  "joins_open|bench/bench_video_joins|^BM_.*Joined4GBMpegTs/"
)

# Only the programs of the cases chosen must be there.
for c in "${CASES[@]}"; do
  IFS='|' read -r name bin _ <<<"$c"
  [[ -n "${ONLY:-}" && ! $name =~ ^(${ONLY})$ ]] && continue
  for side in "$OLD" "$NEW"; do
    if [[ ! -x "$side/$bin" ]]; then
      echo "missing $side/$bin" >&2
      exit 1
    fi
  done
done

echo "old: $OLD"
echo "new: $NEW"
echo "runs per side: $RUNS, cores $CORES, results in $OUT"
for c in "${CASES[@]}"; do
  IFS='|' read -r name bin filter <<<"$c"
  [[ -n "${ONLY:-}" && ! $name =~ ^(${ONLY})$ ]] && continue
  for ((i = 1; i <= RUNS; i++)); do
    order=(old new)
    ((i % 2 == 0)) && order=(new old)
    for side in "${order[@]}"; do
      dir=$OLD
      [[ $side == new ]] && dir=$NEW
      run_one "$name" "$side" "$i" "$dir" "$bin" "$filter" "$CORES" "$OUT"
    done
  done
done

python3 - "$OUT" <<'PY'
import glob, json, os, re, statistics, sys
out = sys.argv[1]
# Keys of a benchmark's JSON entry that are not its counters.
fixed = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
         "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "error_occurred",
         "error_message", "aggregate_name", "aggregate_unit"}
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
# (benchmark, figure) -> side -> [value per process]
table, errors = {}, {}
for path in sorted(glob.glob(os.path.join(out, "*.json"))):
    side = os.path.basename(path).split(".")[1]
    try:
        rows = json.load(open(path)).get("benchmarks", [])
    except Exception:
        continue
    for b in rows:
        if b.get("run_type") != "iteration":
            continue
        name = re.sub(r"^BM_", "", b["name"].split("/")[0])
        if b.get("error_occurred"):
            errors.setdefault((name, side), []).append(b.get("error_message", ""))
            continue
        figures = {"ms": b["real_time"] * scale.get(b.get("time_unit", "ns"), 1e-6)}
        figures.update({k: v for k, v in b.items() if k not in fixed and isinstance(v, (int, float))})
        for k, v in figures.items():
            table.setdefault((name, k), {}).setdefault(side, []).append(float(v))

def med(values):
    return statistics.median(values) if values else float("nan")

print()
print(f"{'benchmark':<46} {'figure':<16} {'old median':>12} {'new median':>12} {'new/old':>8} {'n':>5}")
for (name, k), sides in sorted(table.items(), key=lambda item: (item[0][0], item[0][1] != "ms", item[0][1])):
    old, new = med(sides.get("old", [])), med(sides.get("new", []))
    ratio = new / old if old else float("nan")
    n = f"{len(sides.get('old', []))}/{len(sides.get('new', []))}"
    print(f"{name:<46} {k:<16} {old:12.3f} {new:12.3f} {ratio:8.3f} {n:>5}")
print()
print("per process (ms):")
for (name, k), sides in sorted(table.items()):
    if k != "ms":
        continue
    for side in ("old", "new"):
        print(f"  {name:<46} {side}: " + "  ".join(f"{v:.1f}" for v in sides.get(side, [])))
for (name, side), messages in sorted(errors.items()):
    print(f"errors: {name} {side}: {len(messages)} process(es): {messages[0]}")
PY
