#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh              the normal suite
#   ./test.sh --sanitize   also the suite under ASan/UBSan and the threaded
#                          suites under TSan
#   ./test.sh --werror     every build with warnings as errors (CI does)
#   ./test.sh -R NAME      pass-through to ctest, e.g. one test
set -euo pipefail
cd "$(dirname "$0")"

sanitize=0
werror=OFF
ctest_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --werror) werror=ON ;;
    *) ctest_args+=("$arg") ;;
  esac
done

./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

build_and_test() {
  local dir=$1; shift
  local cmake_args=("$@")
  # Said every time, so a build folder CI used does not keep -Werror for a
  # developer's next run.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESCOMM_WERROR="$werror" \
    "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
}

build_and_test build
ctest --test-dir build --output-on-failure --parallel "$jobs" "${ctest_args[@]}"

if [ "$sanitize" -eq 1 ]; then
  build_and_test build-asan -DKESCOMM_SANITIZE=address,undefined -DKESCOMM_BUILD_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure --parallel "$jobs" "${ctest_args[@]}"

  build_and_test build-tsan -DKESCOMM_SANITIZE=thread -DKESCOMM_BUILD_BENCH=OFF
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" -L threads "${ctest_args[@]}"
  if [ -x tests/fuzz/run.sh ]; then
    tests/fuzz/run.sh --quick
  fi
fi
