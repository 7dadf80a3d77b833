#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them.
#   bench/run.sh              every benchmark program (bench/<name>.cpp)
#   bench/run.sh serial ...   only the named ones
# Each prints "BENCH <figure> <value> <unit>" lines, comparable run to run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"

build="$here/bench/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESCOMM_BUILD_TESTS=OFF >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$here"/bench/*.cpp; do
    names+=("$(basename "$src" .cpp)")
  done
fi
targets=()
for n in "${names[@]}"; do
  [ -f "$here/bench/$n.cpp" ] || { echo "bench/run.sh: no benchmark named $n" >&2; exit 2; }
  targets+=("bench_$n")
done
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}" >/dev/null

export QT_QPA_PLATFORM=offscreen
for n in "${names[@]}"; do
  "$build/bench/bench_$n"
done
