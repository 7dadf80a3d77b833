#!/bin/bash
# Runs a test program on a real X server: a private Xvfb on a free display
# (it picks the display itself and tells it on a pipe), with openbox when it
# is installed, so windows get activated as on a desktop. Both are stopped
# by their process ids when the program ends.
#   on_xvfb.sh PROGRAM [ARGS...]
set -u
fifo=$(mktemp -u)
mkfifo "$fifo" || exit 1
exec 3<>"$fifo"
rm -f "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
display=""
read -r -t 20 display <&3 || true
exec 3<&-
if [ -z "$display" ]; then
    kill "$xvfb" 2>/dev/null
    echo "on_xvfb: Xvfb did not start" >&2
    exit 1
fi
wm=""
if command -v openbox >/dev/null; then
    DISPLAY=":$display" openbox >/dev/null 2>&1 &
    wm=$!
fi
# Under LeakSanitizer the desktop libraries' own lasting allocations are
# not the program's.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/xcb_lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
status=$?
[ -n "$wm" ] && kill "$wm" 2>/dev/null
kill "$xvfb" 2>/dev/null
wait 2>/dev/null
exit $status
