#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need, from Debian's
# packages. Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev
  qt6-image-formats-plugins libqt6opengl6-dev libgl-dev
  libssl-dev libicu-dev libgtest-dev googletest
  openssl curl xvfb xauth x11-apps imagemagick fonts-dejavu-core
  qt6-translations-l10n x11-utils
  procps ccache xdotool time bc minisign python3
  libhiredis-dev redis-server
  qt6-base-private-dev
  g++-mingw-w64-x86-64-posix wine64 nsis osslsigncode
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
