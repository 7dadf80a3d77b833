#!/usr/bin/env bash
# Installs what is missing, builds, and starts kescomm in the current folder
# (the settings file kescomm.ini lives in the folder the program starts in).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" --parallel "$(nproc)" --target kescomm
exec "$here/build/kescomm" "$@"
