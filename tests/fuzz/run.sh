#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each.
#   tests/fuzz/run.sh --quick        each target for FUZZ_SECONDS (default 20) seconds
#   tests/fuzz/run.sh --long         each target for 10,000,000 inputs
#   tests/fuzz/run.sh --runs N       the same for N inputs a target (FUZZ_RUNS)
#   tests/fuzz/run.sh --quick NAME   only the named targets (fuzz_ini_file ...)
# A long run is one libFuzzer run per target. With FUZZ_FORK=N it is
# libFuzzer's fork mode: a parent that keeps the corpus and N jobs at a time
# (each a fresh process of at most 300 s, its leak check at its end) that
# start from it and hand back what they found; the parent counts the inputs
# of the finished jobs and stops when they reach the count. FUZZ_FORK_<target>
# (FUZZ_FORK_fuzz_recent_files=3) gives one target its own N. Unset or 0, a
# target runs in a single process, as a quick run does.
# FUZZ_PARALLEL (default 4) bounds the processes fuzzing at once: a target in
# fork mode counts its N jobs, so a shared machine keeps its other cores.
# Targets start in the order given, each as soon as its processes fit.
# FUZZ_MAX_SECONDS caps a long run's time per target, for a machine where the
# slow targets cannot reach their count in the time there is; the summary
# then says how many inputs each one did get. FUZZ_BUILD_JOBS (default: all
# cores) bounds the build.
# A long run keeps two frames of each allocation's stack (ASan's
# malloc_context_size): the program's frames beyond the first run through Qt,
# which is built without frame pointers, so the fast unwinder made a new
# "stack" of stray words for one allocation in twelve or so; the store of
# them grew by 250 MB a minute and cost a third of some targets' time. What
# ASan and UBSan detect is the same; for the full stacks of a report, replay
# the saved input (build-fuzz/<target> FILE).
# Seeds come from tests/fuzz/corpus/<target>/; what a run learns goes to
# build-fuzz/corpus/<target>/ and is kept between runs. A failing input is
# saved as build-fuzz/artifacts/<target>/crash-* and the script fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/tests/fuzz"
build="$root/build-fuzz"

mode=quick
runs=${FUZZ_RUNS:-10000000}
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --long) mode=long ;;
    --runs)
      [ $# -ge 2 ] || { echo "$0: --runs needs a count" >&2; exit 2; }
      mode=long
      runs=$2
      shift
      ;;
    -*) echo "usage: $0 [--quick|--long|--runs N] [TARGET...]" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${FUZZ_BUILD_JOBS:-$(nproc)}" >/dev/null

if [ ${#targets[@]} -eq 0 ]; then
  for src in "$here"/fuzz_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

# A long run's count is libFuzzer's own -runs (in fork mode the parent's sum
# over jobs that all started from the shared corpus), never a sum over
# processes that did not share what they found.
asan_extra=
case "$mode" in
  quick)
    limit=(-max_total_time="${FUZZ_SECONDS:-20}")
    parallel=${#targets[@]}
    ;;
  long)
    limit=(-runs="$runs")
    if [ -n "${FUZZ_MAX_SECONDS:-}" ]; then
      limit+=(-max_total_time="$FUZZ_MAX_SECONDS")
    fi
    parallel=${FUZZ_PARALLEL:-4}
    asan_extra=malloc_context_size=2:
    ;;
esac

# Jobs of a target in fork mode; 0 for a single process.
forks_of() {
  local own="FUZZ_FORK_$1"
  if [ "$mode" = long ]; then
    echo "${!own:-${FUZZ_FORK:-0}}"
  else
    echo 0
  fi
}

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${asan_extra}${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:${LSAN_OPTIONS:-}"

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
  local forks
  forks=$(forks_of "$t")
  if [ "$forks" -gt 0 ]; then
    options+=(-fork="$forks")
  fi
  starts[$t]=$(date +%s)
  "$build/$t" "${limit[@]}" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${options[@]}" "$corpus" "$here/corpus/$t" \
    >"$build/$t.log" 2>&1 &
  pids[$t]=$!
}

failed=0
summary="$build/summary.md"
printf '| target | inputs | time | exec/s | corpus | coverage (cov / ft) | failures |\n|---|---|---|---|---|---|---|\n' >"$summary"
# $1 target, $2 its exit status
report() {
  local t=$1 status=$2
  local log="$build/$t.log"
  local secs=$(( $(date +%s) - ${starts[$t]} ))
  local n rate last cov ft corp crashes
  if [ "$(forks_of "$t")" -gt 0 ]; then
    # The parent's line after each job: "#N: cov: C ft: F corp: U exec/s R
    # ..." with N the inputs of all finished jobs; the log of a job also
    # holds "stat::" lines and its own status lines, so only the parent's
    # count.
    last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -1 || true)
    n=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")
    rate=$(( ${n:-0} / (secs > 0 ? secs : 1) ))
  else
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    # The last status line libFuzzer printed: "#N DONE cov: C ft: F corp: U/S ..."
    last=$(grep -E '^#[0-9]+' "$log" | grep ' cov: ' | tail -1 || true)
    if [ -z "$n" ]; then
      # A failing input ends the run before the final stats.
      n=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -1)
    fi
  fi
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(find "$build/corpus/$t" -type f | wc -l)
  crashes=$(find "$build/artifacts/$t" -type f | wc -l)
  printf '| `%s` | %s | %s s | %s | %s | %s / %s | %s |\n' \
    "$t" "${n:-0}" "$secs" "${rate:-?}" "$corp" "${cov:-?}" "${ft:-?}" \
    "$([ "$status" -eq 0 ] && echo none || echo "FAILED ($crashes input(s) saved)")" >>"$summary"
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $t: ${n:-0} inputs in $secs s, no failure"
  else
    failed=1
    tail -40 "$log"
    echo "fuzz: $t FAILED after ${n:-0} inputs (log $log, input in $build/artifacts/$t/)"
  fi
}

# At most $parallel processes fuzzing at a time: a quick run starts every
# target, a long one keeps to FUZZ_PARALLEL (a target in fork mode counts
# its jobs) so that a shared machine keeps cores for others.
declare -A target_of weight_of
running=0
reap() {
  local status=0 done_pid t
  wait -n -p done_pid "${pids[@]}" || status=$?
  t=${target_of[$done_pid]}
  report "$t" "$status"
  unset "pids[$t]"
  running=$((running - ${weight_of[$t]}))
}
for t in "${targets[@]}"; do
  weight=$(forks_of "$t")
  [ "$weight" -gt 0 ] || weight=1
  while [ "$running" -gt 0 ] && [ $((running + weight)) -gt "$parallel" ]; do
    reap
  done
  launch "$t"
  target_of[${pids[$t]}]=$t
  weight_of[$t]=$weight
  running=$((running + weight))
done
while [ "$running" -gt 0 ]; do
  reap
done
echo "fuzz: summary in $summary"
cat "$summary"
exit $failed
