#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as a Debian
# archive would: lintian must find no error (its warnings are shown),
# systemd-analyze must accept the unit as the package installs it, and the
# packaged sysusers.d file must make the server's user, in group dialout.
#   scripts/build-deb.sh [BUILD_DIR [OUT_DIR]]   (default: build, BUILD_DIR/deb)
# The Maintainer field is the CMake cache variable KESCOMM_PACKAGE_CONTACT
# (from DEBFULLNAME and DEBEMAIL at the first configure, when they are set).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/deb}

fail() {
  echo "build-deb: $*" >&2
  exit 1
}
[ -f "$build/CPackConfig.cmake" ] || fail "$build is no configured build folder (cmake -S . -B $build first)"
command -v lintian >/dev/null || ./scripts/install-deps.sh

cmake --build "$build" --parallel "${BUILD_JOBS:-$(nproc)}" >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out"/kescomm_*.deb "$out/_CPack_Packages"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
  cat "$out/cpack.log" >&2
  fail "cpack -G DEB failed"
}
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/kescomm_*.deb)
echo "build-deb: $deb"

maintainer=$(dpkg-deb -f "$deb" Maintainer)
if [ "$maintainer" = "kescomm developers <kescomm@users.noreply.github.com>" ]; then
  echo "build-deb: the Maintainer is the no-reply default; for a package you hand out, configure" \
    "with -DKESCOMM_PACKAGE_CONTACT=\"Name <address>\" (or DEBFULLNAME and DEBEMAIL set)"
fi

# The unit as the package installs it, with its drop-in beside it; only
# ExecStart's program is the one unpacked here, as /usr/bin/kescomm-dnc
# exists only once the package is installed.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/tree"
units=$root/tree/usr/lib/systemd/system
if [ -f "$units/kescomm-dnc.service" ]; then
  mkdir -p "$root/verify"
  cp -r "$units/kescomm-dnc.service.d" "$root/verify/"
  sed "s|^ExecStart=/usr/bin/kescomm-dnc |ExecStart=$root/tree/usr/bin/kescomm-dnc |" \
    "$units/kescomm-dnc.service" >"$root/verify/kescomm-dnc.service"
  grep -q "^ExecStart=$root/tree/usr/bin/kescomm-dnc " "$root/verify/kescomm-dnc.service" ||
    fail "the packaged unit does not start /usr/bin/kescomm-dnc"
  systemd-analyze verify --man=no "$root/verify/kescomm-dnc.service" ||
    fail "systemd-analyze verify refuses the packaged kescomm-dnc.service"
  echo "build-deb: systemd-analyze verify accepts kescomm-dnc.service as packaged"
fi

# The server's user as the package's postinst makes it (systemd-sysusers
# with the packaged kescomm-dnc.conf), made here in a throwaway root that
# has only root and the dialout group.
if [ -f "$root/tree/usr/lib/sysusers.d/kescomm-dnc.conf" ]; then
  users=$root/tree
  mkdir -p "$users/etc"
  grep -E '^(root|dialout):' /etc/group >"$users/etc/group"
  grep '^root:' /etc/passwd >"$users/etc/passwd"
  systemd-sysusers --root="$users" kescomm-dnc.conf >/dev/null 2>&1 ||
    fail "systemd-sysusers refuses the packaged kescomm-dnc.conf"
  grep -q '^kescomm-dnc:x:[0-9]*:[0-9]*:[^:]*:/var/lib/kescomm-dnc:/usr/sbin/nologin$' "$users/etc/passwd" ||
    fail "systemd-sysusers made no system user kescomm-dnc: $(cat "$users/etc/passwd")"
  grep -Eq '^dialout:x:[0-9]+:(.*,)?kescomm-dnc(,.*)?$' "$users/etc/group" ||
    fail "kescomm-dnc is not in group dialout: $(grep '^dialout:' "$users/etc/group")"
  echo "build-deb: the package makes the user kescomm-dnc, in group dialout, without a login"
fi

# Errors fail the build; warnings are shown so that they get seen. Running
# as root (a container, CI) is only advice and is left out.
status=0
lintian --fail-on error "$deb" 2>&1 | { grep -v '^running with root privileges is not recommended!$' || true; } ||
  status=$?
[ "$status" -eq 0 ] || fail "lintian finds errors in $(basename "$deb")"
echo "build-deb: lintian finds no error in $(basename "$deb")"
