#!/usr/bin/env bash
# Fails when a file includes what its layer may not use. Each library's
# include path holds only the folders it links, so the compiler already
# refuses "editor/..." in serial/; it does not refuse
# <QtWidgets/QPushButton> there (Qt Core's include path holds Qt's include
# root), nor a link to a layer above. It enforces four rules over the
# product folders:
#   1. a folder includes project headers only of itself and of the layers
#      below it (the arrows of docs/ARCHITECTURE.md);
#   2. os/, text/, dnc/, devices/, line/, machine/ and serial/ include no Qt header beyond Qt
#      Core, and no QScintilla;
#   3. a folder that holds window code (any Qt Widgets, Print Support or
#      QScintilla header) makes no system calls of its own: no termios,
#      ioctl, eventfd, poll, signals or sockets; those belong in os/ or
#      devices/;
#   4. a folder's CMakeLists.txt links only the libraries of the layers
#      it may use, since what a library links is what its include path
#      holds.
# tests/, bench/ and tools/ may use anything and are not checked.
#   scripts/check-layers.sh [ROOT]     exit 1 and one line per fault
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# What each folder may include besides itself: the layers below it, all the
# way down (os -> devices -> serial; os -> line -> serial; os, line, text ->
# machine; os, text, line, devices, serial, machine -> dnc; os -> ui -> settings; os -> widgets; text; ui, widgets, settings,
# text -> editor; ui, widgets, settings -> monitor; serial, machine, editor,
# monitor -> transfer -> shell).
declare -A may_use=(
  [os]=""
  [text]=""
  [dnc]="machine serial devices line text os"
  [devices]="os"
  [line]="os"
  [serial]="devices line os"
  [machine]="text line os"
  [ui]="os"
  [settings]="ui os"
  [widgets]="os"
  [editor]="text ui widgets settings os"
  [monitor]="ui widgets settings os"
  [transfer]="serial machine devices line editor text monitor ui widgets settings os"
  [shell]="transfer serial machine devices line editor text monitor ui widgets settings os"
)
core_only="os text dnc devices line machine serial"

qt_headers=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || true)
if [ -z "$qt_headers" ] || [ ! -d "$qt_headers/QtCore" ]; then
  echo "check-layers: cannot find Qt's headers (qmake6 -query QT_INSTALL_HEADERS)" >&2
  exit 2
fi

# Headers and calls that are system work; a window folder has neither.
sys_headers='termios\.h|sys/ioctl\.h|sys/eventfd\.h|poll\.h|sys/poll\.h|sys/epoll\.h|signal\.h|csignal|sys/signalfd\.h|sys/timerfd\.h|sys/socket\.h|sys/un\.h|netinet/[a-z_]+\.h|arpa/inet\.h|netdb\.h|asm/termbits\.h|linux/serial\.h|sys/file\.h'
sys_calls='tc(get|set)attr|cf(set|get)[io]?speed|cfmakeraw|tcflush|tcdrain|ioctl|eventfd|poll|ppoll|epoll_[a-z]+|sigaction|socket|flock'
# Names Qt or the standard library also use (QObject::connect, std::bind):
# a system call only when called through the global scope.
sys_calls_global='connect|bind|listen|accept|signal|setsockopt'

faults=0
fault() {
  echo "$1"
  faults=$((faults + 1))
}

# The #include lines of a file as "LINE:TARGET" with the delimiters kept,
# e.g. 12:"os/event.h" or 7:<QWidget>.
includes() {
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$1" |
    sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"][^>"]*[>"]).*/\1:\2/'
}

is_core_header() {
  local h=$1
  case "$h" in
    QtCore/*) return 0 ;;
    Qt*/*) return 1 ;;
    Qsci/*) return 1 ;;
    Q*) [ -e "$qt_headers/QtCore/$h" ] ;;
    *) return 0 ;;
  esac
}

is_window_header() {
  local h=$1
  case "$h" in
    QtWidgets/* | QtPrintSupport/* | QtOpenGLWidgets/* | Qsci/*) return 0 ;;
    Qt*/*) return 1 ;;
    Q*)
      [ -e "$qt_headers/QtWidgets/$h" ] || [ -e "$qt_headers/QtPrintSupport/$h" ] ||
        [ -e "$qt_headers/QtOpenGLWidgets/$h" ]
      ;;
    *) return 1 ;;
  esac
}

