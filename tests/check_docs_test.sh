#!/usr/bin/env bash
# scripts/check-docs.sh against a copy of the tree with one line added per
# case: a class a newcomer could not find in the name map must be refused,
# look-alikes that declare no class of a library must pass.
#   tests/check_docs_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?source dir}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect | file the line goes into | the line
cases=(
  "fail|serial/serial_port.h|class UnmappedPortHelper {};"
  "fail|os/event.h|struct UnmappedWaitState {"
  "fail|shell/main_window.h|class UnmappedPart final : public QObject {"
  "fail|text/program_text.h|class UnmappedTextRule"
  "fail|docs/ARCHITECTURE.md|| \`Gone\` | \`NoSuchType\` | \`serial/serial_port.h\` | a row whose name is nowhere |"
  "pass|serial/serial_port.h|class ForwardDeclaredOnly;"
  "pass|serial/serial_port.h|    struct NestedDetail {};"
  "pass|serial/serial_port.h|// class CommentedOut {"
  "pass|tests/doubles/scripted_dialogs.h|class TestOnlyHelper {};"
  "pass|tools/cli/line_setup.h|class ToolOnlyHelper {};"
)

run_case() {
  local expect=$1 file=$2 line=$3 tree=$4 out got
  tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=./demo -cf - . | tar -C "$tree" -xf -
  if [ "$file" = docs/ARCHITECTURE.md ]; then
    # A row goes into the name map itself, after its header row.
    awk -v row="$line" '{ print } /^\|---\|---\|---\|---\|$/ && !done { print row; done = 1 }' \
      "$src/$file" >"$tree/$file"
  else
    printf '%s\n' "$line" >>"$tree/$file"
  fi
  if out=$("$src/scripts/check-docs.sh" "$tree" 2>&1); then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $file + '$line': expected $expect, got $got"
    echo "$out" | sed 's/^/    /'
  elif [ "$got" = fail ] && ! grep -qE 'Unmapped|NoSuchType' <<<"$out"; then
    echo "FAIL: $file + '$line': refused, but not for that line:"
    echo "$out" | sed 's/^/    /'
  fi
}

failures=0
for i in "${!cases[@]}"; do
  IFS='|' read -r expect file line <<<"${cases[$i]}"
  # A line may itself hold '|' (a map row): everything after the second field.
  line=${cases[$i]#*|*|}
  mkdir -p "$work/tree$i"
  result=$(run_case "$expect" "$file" "$line" "$work/tree$i")
  if [ -n "$result" ]; then
    echo "$result"
    failures=$((failures + 1))
  fi
done

if ! "$src/scripts/check-docs.sh" "$src" >/dev/null; then
  echo "FAIL: the source tree's own name map is incomplete"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "check-docs refuses every unmapped class and passes every look-alike"
