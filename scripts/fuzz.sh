#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer, ASan and UBSan (build-fuzz/) and runs each for
# SECONDS (default 60) on its corpus, one after the other.
#   scripts/fuzz.sh [SECONDS] [target...]     targets: dbc csv_line recording link_frames workspace dock_ini hex
#                                             video_audio
# New inputs that reach new code go into build-fuzz/corpus/<target> (the committed seeds in fuzz/corpus stay
# as they are). A crash leaves its input in fuzz/crashes/<target>/ beside a .txt with the command that
# replays it; once the fault is mended, move the input to fuzz/regressions/<target>/, where the normal test
# suite replays it. Exits non-zero when a target crashed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
all=(dbc csv_line recording link_frames workspace dock_ini hex video_audio)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all[@]}")

"$root/scripts/setup.sh"
dir="${KELM_FUZZ_BUILD_DIR:-$root/build-fuzz}"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/kelm-ccache}"
fi
if [[ ! -f "$dir/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELM_SANITIZE=address -DKELM_FUZZ=ON "${launcher[@]}"
fi
cmake --build "$dir" -j "${KELM_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

# Memory leaks are left to the sanitizer test run; a report here would end a run on the first input that
# keeps a cache.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for t in "${targets[@]}"; do
  corpus="$dir/corpus/$t" crashes="$root/fuzz/crashes/$t" log="$dir/fuzz-$t.log"
  mkdir -p "$corpus" "$crashes"
  # Seeds read where they lie: the project's DBC files and the shared test data's.
  # A target may have no committed seed folder (the DBC target's seeds are the DBC files below); libFuzzer ends
  # at once on a folder that does not exist.
  seeds=() limits=()
  [[ -d "$root/fuzz/corpus/$t" ]] && seeds+=("$root/fuzz/corpus/$t")
  if [[ $t == dbc ]]; then
    seeds+=("$root/dbc")
    [[ -d "$root/../shared/testdata/dbc" ]] && seeds+=("$root/../shared/testdata/dbc")
    limits=(-max_len=16384)
  fi
  # libFuzzer keeps inputs near the seeds' sizes and lets them grow slowly; workspaces that hurt are large
  # (hundreds of thousands of small objects or terms), so this target's inputs may reach 1 MiB, its own bound,
  # from the start.
  [[ $t == workspace ]] && limits=(-max_len=1048576 -len_control=0)
  echo "fuzz: $t for ${seconds}s (log $log)"
  set +e
  (cd "$dir" && "./fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -close_fd_mask=3 \
     -print_final_stats=1 "${limits[@]}" -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$log" 2>&1)
  rc=$?
  set -e
  grep -E '^(#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' "$log" | tail -4 || true
  found=0
  for f in "$crashes"/*; do
    [[ -f "$f" && "$f" != *.txt ]] || continue
    [[ -f "$f.txt" ]] && continue
    echo "$dir/fuzz/fuzz_$t $f   # replays the input (same build: scripts/fuzz.sh builds it)" >"$f.txt"
    echo "fuzz: $t crashed: $(cat "$f.txt")"
    found=1
  done
  if [[ $rc -ne 0 || $found -ne 0 ]]; then
    failed+=("$t")
    tail -40 "$log"
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: crashed: ${failed[*]} (inputs under fuzz/crashes/)" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a crash"
