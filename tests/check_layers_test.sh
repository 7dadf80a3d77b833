#!/usr/bin/env bash
# scripts/check-layers.sh against a copy of the product folders with one line
# added per case: what it must refuse, and look-alikes it must let through.
#   tests/check_layers_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?source dir}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

folders=(os text devices line serial ui widgets settings editor monitor transfer shell)

# expect | file the line goes into | the line
cases=(
  "fail|serial/comm_thread.cpp|#include <QPushButton>"
  "fail|os/event.cpp|#include <QtWidgets/QPushButton>"
  "fail|devices/comm_device.h|#include <QColor>"
  "fail|serial/serial_port.h|#include <Qsci/qsciscintilla.h>"
  "fail|serial/comm_thread.cpp|#include \"editor/editor_window.h\""
  "fail|os/event.h|#include \"devices/comm_device.h\""
  "fail|ui/command_guard.cpp|#include \"settings/startup_paths.h\""
  "fail|widgets/flat_button.cpp|#include \"ui/dialogs.h\""
  "fail|editor/editor_window.cpp|#include \"serial/serial_port.h\""
  "fail|transfer/send_buffer.cpp|#include \"shell/main_window.h\""
  "fail|shell/main_window.cpp|#include \"doubles/simulated_comm_device.h\""
  "fail|monitor/monitor_window.cpp|#include <termios.h>"
  "fail|shell/main_window.cpp|#include <sys/socket.h>"
  "fail|editor/editor_window.cpp|    ::poll(nullptr, 0, 0);"
  "fail|shell/application.cpp|    ::sigaction(SIGINT, nullptr, nullptr);"
  "fail|widgets/flat_button.cpp|    ioctl(0, 0);"
  "fail|text/received_text.h|#include <QWidget>"
  "fail|text/program_text.cpp|#include \"ui/dialogs.h\""
  "fail|serial/CMakeLists.txt|target_link_libraries(kescomm_serial PUBLIC kescomm_transfer)"
  "fail|line/line_settings.cpp|#include \"serial/serial_port.h\""
  "fail|line/line_settings.h|#include <QWidget>"
  "fail|line/CMakeLists.txt|target_link_libraries(kescomm_line PUBLIC kescomm_settings)"
  "fail|devices/comm_device.h|#include \"line/line_settings.h\""
  "fail|settings/window_placement.cpp|#include \"line/line_settings.h\""
  "fail|editor/CMakeLists.txt|target_link_libraries(kescomm_editor PUBLIC kescomm_monitor)"
  "pass|serial/comm_thread.cpp|#include <QString>"
  "pass|serial/comm_thread.cpp|#include <QtCore/QByteArray>"
  "pass|transfer/send_buffer.cpp|#include \"serial/serial_port.h\""
  "pass|serial/comm_thread.cpp|#include \"line/line_settings.h\""
  "pass|shell/main_window.cpp|#include \"line/line_settings.h\""
  "pass|settings/window_placement.cpp|#include \"ui/command_guard.h\""
  "pass|shell/main_window.cpp|#include \"devices/comm_device.h\""
  "pass|editor/program_editor.cpp|#include \"text/received_text.h\""
  "pass|shell/CMakeLists.txt|target_link_libraries(kescomm_shell PUBLIC kescomm_transfer_editor)"
  "pass|serial/CMakeLists.txt|# kescomm_serial never links kescomm_transfer"
  "pass|editor/editor_window.cpp|    timer_.poll();"
  "pass|editor/editor_window.cpp|    QObject::connect(a, &A::b, c, &C::d);"
  "pass|editor/editor_window.cpp|    // poll() here would block the window"
  "pass|devices/posix_comm_device.cpp|    ::poll(nullptr, 0, 0);"
)

# Each case in a copy of its own, side by side: the check takes about a
# second per tree.
run_case() {
  local i=$1 expect=$2 file=$3 line=$4 tree=$work/tree$1 out got
  mkdir -p "$tree"
  for d in "${folders[@]}"; do cp -r "$src/$d" "$tree/"; done
  printf '%s\n' "$line" >>"$tree/$file"
  if out=$("$src/scripts/check-layers.sh" "$tree" 2>&1); then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $file + '$line': expected $expect, got $got"
    echo "$out" | sed 's/^/    /'
  elif [ "$got" = fail ] && ! grep -q "^$file:" <<<"$out"; then
    echo "FAIL: $file + '$line': refused, but not for that file:"
    echo "$out" | sed 's/^/    /'
  fi
}

for i in "${!cases[@]}"; do
  IFS='|' read -r expect file line <<<"${cases[$i]}"
  run_case "$i" "$expect" "$file" "$line" >"$work/result$i" &
done
wait
failures=0
for i in "${!cases[@]}"; do
  if [ -s "$work/result$i" ]; then
    cat "$work/result$i"
    failures=$((failures + 1))
  fi
done

# The tree as it is keeps to its layers.
if ! "$src/scripts/check-layers.sh" "$src" >/dev/null; then
  echo "FAIL: the source tree itself breaks its layers"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "check-layers: all ${#cases[@]} cases as expected"
exit $((failures > 0))
