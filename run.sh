#!/usr/bin/env bash
# Installs what is missing, builds, and starts kescomm in the current folder
# (the settings file kescomm.ini lives in the folder the program starts in).
#
#   ./run.sh           kescomm in the current folder
#   ./run.sh --demo    kescomm in a fresh ./demo folder beside two virtual
#                      machine tools (kescomm-vcnc), the lathe reached
#                      through ser2net over rfc2217://, to try everything
#                      without hardware; see docs/DEMO.md
#   ./run.sh --demo --dnc
#                      the same, and the DNC server kescomm-dnc serving both
#                      machines from demo/programs/: type "mill request
#                      O1000" and the mill gets O1000 back
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

demo=0
dnc=0
while [ $# -gt 0 ]; do
  case "$1" in
    --demo) demo=1 ;;
    --dnc) dnc=1 ;;
    *) break ;;
  esac
  shift
done
if [ "$dnc" -eq 1 ] && [ "$demo" -eq 0 ]; then
  echo "run.sh: --dnc goes with --demo (./run.sh --demo --dnc)" >&2
  exit 2
fi

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$demo" -eq 0 ]; then
  cmake --build "$here/build" --parallel "$(nproc)" --target kescomm
  exec "$here/build/kescomm" "$@"
fi
targets=(kescomm kescomm-vcnc)
[ "$dnc" -eq 1 ] && targets+=(kescomm-dnc)
cmake --build "$here/build" --parallel "$(nproc)" --target "${targets[@]}"

demo_dir="$here/demo"
vcnc="$here/build/tools/kescomm-vcnc"
rm -rf "$demo_dir"
mkdir -p "$demo_dir"

pids=()
kescomm_pid=
dnc_pid=
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$kescomm_pid" ] && kill -0 "$kescomm_pid" 2>/dev/null; then
    kill -TERM "$kescomm_pid" 2>/dev/null || true
    wait "$kescomm_pid" 2>/dev/null || true
  fi
  # The server before the machines, so that it ends without reporting
  # their lines lost.
  if [ -n "$dnc_pid" ] && kill -0 "$dnc_pid" 2>/dev/null; then
    kill -TERM "$dnc_pid" 2>/dev/null || true
    wait "$dnc_pid" 2>/dev/null || true
  fi
  # Only the machines started here, by their ids.
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM
trap 'exit 129' HUP

# name, control, extension, machining rate (chars/s), input buffer (bytes)
start_machine() {
  local name=$1 control=$2 ext=$3 rate=$4 buffer=$5
  "$vcnc" --name "$name" --control "$control" --link "$demo_dir/tty-$name" \
    --commands "$demo_dir/$name.ctl" \
    --dir "$demo_dir/$name" --ext "$ext" --rate "$rate" --buffer "$buffer" \
    </dev/null > >(tee -a "$demo_dir/$name.log") 2>&1 &
  pids+=("$!")
}
# The mill is a Fanuc, the lathe a Haas. The mill's buffer is smaller than a
# sample program and it machines slower than its 4800 baud line carries, so a
# send is a drip feed paced by XON/XOFF, with alarm 087 for a sender that
# runs on past its DC3.
start_machine mill fanuc fnc 200 256
start_machine lathe haas fnl 300 4096

for name in mill lathe; do
  for _ in $(seq 100); do
    [ -L "$demo_dir/tty-$name" ] && break
    sleep 0.1
  done
  [ -L "$demo_dir/tty-$name" ] || { echo "run.sh: the $name machine did not start" >&2; exit 1; }
done

# The lathe stands behind a serial device server, as many shop machines do:
# ser2net on a free local port (only 127.0.0.1), telnet with RFC 2217 in
# front of the lathe's line. kescomm reaches it as rfc2217://127.0.0.1:PORT.
lathe_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$demo_dir/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &lathe
  accepter: telnet(rfc2217),tcp,127.0.0.1,$lathe_port
  connector: serialdev,$(readlink -f "$demo_dir/tty-lathe"),9600n81,local
  options:
    kickolduser: $([ "$dnc" -eq 1 ] && echo false || echo true)
EOF
/usr/sbin/ser2net -n -d -u -c "$demo_dir/ser2net.yaml" </dev/null >"$demo_dir/ser2net.log" 2>&1 &
pids+=("$!")
listening_hex=$(printf ':%04X 00000000:0000 0A' "$lathe_port")
for _ in $(seq 100); do
  grep -qi "$listening_hex" /proc/net/tcp && break
  sleep 0.1
done
grep -qi "$listening_hex" /proc/net/tcp || { echo "run.sh: ser2net did not start (see $demo_dir/ser2net.log)" >&2; exit 1; }

# Both machines first in the port lists; 9600 baud, 8N1, XON/XOFF for a
# transfer without a machine. The machines Mill (a Fanuc) and Lathe (a Haas)
# carry their own line and framing; the toolbar starts with Mill chosen.
cat > "$demo_dir/kescomm.ini" <<EOF
[SERIAL PORTS]
mill=$demo_dir/tty-mill
lathe=rfc2217://127.0.0.1:$lathe_port

[COMSETTINGS]
PORT=0
PORTSECOND=1
BAUDRATE=6
PARITY=0
DATABITS=4
STOPBITS=0
HANDSHAKING=0
SOFTHANDSHAKING=1

