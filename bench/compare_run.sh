# shellcheck shell=bash
# One process of a side-by-side comparison, shared by compare_builds.sh and compare_video.sh (sourced):
#   run_one NAME SIDE RUN BUILD_DIR BINARY FILTER CORES OUT
# runs BUILD_DIR/BINARY from BUILD_DIR/bench, pinned to CORES, with the benchmarks matching FILTER, and writes its
# JSON to OUT/NAME.SIDE.RUN.json and its output to OUT/NAME.SIDE.RUN.txt; the load average goes before it.
run_one() {
  local name=$1 side=$2 i=$3 dir=$4 bin=$5 filter=$6 cores=$7 out=$8
  local base="$out/$name.$side.$i"
  echo "$(date -u +%H:%M:%S) $name $side run $i cores $cores load $(cut -d' ' -f1-3 /proc/loadavg)"
  (cd "$dir/bench" && taskset -c "$cores" "$dir/$bin" --benchmark_filter="$filter" \
    --benchmark_out="$base.json" --benchmark_out_format=json >"$base.txt" 2>&1)
  local rc=$?
  [[ $rc -ne 0 ]] && echo "  exit status $rc (see $base.txt)"
  return 0
}
