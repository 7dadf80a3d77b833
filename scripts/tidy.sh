#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy, every finding an error) over the layers
# a change touched: every source of each product folder that holds a changed
# file, headers included, since a header's change shows in its folder's
# sources. Needs a configured build folder for compile_commands.json.
#   scripts/tidy.sh [-p BUILD] [--all | --base REV]
# The change is what differs from REV (default: $KESCOMM_TIDY_BASE, else the
# fork point from main on a branch, else the last commit), plus uncommitted
# edits. --all checks every product folder (about 2.5 minutes on 8 cores).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
base=${KESCOMM_TIDY_BASE:-}
all=0
while [ $# -gt 0 ]; do
  case "$1" in
    -p) build=$2; shift ;;
    --all) all=1 ;;
    --base) base=$2; shift ;;
    *) echo "tidy: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

layers=(os text devices line machine serial dnc ui widgets settings editor monitor transfer shell)
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json; configure the build first" >&2
  exit 2
fi

if [ "$all" -eq 1 ]; then
  chosen=("${layers[@]}")
else
  if [ -z "$base" ]; then
    if [ "$(git rev-parse HEAD)" != "$(git rev-parse main 2>/dev/null || true)" ] &&
      git rev-parse -q --verify main >/dev/null; then
      base=$(git merge-base HEAD main)
    else
      base=HEAD~1
    fi
  fi
  chosen=()
  if changed=$( (git diff --name-only "$base" -- && git diff --name-only --cached --) 2>/dev/null); then
    for layer in "${layers[@]}"; do
      if grep -q "^$layer/" <<<"$changed"; then chosen+=("$layer"); fi
    done
  else
    # No such revision here (a shallow clone, a first commit): all of it.
    echo "tidy: cannot tell what changed since $base; checking every layer"
    chosen=("${layers[@]}")
  fi
fi

if [ ${#chosen[@]} -eq 0 ]; then
  echo "tidy: no product folder changed since $base"
  exit 0
fi

mapfile -t files < <(for layer in "${chosen[@]}"; do
  find "$layer" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.c' \) | sort
done)
echo "tidy: ${chosen[*]} (${#files[@]} files)"
start=$(date +%s)
# run-clang-tidy fails when any file has a finding (every check is an
# error) or clang-tidy cannot parse it; the log keeps only what says why.
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
status=0
run-clang-tidy -p "$build" -j "$jobs" -quiet "${files[@]}" >"$build/tidy.raw.log" 2>&1 || status=1
sed 's/\x1b\[[0-9;]*m//g' "$build/tidy.raw.log" |
  grep -vE '^[0-9]+ warnings? (generated|treated as errors)\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy(-[0-9]+)? ' \
    >"$build/tidy.log" || true
if [ "$status" -ne 0 ]; then
  cat "$build/tidy.log"
  echo "tidy: findings above (all of it in $build/tidy.raw.log)" >&2
fi
echo "tidy: $(($(date +%s) - start)) s"
exit $status
