#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them.
#   bench/run.sh              every benchmark program (bench/<name>.cpp)
#   bench/run.sh serial ...   only the named ones
# Each prints "BENCH <figure> <value> <unit>" lines, comparable run to run.
# A benchmark written as bench/<name>.py drives the program as a process of
# its own, from the build that ./run.sh starts (RelWithDebInfo, in build/):
# one whose usage line takes BUILD_DIR (the DNC server's) gets that folder,
# the others the driven program as --exe; both get any further arguments
# after "--", e.g. bench/run.sh line_rate -- --runs 3
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"

build="$here/bench/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESCOMM_BUILD_TESTS=OFF >/dev/null

names=()
extra=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    extra=("$@")
    break
  fi
  names+=("$1")
  shift
done
if [ ${#names[@]} -eq 0 ]; then
  for src in "$here"/bench/*.cpp "$here"/bench/*.py; do
    names+=("$(basename "${src%.*}")")
  done
fi
targets=()
scripts=0
for n in "${names[@]}"; do
  if [ -f "$here/bench/$n.cpp" ]; then
    targets+=("bench_$n")
  elif [ -f "$here/bench/$n.py" ]; then
    scripts=1
  else
    echo "bench/run.sh: no benchmark named $n" >&2
    exit 2
  fi
done
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}" >/dev/null
fi
if [ "$scripts" -eq 1 ]; then
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$here/build" --parallel "$(nproc)" \
    --target kescomm_driven kescomm-dnc kescomm-vcnc >/dev/null
fi

for n in "${names[@]}"; do
  if [ -f "$here/bench/$n.py" ]; then
    if grep -q "^  bench/$n.py BUILD_DIR" "$here/bench/$n.py"; then
      python3 "$here/bench/$n.py" "$here/build" "${extra[@]}"
    else
      python3 "$here/bench/$n.py" --exe "$here/build/bench/driven/kescomm_driven" "${extra[@]}"
    fi
  else
    QT_QPA_PLATFORM=offscreen "$build/bench/bench_$n"
  fi
done