for folder in "${!may_use[@]}"; do
  [ -d "$folder" ] || continue
  mapfile -t files < <(find "$folder" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' \) | sort)
  window_file=""
  for f in "${files[@]}"; do
    while IFS= read -r inc; do
      line=${inc%%:*}
      target=${inc#*:}
      name=${target:1:${#target}-2}
      case "$target" in
        \"*)
          if [[ "$name" == */* ]]; then
            top=${name%%/*}
            if [ "$top" != "$folder" ] && [[ " ${may_use[$folder]} " != *" $top "* ]]; then
              fault "$f:$line: $folder/ may not include \"$name\" (it may use: ${may_use[$folder]:-nothing})"
            fi
          elif [[ "$name" != moc_* ]] && [ ! -e "$folder/$name" ]; then
            fault "$f:$line: \"$name\" is no header of $folder/; name project headers by their folder"
          fi
          ;;
        \<*)
          if [[ " $core_only " == *" $folder "* ]] && ! is_core_header "$name"; then
            fault "$f:$line: $folder/ links Qt Core only and may not include <$name>"
          fi
          if [ -z "$window_file" ] && is_window_header "$name"; then
            window_file="$f:$line <$name>"
          fi
          ;;
      esac
    done < <(includes "$f")
  done

  [ -n "$window_file" ] || continue
  for f in "${files[@]}"; do
    while IFS= read -r hit; do
      fault "$f:${hit%%:*}: $folder/ holds window code ($window_file) and may not make system calls: ${hit#*:}"
    done < <(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($sys_headers)>" "$f" | sed -E 's/^([0-9]+):[[:space:]]*/\1:/')
    # Calls through the global scope or bare; a member of the same name
    # (x.poll(), Foo::poll()) is not a system call. Line comments are
    # dropped first so prose about poll() does not count.
    while IFS= read -r hit; do
      fault "$f:${hit%%:*}: $folder/ holds window code ($window_file) and may not make system calls: ${hit#*:}"
    done < <(sed -E 's#//.*$##' "$f" |
      grep -nE "(^|[^A-Za-z0-9_.>:])((::)?($sys_calls)|::($sys_calls_global))[[:space:]]*\(" || true)
  done
done

# A library's include path holds the folders of what it links
# (cmake/KescommLibrary.cmake), so a link to a layer above would let the
# compiler find what rule 1 forbids: the folder's CMakeLists.txt links
# only the libraries (kescomm_<folder>, or kescomm_<folder>_<part>) of
# the layers it may use.
for folder in "${!may_use[@]}"; do
  list=$folder/CMakeLists.txt
  [ -f "$list" ] || continue
  while IFS=: read -r line lib; do
    name=${lib#kescomm_}
    top=""
    for candidate in "${!may_use[@]}"; do
      if [ "$name" = "$candidate" ] || [[ "$name" == "${candidate}_"* ]]; then
        [ ${#candidate} -gt ${#top} ] && top=$candidate
      fi
    done
    [ -n "$top" ] || continue
    if [ "$top" != "$folder" ] && [[ " ${may_use[$folder]} " != *" $top "* ]]; then
      fault "$list:$line: $folder/ may not link $lib (it may use: ${may_use[$folder]:-nothing})"
    fi
  done < <(sed -E 's/#.*$//' "$list" | grep -noE 'kescomm_[a-z_]+' || true)
done

if [ "$faults" -gt 0 ]; then
  echo "check-layers: $faults include(s), link(s) or call(s) outside their layer" >&2
  exit 1
fi
echo "check-layers: every folder keeps to its layer"
