#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each.
#   tests/fuzz/run.sh --quick        each target for FUZZ_SECONDS (default 20) seconds
#   tests/fuzz/run.sh --long         each target for FUZZ_RUNS (default 10,000,000) inputs,
#                                    shared out over FUZZ_JOBS (default: all cores) processes
#   tests/fuzz/run.sh --quick NAME   only the named targets (fuzz_ini_file ...)
# Seeds come from tests/fuzz/corpus/<target>/; what a run learns goes to
# build-fuzz/corpus/<target>/ and is kept between runs. A failing input is
# saved as build-fuzz/artifacts/<target>/crash-* and the script fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/tests/fuzz"
build="$root/build-fuzz"

mode=quick
targets=()
for arg in "$@"; do
  case "$arg" in
    --quick) mode=quick ;;
    --long) mode=long ;;
    -*) echo "usage: $0 [--quick|--long] [TARGET...]" >&2; exit 2 ;;
    *) targets+=("$arg") ;;
  esac
done

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null

if [ ${#targets[@]} -eq 0 ]; then
  for src in "$here"/fuzz_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

jobs=1
case "$mode" in
  quick) limit=(-max_total_time="${FUZZ_SECONDS:-20}") ;;
  long)
    jobs=${FUZZ_JOBS:-$(nproc)}
    runs=${FUZZ_RUNS:-10000000}
    limit=(-runs=$(( (runs + jobs - 1) / jobs )))
    ;;
esac

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:${LSAN_OPTIONS:-}"

# Quick runs go side by side (one process per target); long runs one target
# at a time, over FUZZ_JOBS processes each.
declare -A pids starts
launch() {
  local t=$1
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts" "$here/corpus/$t"
  # Per-target options (max_len, leak checks) live beside the target.
  local options=()
  if [ -f "$here/$t.options" ]; then
    read -r -a options < "$here/$t.options"
  fi
  starts[$t]=$(date +%s)
  pids[$t]=""
  for j in $(seq 1 "$jobs"); do
    "$build/$t" "${limit[@]}" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${options[@]}" "$corpus" "$here/corpus/$t" \
      >"$build/$t.$j.log" 2>&1 &
    pids[$t]+="$! "
  done
}
failed=0
collect() {
  local t=$1 ok=1 total=0 j=0
  for pid in ${pids[$t]}; do
    j=$((j + 1))
    if ! wait "$pid"; then
      ok=0
      tail -40 "$build/$t.$j.log"
    fi
    local n
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.$j.log" | tail -1)
    total=$(( total + ${n:-0} ))
  done
  local secs=$(( $(date +%s) - ${starts[$t]} ))
  if [ $ok -eq 1 ]; then
    echo "fuzz: $t: $total inputs in $secs s ($jobs process(es)), no failure"
  else
    failed=1
    echo "fuzz: $t FAILED after $total inputs (logs $build/$t.*.log, input in $build/artifacts/$t/)"
  fi
}
if [ "$mode" = quick ]; then
  for t in "${targets[@]}"; do launch "$t"; done
  for t in "${targets[@]}"; do collect "$t"; done
else
  for t in "${targets[@]}"; do launch "$t"; collect "$t"; done
fi
exit $failed
