#!/usr/bin/env bash
# Installs the Debian packages kescomm needs to build, run and test, and only
# those that are missing, so a second run costs nothing and needs no network.
set -euo pipefail

# Each line says who needs it; a package nothing here uses does not belong.
packages=(
  # build: compilers, CMake; Qt's CMake files look optional parts up with
  # pkg-config; moc and qmake6 (scripts/check-layers.sh asks it for Qt's
  # headers) come with the tools
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qmake6 libqt6printsupport6
  libqscintilla2-qt6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # tests, benchmarks and screenshots: ptys relayed by socat, an X server
  # with a window manager, xdpyinfo to know it is up, xdotool to drive it,
  # ImageMagick's import for screenshots
  socat xvfb openbox x11-utils xdotool imagemagick
  # the fuzz run (clang with libFuzzer) and the CI habits
  clang libclang-rt-dev clang-format clang-tidy
  # the setup window's test measures text in a known font; printing tests
  # read the PDFs back
  fonts-dejavu-core
  poppler-utils
  # scripts/check-install.sh: the package, its menu entry and man pages
  desktop-file-utils dpkg-dev file man-db
  # scripts/build-deb.sh: the package checked as the Debian archive would
  lintian
  # network serial ports: a real server and an RFC 2217 one for tests
  ser2net python3-serial
  # kescomm-dnc's status page: the HTTP server (and kescomm-cli status
  # --url's client)
  libcivetweb-dev
  # the DNC server's status page tried in a real browser: headless
  # Chromium driven through its driver by Debian's Python
  chromium chromium-driver python3-selenium
)

# One question to dpkg for all of them: the usual run, with everything
# there, then costs a few milliseconds and never reaches apt.
missing=()
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
