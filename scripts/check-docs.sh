#!/usr/bin/env bash
# Keeps docs/ARCHITECTURE.md true to the code as files move: every source
# path it names exists, and every row of its name map names a file (or a
# folder) that holds each of the row's names, and every class of a
# library's headers has a row.
#   scripts/check-docs.sh [ROOT]     exit 1 and one line per fault
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
doc=docs/ARCHITECTURE.md
faults=0
fault() {
  echo "$doc: $1"
  faults=$((faults + 1))
}

# Every `path/with/a/file.ext` in backticks.
while IFS= read -r path; do
  [ -e "$path" ] || fault "names $path, which does not exist"
done < <(grep -oE '`[A-Za-z0-9_./-]+/[A-Za-z0-9_.-]+\.(h|c|cpp|sh|md|cmake|txt)`' "$doc" | tr -d '`' | sort -u)

# The name map: | `Name`, `Other` | `path` | what |
in_map=0
while IFS= read -r line; do
  case "$line" in
    "## Name map"*) in_map=1; continue ;;
    "## "*) in_map=0; continue ;;
  esac
  [ "$in_map" -eq 1 ] || continue
  [[ "$line" == '| `'* ]] || continue
  names_cell=$(cut -d'|' -f3 <<<"$line")
  path=$(cut -d'|' -f4 <<<"$line" | grep -oE '`[^`]+`' | head -1 | tr -d '`')
  if [ -z "$path" ] || [ ! -e "$path" ]; then
    fault "name map row for${names_cell} names ${path:-no file}, which does not exist"
    continue
  fi
  while IFS= read -r name; do
    if [ -d "$path" ]; then
      grep -rqw -- "$name" "$path" || fault "$name is not in $path"
    else
      grep -qw -- "$name" "$path" || fault "$name is not in $path"
    fi
  done < <(grep -oE '`[^`]+`' <<<"$names_cell" | tr -d '`')
done <"$doc"

# Every class or struct a library folder's headers declare at namespace level
# has a row in the name map, so a newcomer finds it there by its name.
mapped=$(sed -n '/^## Name map/,/^## /p' "$doc" | grep '^| `' | cut -d'|' -f3 |
  grep -oE '`[^`]+`' | tr -d '`' | sort -u)
for dir in $(sed -n 's/^add_subdirectory(\([a-z]*\))$/\1/p' CMakeLists.txt); do
  [ -f "$dir/CMakeLists.txt" ] && grep -q 'kescomm_library' "$dir/CMakeLists.txt" || continue
  while IFS=: read -r header name; do
    grep -qxF -- "$name" <<<"$mapped" ||
      fault "the name map has no row for $name ($header)"
  done < <(grep -HoE '^(class|struct) [A-Za-z_][A-Za-z0-9_]*( final)?( *[:{]| *$)' "$dir"/*.h 2>/dev/null |
    sed -E 's/:(class|struct) /:/; s/( final)?( *[:{])?$//; s/ +$//')
done

if [ "$faults" -gt 0 ]; then
  echo "check-docs: $faults fault(s) in $doc" >&2
  exit 1
fi
echo "check-docs: every name and path in $doc is where it says"
