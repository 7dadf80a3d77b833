#!/usr/bin/env bash
# Takes a picture of the main window as a new user first sees it: starts a
# virtual X display, runs kescomm in an empty folder, captures the window.
#   scripts/screenshot.sh [OUTPUT.png]     (default docs/main-window.png)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$here/docs/main-window.png}")"

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" --parallel "$(nproc)" --target kescomm >/dev/null

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
deadline=$((SECONDS + 20))
until xdotool getdisplaygeometry >/dev/null 2>&1; do
  [ $SECONDS -lt $deadline ] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done

# Without a window manager the window has no frame; the picture is the
# window's own content, at the designed size and place.
(cd "$work" && exec "$here/build/kescomm") >/dev/null 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^kescomm$' | head -1)
[ -n "$window" ] || { echo "screenshot: the main window did not appear" >&2; exit 1; }
# The monitor windows come with the first showing and paint after the main
# window: take the picture once it has not changed for a whole second (20
# captures, 50 ms apart), within a deadline.
prev=""
same=0
deadline=$((SECONDS + 30))
while [ $same -lt 20 ]; do
  [ $SECONDS -lt $deadline ] || { echo "screenshot: the window never settled" >&2; exit 1; }
  import -window "$window" "$work/shot.png"
  sum=$(md5sum < "$work/shot.png")
  if [ "$sum" = "$prev" ]; then
    same=$((same + 1))
  else
    same=0
  fi
  prev=$sum
  sleep 0.05
done
mkdir -p "$(dirname "$out")"
cp "$work/shot.png" "$out"
echo "screenshot: $out"