[DEFAULT]
FILEDIRECTORY=$demo_dir/
MACHINE=Mill

[MACHINE Mill]
PORT=mill
PRESET=fanuc
FOLDER=$demo_dir
EXTENSIONS=.fnc

[MACHINE Lathe]
PORT=lathe
PRESET=haas
FOLDER=$demo_dir
EXTENSIONS=.fnl
EOF
cp "$here/samples/"* "$demo_dir/"

# The DNC server serves both machines from a program folder each, holding
# the sample under its O-number, as a shop's DNC folders do. It holds their
# lines as long as it runs, so ser2net keeps the lathe's connection for it
# rather than handing it to the next one to connect.
if [ "$dnc" -eq 1 ]; then
  mkdir -p "$demo_dir/programs/mill" "$demo_dir/programs/lathe" "$demo_dir/dnc-data"
  cp "$here/samples/bracket.fnc" "$demo_dir/programs/mill/O1000.fnc"
  cp "$here/samples/shaft.fnl" "$demo_dir/programs/lathe/O2000.fnl"
  # The window's machines get their DNC keys and the folders the server
  # uses; REQUEST DELAY is short, the virtual machines read at once.
  for name in Mill Lathe; do
    folder="$demo_dir/programs/${name,,}"
    sed -i "/^\[MACHINE $name\]\$/,/^\$/{s|^FOLDER=.*|FOLDER=$folder\nDNC=both\nREQUEST DELAY=1000\nREPLY=1|}" \
      "$demo_dir/kescomm.ini"
  done
  # File > Open starts in the programs the server sends.
  sed -i "s|^FILEDIRECTORY=.*|FILEDIRECTORY=$demo_dir/programs/|" "$demo_dir/kescomm.ini"
  "$here/build/tools/kescomm-dnc" --settings "$demo_dir/kescomm.ini" --data "$demo_dir/dnc-data" \
    </dev/null > >(tee -a "$demo_dir/dnc.log") 2>&1 &
  dnc_pid=$!
fi

(cd "$demo_dir" && exec "$here/build/kescomm" "$@") </dev/null &
kescomm_pid=$!

if [ "$dnc" -eq 0 ]; then
  cat <<EOF

Demo folder: $demo_dir
  First Com Port  = the mill  ($demo_dir/tty-mill,  stores into demo/mill/)
  Second Com Port = the lathe (rfc2217://127.0.0.1:$lathe_port through ser2net,
                    stores into demo/lathe/)
The toolbar's machine drop-down has Mill (a Fanuc, 4800 7E2) chosen; Lathe
(a Haas, 9600 7E2) is the other. Open bracket.fnc and press Send: the mill
reports what it receives here. Choose Lathe, open shaft.fnl and Send again.
To receive: press Receive in kescomm, then type "mill send" here.
Commands: <machine> send [last|NUMBER|O-NUMBER|FILE], <machine> list,
          <machine> status, <machine> stop, help. Closing kescomm ends the demo.

EOF
else
  cat <<EOF

Demo folder: $demo_dir
The DNC server kescomm-dnc serves the mill ($demo_dir/tty-mill, a Fanuc)
and the lathe (rfc2217://127.0.0.1:$lathe_port through ser2net, a Haas) from
demo/programs/mill/ and demo/programs/lathe/; its lines are printed here and
kept in demo/dnc.log, its audit log and state in demo/dnc-data/. Type, as an
operator keys it in at the machine's panel:
  mill request O1000     the mill punches (PRG=O1000); a second later the
                         server sends programs/mill/O1000.fnc back
  lathe request O2000    the same for the lathe, through ser2net
  mill request O1234     a program that is not there: (NOT FOUND O1234)
  mill send 1            the mill punches the first program it stored; the
                         server stores it in programs/mill/ (the same
                         content writes nothing; other content keeps the
                         old file as O1000_001.fnc)
  mill compare O1000     the next punch ("mill send 1") is compared with
                         programs/mill/O1000.fnc: (CMP O1000 OK)
The server holds both lines, so Send and Receive in the window find them
busy; File > Open there starts in demo/programs/: an edited O1000.fnc is
what the next request gets. More: <machine> list, status, stop, help.
Closing kescomm ends the demo, the server and both machines.

EOF
fi

send_command() {
  local name=$1 index=$2
  shift 2
  if ! kill -0 "${pids[$index]}" 2>/dev/null || [ ! -p "$demo_dir/$name.ctl" ]; then
    echo "the $name machine is not running"
    return
  fi
  printf '%s\n' "$*" > "$demo_dir/$name.ctl"
}

if [ -t 0 ]; then
  while kill -0 "$kescomm_pid" 2>/dev/null; do
    line=
    if read -r -t 1 line; then
      read -r machine rest <<<"$line" || true
      case "${machine:-}" in
        mill) send_command mill 0 "${rest:-help}" ;;
        lathe) send_command lathe 1 "${rest:-help}" ;;
        "") ;;
        help) echo 'e.g. "mill send", "lathe list", "mill status"' ;;
        *) echo "unknown machine '$machine' (mill or lathe)" ;;
      esac
    elif [ $? -le 128 ]; then
      break # end of input: just wait for kescomm
    fi
  done
fi
wait "$kescomm_pid" || true
