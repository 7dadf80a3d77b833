#!/usr/bin/env bash
# Checks what a user gets: installs the build into a temporary prefix and
# compares the tree with the list below, validates the desktop entry and
# the man pages, runs the installed programs, then makes the Debian package
# and checks that it holds the same tree and that its dependencies were
# found from the libraries the programs link.
#   scripts/check-install.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "check-install: $*" >&2
  exit 1
}

expected_files() {
  cat <<'LIST'
bin/kescomm
bin/kescomm-cli
bin/kescomm-dnc
bin/kescomm-vcnc
lib/systemd/system/kescomm-dnc.service
lib/systemd/system/kescomm-dnc.service.d/folders.conf
lib/sysusers.d/kescomm-dnc.conf
share/applications/kescomm.desktop
share/doc/kescomm/COPYING
share/doc/kescomm/README.md
share/doc/kescomm/changelog.Debian.gz
share/doc/kescomm/copyright
share/doc/kescomm/docs/ARCHITECTURE.md
share/doc/kescomm/docs/DEMO.md
share/doc/kescomm/docs/DNC.md
share/doc/kescomm/docs/EVIDENCE.md
share/doc/kescomm/docs/MACHINES.md
share/doc/kescomm/docs/PERFORMANCE.md
share/doc/kescomm/docs/RELIABILITY.md
share/doc/kescomm/docs/TRACING.md
share/doc/kescomm/docs/main-window.png
share/doc/kescomm/docs/status-page.png
share/icons/hicolor/128x128/apps/kescomm.png
share/icons/hicolor/16x16/apps/kescomm.png
share/icons/hicolor/24x24/apps/kescomm.png
share/icons/hicolor/256x256/apps/kescomm.png
share/icons/hicolor/32x32/apps/kescomm.png
share/icons/hicolor/48x48/apps/kescomm.png
share/icons/hicolor/64x64/apps/kescomm.png
share/icons/hicolor/scalable/apps/kescomm.svg
share/man/man1/kescomm-cli.1.gz
share/man/man1/kescomm-dnc.1.gz
share/man/man1/kescomm-vcnc.1.gz
share/man/man1/kescomm.1.gz
LIST
}
cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed"
expected_files | LC_ALL=C sort >"$work/expected"
if ! diff -u "$work/expected" "$work/installed"; then
  fail "the install tree differs from the expected list (- expected, + installed)"
fi

# The desktop entry: valid, starting an installed program, with our icon
# and a main category users look under.
entry=$prefix/share/applications/kescomm.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
key() { sed -n "s/^$1=//p" "$entry"; }
exec_line=$(key Exec)
[ -x "$prefix/bin/${exec_line%% *}" ] || fail "Exec=$exec_line names no installed program"
[ "$(key Icon)" = kescomm ] || fail "Icon is '$(key Icon)', not kescomm"
[ -n "$(key Comment)" ] || fail "the desktop entry has no Comment"
grep -Eq '^Categories=(.*;)?(Utility|Development);' "$entry" ||
  fail "Categories holds neither Utility nor Development"
# The icon theme finds the scalable icon and at least the menu size.
[ -s "$prefix/share/icons/hicolor/scalable/apps/kescomm.svg" ] || fail "no scalable icon"
file "$prefix/share/icons/hicolor/48x48/apps/kescomm.png" | grep -q '48 x 48' ||
  fail "the 48x48 icon is not 48 by 48"

# Man pages (compressed, as Debian installs them): no formatting warnings,
# and the sections a user looks for.
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
    gzip -dc "$page" | grep -q "^\.SH \"\?$section\"\?\$" || fail "$(basename "$page") has no $section section"
  done
done

# The installed programs start from the installed tree without a display.
"$prefix/bin/kescomm" --version | grep -q '^kescomm ' || fail "kescomm --version"
"$prefix/bin/kescomm" --help | grep -q -- '--desktop' || fail "kescomm --help does not tell --desktop"
"$prefix/bin/kescomm-vcnc" --help | grep -q '^Usage: kescomm-vcnc' || fail "kescomm-vcnc --help"
"$prefix/bin/kescomm-cli" --version | grep -q '^kescomm-cli ' || fail "kescomm-cli --version"
# The command line runs without a display: it links no window library.
if ldd "$prefix/bin/kescomm-cli" | grep -Eq 'libQt6(Gui|Widgets)|qscintilla'; then
  fail "kescomm-cli links a window library"
fi

# The Debian package: the same tree under /usr, dependencies from
# dpkg-shlibdeps.
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null) || fail "cpack -G DEB failed"
deb=$(ls "$work"/deb/kescomm_*.deb)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort >"$work/packaged"
if ! diff -u "$work/expected" "$work/packaged"; then
  fail "the package holds another tree than the install (- expected, + packaged)"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6core6 libqt6widgets6 libqscintilla2-qt6; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done
if echo "$depends" | grep -q -- '-dev'; then
  fail "Depends names a development package: $depends"
fi

echo "check-install: install tree, desktop entry, man pages and $(basename "$deb") are as expected"
