#!/usr/bin/env bash
# The long reliability runs, at the sizes docs/RELIABILITY.md reports. The
# normal suite runs the same programs at small sizes; here each gets its
# full length. Takes a few hours on 15 cores (the fuzz runs most of it).
#
#   tools/reliability-long.sh            everything
#   tools/reliability-long.sh soak ...   only the named runs:
#        crash cycles cycles-asan faults editors soak fuzz
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" >/dev/null
export QT_QPA_PLATFORM=offscreen

runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(crash cycles cycles-asan faults editors soak fuzz)

timed() {
  local name=$1; shift
  local start; start=$(date +%s)
  echo "== $name: $*"
  "$@"
  echo "== $name: $(( $(date +%s) - start )) s"
}

for run in "${runs[@]}"; do
  case "$run" in
    crash) timed crash env KESCOMM_SHUTDOWN_KILLS=1000 build/tests/test_settings_crash ;;
    cycles) timed cycles env KESCOMM_PORT_CYCLES=10000 KESCOMM_PORT_FAULTS=100 build/tests/test_serial_cycles ;;
    cycles-asan)
      # The same cycles where LeakSanitizer sees every allocation.
      cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESCOMM_SANITIZE=address,undefined \
        -DKESCOMM_BUILD_BENCH=OFF >/dev/null
      cmake --build build-asan --parallel "$(nproc)" --target test_serial_cycles >/dev/null
      timed cycles-asan env ASAN_OPTIONS=detect_leaks=1 KESCOMM_PORT_CYCLES=10000 \
        build-asan/tests/test_serial_cycles
      ;;
    faults) timed faults env KESCOMM_TRANSFER_FAULTS=100 build/tests/test_transfer_faults ;;
    editors) timed editors env KESCOMM_EDITOR_CYCLES=1000 build/tests/test_editor_cycles ;;
    soak) timed soak env KESCOMM_SOAK_MB=1024 build/tests/test_relay_soak ;;
    fuzz) timed fuzz tests/fuzz/run.sh --long ;;
    *) echo "unknown run: $run" >&2; exit 2 ;;
  esac
done
